// The game session of one caller: settings, log-in, the daily grant of plays,
// the main menu loop and the replay offer after a play.
#include "game/menu.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "game/phrase_lists.h"
#include "game/phrase_table.h"
#include "game/play.h"
#include "nodes/node_messages.h"
#include "platform/clock.h"
#include "players/players.h"
#include "players/score_report.h"
#include "startup/config.h"
#include "startup/game_name.h"
#include "terminal/input.h"
#include "terminal/output.h"
#include "terminal/prompts.h"
#include "terminal/text_file.h"

int16_t current_phrase = 0;

namespace {

constexpr const char* NO_MORE_PLAYS = "You may not play any more today.";

// Set by the ? key: the next menu is shown in full even in expert mode.
bool full_menu_once = false;

void show_plays_left() {
    int now = plays_now();
    emit_fmt("You have %d plays left", now);
    if (now < gw_caller.plays_left) {
        emit_fmt_line(" out of %d available.", gw_caller.plays_left);
    } else {
        emit_line(".");
    }
}

void grant_daily_plays() {
    int today = pf_today().day;
    int days = today - gw_caller.last_play_day;
    if (days <= 0) return;
    int gained = days * gw_settings.plays_per_day;
    if (gw_caller.last_play_day != 0) {
        emit_fmt_line("Since you last played, you have gained %d plays.", gained);
    }
    emit_crlf();
    // The bank is a 16-bit field: a huge grant fills it rather than wrapping
    // round to a negative number of plays.
    int banked = gw_caller.plays_left + gained;
    if (banked > INT16_MAX) banked = INT16_MAX;
    if (banked < INT16_MIN) banked = INT16_MIN;
    gw_caller.plays_left = static_cast<int16_t>(banked);
    gw_caller.plays_today = 0;
    gw_caller.last_play_day = static_cast<int16_t>(today);
    save_player(&gw_caller, false);
}

void show_configuration() {
    emit_fmt_line("Maximum phrases in list:        %5d", gw_settings.max_phrases);
    emit_fmt_line("Plays given per day:            %5d", gw_settings.plays_per_day);
    emit_fmt_line("Maximum plays per day:          %5d", gw_settings.max_plays_per_day);
    emit_fmt_line("Score per letter:               %5d", gw_settings.score_per_letter);
    emit_fmt_line("Solve phrase bonus:             %5d", gw_settings.solve_bonus);
    emit_fmt_line("Complete phrase bonus:          %5d", gw_settings.complete_bonus);
    emit_fmt_line("Minimum letters for extra play: %5d", gw_settings.extra_play_letters);
    emit_fmt_line("Seconds allowed per guess:      %5d", gw_settings.seconds_per_guess);
}

void play_new() {
    int slot = draw_new_phrase();
    if (slot < 0) return; // the draw has said what failed
    if (slot == 0) {
        emit_error_line("There is no room for new phrases!");
        return;
    }
    play_and_replay(slot);
}

void play_next() {
    int slot = next_playable(current_phrase);
    if (slot != 0) {
        play_and_replay(slot);
    } else {
        play_new();
    }
}

void play_number(int n) {
    if (!check_phrase_choice(n)) return;
    if (plays_now() <= 0) {
        emit_error_line(NO_MORE_PLAYS);
        return;
    }
    play_and_replay(n);
}

void replay_current() {
    if (current_phrase == 0) {
        emit_error_line("You may not play that phrase again!");
        return;
    }
    if (check_phrase_choice(current_phrase)) play_and_replay(current_phrase);
}

void show_help() {
    show_text_file("GWICK.HLP", false);
}

void show_this_month() {
    show_score_report(true);
}

void show_last_month() {
    show_score_report(false);
}

void toggle_expert_mode() {
    gw_caller.expert_mode = gw_caller.expert_mode == 0 ? 1 : 0;
    save_player(&gw_caller, false);
}

void show_full_menu_once() {
    full_menu_once = true;
}

// One command of the main menu. The expert prompt and the full menu list
// the commands in this table's order; a command without a menu item (?)
// is named only in the expert prompt.
struct menu_command {
    char key;
    const char* item; // the full menu's text, '~' before the hot key
    void (*act)();    // nullptr: the command ends the game session
    bool plays;       // refused while no play is left today
};

constexpr menu_command MENU_COMMANDS[] = {
    {'H', "~Help", show_help, false},
    {'P', "~Play Next", play_next, true},
    {'N', "~New Phrase", play_new, true},
    {'R', "~Replay Phrase", replay_current, true},
    {'S', "~Scores", show_this_month, false},
    {'D', "Phrases ~Done", list_solved, false},
    {'L', "~List Phrases", list_phrases, false},
    {'M', "Last ~Month Report", show_last_month, false},
    {'X', "e~Xpert mode", toggle_expert_mode, false},
    {'Q', "~Quit Game", nullptr, false},
    {'C', "~Check Game Configuration", show_configuration, false},
    {'?', nullptr, show_full_menu_once, false},
};

/* The full menu is a grid of four items a row, each but the last of a row
   padded to its column's width in shown characters (the '~' takes no
   room), so the hot keys line up under each other. */
constexpr int MENU_ITEMS_PER_ROW = 4;
constexpr int MENU_COLUMN_WIDTHS[MENU_ITEMS_PER_ROW - 1] = {14, 16, 14};

std::string menu_keys() {
    std::string keys;
    for (const menu_command& c : MENU_COMMANDS) keys += c.key;
    return keys;
}

void show_expert_prompt() {
    std::string prompt = "\x01N\x01H";
    for (const menu_command& c : MENU_COMMANDS) {
        prompt += c.key;
        prompt += ", ";
    }
    prompt += "#\x01N > ";
    emit_text(prompt.c_str());
}

// Characters an item takes on the screen: its '~' takes none.
int shown_width(const char* item) {
    int width = 0;
    for (const char* p = item; *p != 0; ++p)
        if (*p != '~') ++width;
    return width;
}

void show_menu_items() {
    std::string row;
    int column = 0;
    int last_width = 0;
    for (const menu_command& c : MENU_COMMANDS) {
        if (c.item == nullptr) continue;
        if (column > 0)
            row.append(size_t(std::max(0, MENU_COLUMN_WIDTHS[column - 1] - last_width)), ' ');
        row += c.item;
        last_width = shown_width(c.item);
        if (++column == MENU_ITEMS_PER_ROW) {
            emit_menu_line(row.c_str());
            row.clear();
            column = 0;
        }
    }
    if (column > 0) emit_menu_line(row.c_str());
}

void show_menu() {
    if (gw_caller.expert_mode != 0 && !full_menu_once) {
        show_expert_prompt();
        return;
    }
    full_menu_once = false;
    show_menu_items();
    emit_line("Or enter # of phrase you wish to play.");
    emit_crlf();
    emit_text("Your Choice > ");
}

// Carries out one menu key; false for Q. A key not in the table does
// nothing.
bool do_command(char key) {
    for (const menu_command& c : MENU_COMMANDS) {
        if (c.key != key) continue;
        if (c.plays && plays_now() <= 0) {
            emit_error_line(NO_MORE_PLAYS);
            return true;
        }
        if (c.act == nullptr) return false;
        c.act();
        return true;
    }
    return true;
}

} // namespace

int plays_now() {
    int by_day = gw_settings.max_plays_per_day - gw_caller.plays_today;
    return gw_caller.plays_left < by_day ? gw_caller.plays_left : by_day;
}

void reset_menu_state() {
    current_phrase = 0;
    full_menu_once = false;
}

void game_session() {
    load_settings();
    // A new month empties the phrase table in the same step as the roll-over.
    // A caller the player file cannot take (it was said why) does not play.
    if (player_login(&gw_caller, &new_month_turn) != LOGIN_REFUSED &&
        open_game_data(gw_settings.max_phrases)) {
        grant_daily_plays();
        current_phrase = 0;
        if (lines_pending()) press_any_key();
        // Ctrl-C as the answer to that pause has nothing left to cut off;
        // left set, it would drop the clear screen.
        output_aborted = 0;
        clear_screen();
        while (main_menu()) {
        }
    }
    close_game_data();
    close_player_file();
}

namespace {

void show_heading() {
    emit_crlf();
    emit_fmt_line("\x01N\x01H%s Main Menu:\x01N\r\n", GAME_NAME);
}

void show_plays_and_menu() {
    set_color(7);
    show_plays_left();
    emit_crlf();
    show_menu();
}

} // namespace

bool main_menu() {
    /* Ctrl-C cuts off the output of whatever it was typed into (a listing, a
       report, the menu prompt itself) and stays set until the next key wait.
       Left set here, it would swallow the whole menu that follows, leaving
       the caller at a bare cursor. A page may also fill inside the menu
       (after a listing of a dozen phrases or so): Ctrl-C at that pause
       answers it and cuts nothing of the menu or its prompt. The messages
       shown between the two parts are a display like any other, which
       Ctrl-C stops. */
    output_aborted = 0;
    emit_whole(show_heading);
    poll_node_events();
    emit_whole(show_plays_and_menu);
    int32_t choice = read_choice(true, menu_keys().c_str(), gw_settings.max_phrases);
    if (!check_time()) return false;
    emit_crlf();
    if (choice > 0) {
        play_number(choice);
        return true;
    }
    if (choice == 0) return do_command('P');
    if (choice <= -2) return do_command(static_cast<char>(-choice));
    return true;
}

void play_and_replay(int n) {
    for (;;) {
        if (play_phrase(n) != -1) return; // solved, or never started
        if (plays_now() < 1) return;
        set_color(7);
        clear_screen();
        poll_node_events();
        if (!check_time()) return;
        cursor_to(10, 11);
        show_plays_left();
        cursor_to(10, 13);
        if (!confirm_yes("Replay same phrase")) {
            output_aborted = 0; // a Ctrl-C answer must not keep the board on screen
            set_color(7);
            clear_screen();
            return;
        }
        if (!check_phrase_choice(n)) return;
    }
}
