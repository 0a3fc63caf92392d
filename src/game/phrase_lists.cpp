// What a caller is shown of the phrase table: the L listing of every slot,
// the D listing of the solved phrases, the refusals of a chosen phrase and
// the P key's next playable slot. All of it reads without the table's lock;
// a play takes the lock and looks again before it marks a phrase.
#include "game/phrase_lists.h"

#include "game/phrase_table.h"
#include "players/players.h"
#include "terminal/output.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

/* The names a listing shows, each player's record read once per listing:
   the same few players fill most slots, and every read of a record is a
   lock, a read and an unlock, each a round trip on a network mount. */
struct name_cache {
    std::vector<std::pair<int, std::string>> known;

    // The name shown for a player record; empty when the record cannot be
    // read (and asked again next time).
    const char* name_of(int record) {
        if (record < 1) return "";
        for (const auto& entry : known)
            if (entry.first == record) return entry.second.c_str();
        player_rec p;
        if (read_player(record, &p, false) != PLAYER_RECORD_SIZE) return "";
        known.emplace_back(record, p.name);
        return known.back().second.c_str();
    }
};

void emit_spaced(const char* text) {
    for (const char* p = text; *p; ++p) emit_fmt("%c ", *p);
}

} // namespace

void list_phrases() {
    std::vector<phrase_rec> slots;
    // A board that could not be read has been said so; it is not an empty one.
    if (read_board(&slots) < 0) return;
    name_cache names;
    bool any = false;
    for (int n = 1; n <= int(slots.size()); ++n) {
        const phrase_rec& rec = slots[size_t(n - 1)];
        if (rec.sentence_number == 0) continue;
        if (!any) {
            emit_line("\x01NPhrases Available for Play:");
            emit_crlf();
            any = true;
        }
        const char* name = rec.last_player == 0 ? "Nobody" : names.name_of(rec.last_player);
        emit_fmt("\x01H%3d\x01N: ", n);
        if (phrase_solved(rec)) {
            emit_text(" \x01H\x01W*** Solved ***\x01N          by: ");
        } else {
            emit_fmt("\x01H\x01Y%3d\x01N of \x01H\x01Y%3d\x01N      ", rec.letters_shown,
                     rec.letters_total);
            emit_text(rec.being_played != 0 ? "Being Played:" : "Last Player: ");
        }
        emit_text(" \x01G");
        emit_text(name);
        emit_line("\x01N");
    }
    if (!any)
        emit_line("\x01RNo phrases available!  Use the \x01W\x01HN\x01N\x01Gew Phrase\x01R "
                  "command.\x01N");
}

void list_solved() {
    std::vector<phrase_rec> slots;
    if (read_board(&slots) < 0) return;
    name_cache names;
    bool any = false;
    for (int n = 1; n <= int(slots.size()); ++n) {
        const phrase_rec& rec = slots[size_t(n - 1)];
        if (rec.sentence_number == 0 || !phrase_solved(rec)) continue;
        if (!any) {
            emit_line("\x01NPhrases Solved:");
            emit_crlf();
            any = true;
        }
        emit_fmt_line("\x01NPhrase \x01H%d\x01N solved by \x01H%s\x01N", n,
                      names.name_of(rec.last_player));
        emit_crlf();
        set_color(2);
        emit_spaced(rec.shown_text);
        emit_crlf();
        set_color(7);
    }
    if (!any) emit_line("\x01RThere are no solved phrases in the list.\x01N");
}

int next_playable(int after) {
    std::vector<phrase_rec> slots;
    if (read_board(&slots) < 0) return 0;
    for (int n = (after < 0 ? 0 : after) + 1; n <= int(slots.size()); ++n) {
        const phrase_rec& rec = slots[size_t(n - 1)];
        if (rec.sentence_number == 0) continue;
        if (rec.letters_shown < rec.letters_total && rec.being_played == 0) return n;
    }
    return 0;
}

bool check_phrase_choice(int n) {
    int count = phrase_count();
    phrase_rec rec;
    // A slot that cannot be read (or holds no phrase) is no phrase to choose.
    if (n < 1 || n > count || read_phrase(n, &rec, false) < 0 || rec.sentence_number == 0) {
        emit_fmt_line("Phrase number must be greater than 0 and less than %d", count + 1);
        return false;
    }
    if (rec.being_played != 0) {
        emit_error_line("That phrase is being played by another user.");
        return false;
    }
    if (phrase_solved(rec)) {
        emit_line("That is a solved phrase:\x01G");
        emit_crlf();
        emit_spaced(rec.phrase_text);
        set_color(7);
        return false;
    }
    return true;
}
