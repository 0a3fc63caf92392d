// The game board of the end-to-end tests: its files, and reading a door's
// screen up to a text while answering the pauses on the way.
#include "game_board.h"

#include <chrono>
#include <cstdio>

// Lays out a board's files and drives a door through its output. reach searches from d->mark and
// moves the mark only on a match, so after a timeout the same output can be searched again.
// screen_until uses the mark before and after reach to cut out the text.
std::string board_config(const std::string& title, int max_phrases, int seconds_per_guess) {
    char numbers[128];
    std::snprintf(numbers, sizeof numbers, "%d\r\n3\r\n9\r\n10\r\n100\r\n250\r\n2\r\n%d\r\n",
                  max_phrases, seconds_per_guess);
    return "Glimmr Wick\r\n" + title + "\r\n" + numbers;
}

std::string game_file(const bbs& b, const char* name) {
    return b.game_dir + "/" + name;
}

bbs make_game_board(int nodes, const std::string& config, const std::string& sentences) {
    bbs b = make_bbs(nodes, GWICK_SOURCE_DIR "/data");
    // Written after make_bbs, so these replace the sample files of the same names.
    write_file(game_file(b, "GWICK.CFG"), config);
    write_file(game_file(b, "GWSOURCE.TXT"), sentences);
    return b;
}

caller_info numbered_caller(int user) {
    const char* names[] = {"Test Caller", "Second Caller", "Third Caller", "Fourth Caller"};
    caller_info c;
    c.user_number = user;
    // user must be 1 to 4; user 2 takes names[1], "Second Caller".
    c.name = names[user - 1];
    return c;
}

bool reach(door* d, const std::string& text, int timeout_ms) {
    auto start = std::chrono::steady_clock::now();
    // Kept apart from the mark, so each pause is answered once while the search for text still
    // starts at the mark.
    size_t answered = d->mark;
    for (;;) {
        size_t at = d->output.find(text, d->mark);
        size_t pause = d->output.find("[Press any key]", answered);
        // A pause that comes after the text is left unanswered for the next call.
        if (pause != std::string::npos && (at == std::string::npos || pause < at)) {
            door_send(d, " ");
            answered = pause + 1;
            continue;
        }
        if (at != std::string::npos) {
            d->mark = at + text.size();
            return true;
        }
        auto spent = std::chrono::steady_clock::now() - start;
        if (std::chrono::duration_cast<std::chrono::milliseconds>(spent).count() > timeout_ms)
            return false;
        // door_read_more may have reaped the door in the last pass; its final output has been
        // searched by now.
        if (d->exit_code != -1) return false;
        door_read_more(d, 50);
    }
}

std::string screen_until(door* d, const std::string& end) {
    size_t from = d->mark;
    if (!reach(d, end)) return "";
    // The mark now lies past end, so the returned text includes end itself.
    return strip_ansi(d->output.substr(from, d->mark - from));
}
