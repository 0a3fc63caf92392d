// One play of a phrase: the letter board, the countdown, scoring and the solve.
// Every byte of the board goes over the caller's line, so cells are drawn
// with the fewest cursor moves and colour changes that keep the board right.
#include "game/play.h"

#include <cstdint>
#include <cstring>

#include "game/menu.h"
#include "game/phrase_table.h"
#include "platform/clock.h"
#include "platform/keys.h"
#include "players/players.h"
#include "startup/config.h"
#include "startup/rng.h"
#include "startup/waiting.h"
#include "terminal/input.h"
#include "terminal/output.h"

namespace {

constexpr uint8_t COLOR_CELL = 10;
constexpr uint8_t COLOR_REVEALED = 13;
constexpr uint8_t COLOR_TEXT = 15;
constexpr uint8_t COLOR_NORMAL = 7;
constexpr int PROMPT_ROW = 15;
constexpr int FLASH_PASSES = 5;
constexpr int MAX_COUNTDOWN = 99;

// Where the next cell would land without a cursor move (column 0 = unknown),
// the highlight of the last cell drawn, and whether the board is flashing.
struct board_state {
    int column = 0;
    int row = 0;
    bool highlight = false;
    bool flashing = false;
};
board_state board;

// What one guess came to: a letter, a blank (the session ended) or nothing
// typed before the countdown ran out.
/* The letter of a wait that brought no guess: the countdown ran out
   (timed_out), or the session ended (the caller hung up, ran out of time or
   sat idle too long). It is no letter a caller can guess, so it never
   reaches reveal, and the play ends as on a wrong guess, or at once and
   without a word when the caller has gone. */
constexpr char NO_GUESS = ' ';

struct guess_result {
    char letter; // 'A' to 'Z', or NO_GUESS
    bool timed_out;
};

int text_length(const char* text) {
    return static_cast<int>(strnlen(text, PHRASE_TEXT_SIZE));
}

char upper(char ch) {
    return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
}

/* Cells stand on every other screen row from row 3, so a phrase of more than
   240 characters reaches a seventh row: row 15, where the prompt and the
   messages go. Such a phrase gets them two rows below its last row instead
   of having that row written over by the prompt. */
int prompt_row(const char* text) {
    int rows = (text_length(text) + BOARD_COLUMNS - 1) / BOARD_COLUMNS;
    int last_row = rows * 2 + 1;
    return last_row < PROMPT_ROW ? PROMPT_ROW : last_row + 2;
}

void draw_board(const char* text) {
    int length = text_length(text);
    for (int p = 0; p < length; p++) draw_cell(text, p, false);
}

// Scores are signed 32-bit sums; wrap them the way the record holds them
// rather than overflowing.
void add_score(int value) {
    gw_caller.score = static_cast<int32_t>(static_cast<uint32_t>(gw_caller.score) +
                                           static_cast<uint32_t>(static_cast<int32_t>(value)));
}

void bump(int16_t* field, int by) {
    *field = static_cast<int16_t>(*field + by);
}

bool phrase_taken(const phrase_rec& rec) {
    // A phrase without letters counts as solved from the moment it is drawn
    // and is solved by the play that follows the draw, so only a phrase that
    // has letters can have been solved by someone else in between.
    bool solved = rec.letters_total > 0 && rec.letters_shown >= rec.letters_total;
    return rec.being_played != 0 || solved;
}

void show_prompt(int count) {
    emit_text("\x01NEnter your guess: \x01H");
    if (count > 0) {
        emit_fmt("(%02d)    \b\b\b", count);
    } else {
        // No countdown: only wipe what the previous guess left behind.
        emit_text("    \b\b\b\b");
    }
}

guess_result wait_for_guess() {
    int count = gw_settings.seconds_per_guess < MAX_COUNTDOWN ? gw_settings.seconds_per_guess
                                                              : MAX_COUNTDOWN;
    bool counting = count > 0;
    int64_t last_second = pf_now_seconds();
    show_prompt(count);
    for (;;) {
        int64_t now = pf_now_seconds();
        if (counting && now != last_second) {
            last_second = now;
            count--;
            emit_text("\b\b\b\b\b");
            emit_fmt("(%02d) ", count);
            if (count <= 0) return {NO_GUESS, true};
        }
        int key = read_key(false);
        char letter = upper(static_cast<char>(key));
        if (key > 0 && key < 256 && letter >= 'A' && letter <= 'Z') return {letter, false};
        /* Ctrl-C during a guess is just another ignored key. Left set,
           output_aborted would make every later poll return 3 at once: the
           countdown would vanish, the wait would stop giving up the processor,
           and without a countdown (as every poll counts as a key) the caller
           would never be found idle. */
        if (key == KEY_CTRL_C) output_aborted = 0;
        if (!check_time()) return {NO_GUESS, false};
    }
}

// Reveals every hidden position holding the guess and redraws only the cells
// whose look changes. Returns the number of positions revealed.
int reveal(phrase_rec* rec, bool highlight[], char guess) {
    int revealed = 0;
    int length = text_length(rec->phrase_text);
    reset_board();
    for (int p = 0; p < length; p++) {
        if (highlight[p]) {
            draw_cell(rec->shown_text, p, false);
            highlight[p] = false;
        }
        if (upper(rec->phrase_text[p]) == guess && rec->shown_text[p] == '_') {
            rec->shown_text[p] = rec->phrase_text[p];
            add_score(gw_settings.score_per_letter);
            bump(&rec->letters_shown, 1);
            draw_cell(rec->shown_text, p, true);
            highlight[p] = true;
            revealed++;
        }
    }
    return revealed;
}

void end_wrong(const guess_result& guess, int row) {
    set_color(COLOR_TEXT);
    cursor_to(1, row);
    if (guess.timed_out) {
        emit_text("Time is up!");
    } else {
        emit_fmt("Sorry, \x01G%c\x01W is an incorrect guess.", guess.letter);
    }
    emit_line("                                   ");
    caller_pause(2000);
    set_color(COLOR_NORMAL);
    clear_screen();
}

void solve(phrase_rec* rec, bool first_try, int streak, int row) {
    reset_board();
    board.flashing = true;
    for (int pass = 0; pass < FLASH_PASSES; pass++) draw_board(rec->shown_text);
    reset_board();
    draw_board(rec->shown_text);
    set_color(COLOR_TEXT);
    cursor_to(1, row);

    emit_fmt_line("You've solved it!  Bonus of %d!", gw_settings.solve_bonus);
    add_score(gw_settings.solve_bonus);
    bump(&gw_caller.solved, 1);
    if (first_try) {
        emit_fmt_line("Solved in one try.  Bonus of %d!", gw_settings.complete_bonus);
        add_score(gw_settings.complete_bonus);
        bump(&gw_caller.solved_whole, 1);
    }
    if (streak >= gw_settings.extra_play_letters) {
        emit_fmt_line("You got more than %d letters in a row.  Extra Play!",
                      gw_settings.extra_play_letters);
        bump(&gw_caller.plays_left, 1);
        bump(&gw_caller.free_plays, 1);
    }
    stamp_solved(rec);
    press_any_key();
    output_aborted = 0; // Ctrl-C as the key pressed still clears the board
    clear_screen();
}

enum class take_result { taken, busy, unreadable };

// Takes the phrase for this caller under the table's lock. When another node
// marked it (or solved it) since the caller chose it, or the slot cannot be
// read, the lock is let go and nothing is written.
take_result take_phrase(int n, phrase_rec* rec) {
    if (read_phrase(n, rec, true) != PHRASE_RECORD_SIZE) {
        unlock_phrase_table();
        return take_result::unreadable;
    }
    if (phrase_taken(*rec)) {
        unlock_phrase_table();
        return take_result::busy;
    }
    rec->being_played = -1;
    rec->last_player = gw_caller.record_number;
    write_phrase(n, rec);
    return take_result::taken;
}

/* The working copy goes back only into the slot this play took, as it was
   taken. While the caller played, another node may have begun a new month
   and cleared the table, and may even have drawn a new phrase into this very
   slot, perhaps from the same sentence: writing the old phrase over it would
   lose the other node's phrase and put a sentence back that the index no
   longer holds for it. Nobody else changes a phrase while it is being
   played, so a slot that no longer holds exactly what this play took (its
   sentence and text, its letters shown, this caller as its player) is left
   as it is. */
void release_phrase(int n, const phrase_rec& taken, phrase_rec* rec) {
    phrase_rec now{};
    /* Only this door clears its mark: left set, the phrase stays closed to
       every node, this caller's replay too, until the sysop frees it. A read
       or write that failed for a moment is made once more, under the lock. */
    bool read = read_phrase(n, &now, true) == PHRASE_RECORD_SIZE ||
                read_phrase(n, &now, true) == PHRASE_RECORD_SIZE;
    bool still_ours = read && now.sentence_number == taken.sentence_number &&
                      now.last_player == taken.last_player &&
                      now.letters_shown == taken.letters_shown &&
                      std::memcmp(now.phrase_text, taken.phrase_text, PHRASE_TEXT_SIZE) == 0 &&
                      std::memcmp(now.shown_text, taken.shown_text, PHRASE_TEXT_SIZE) == 0;
    if (!still_ours) {
        unlock_phrase_table();
        return;
    }
    rec->being_played = 0;
    if (!write_phrase(n, rec) && read_phrase(n, &now, true) == PHRASE_RECORD_SIZE)
        write_phrase(n, rec);
}

} // namespace

void reset_board() {
    board.column = 0;
    board.row = 0;
    set_color(COLOR_CELL);
    board.highlight = false;
    board.flashing = false;
}

void draw_cell(const char* text, int p, bool highlighted) {
    int column = (p % BOARD_COLUMNS) * 2 + 1;
    int row = (p / BOARD_COLUMNS) * 2 + 3;
    if (column != board.column || row != board.row) cursor_to(column, row);
    board.column = column + 2;
    board.row = row;
    if (highlighted != board.highlight || board.flashing) {
        uint8_t color;
        if (board.flashing) {
            color = static_cast<uint8_t>(static_cast<int32_t>(rng_next()) * 15 / 32768 + 1);
        } else {
            color = highlighted ? COLOR_REVEALED : COLOR_CELL;
        }
        set_color(color);
        board.highlight = highlighted;
    }
    emit_fmt("%c ", text[p]);
}

int play_phrase(int n) {
    bool highlight[PHRASE_TEXT_SIZE] = {};
    phrase_rec rec{};
    current_phrase = static_cast<int16_t>(n);
    take_result taken = take_phrase(n, &rec);
    if (taken == take_result::busy) emit_error_line("That phrase is being played by another user.");
    if (taken != take_result::taken) return 1;
    const phrase_rec as_taken = rec;
    bool first_try = rec.letters_shown == 0;
    int streak = 0;
    bump(&gw_caller.plays, 1);
    bump(&gw_caller.plays_today, 1);
    bump(&gw_caller.plays_left, -1);

    set_color(COLOR_TEXT);
    clear_screen();
    emit_fmt_line("This phrase is number %d.\x01N", n);
    reset_board();
    draw_board(rec.shown_text);

    int result = -1;
    int row = prompt_row(rec.shown_text);
    for (;;) {
        cursor_to(1, row);
        if (rec.letters_shown >= rec.letters_total) {
            solve(&rec, first_try, streak, row);
            result = 0;
            break;
        }
        guess_result guess = wait_for_guess();
        // The end of input is no guess: the caller has gone, and the play
        // ends without a word or a pause, straight to the release.
        if (guess.letter == NO_GUESS && caller_gone()) break;
        int revealed = 0;
        if (guess.letter != NO_GUESS) {
            emit_fmt_line("%c", guess.letter);
            revealed = reveal(&rec, highlight, guess.letter);
        }
        if (revealed == 0) {
            end_wrong(guess, row);
            break;
        }
        streak++;
    }
    release_phrase(n, as_taken, &rec);
    save_player(&gw_caller, true);
    return result;
}
