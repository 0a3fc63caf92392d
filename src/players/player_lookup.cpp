// Finding a caller's player record by name, for drop files without a user
// number.
#include "players/player_lookup.h"

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"
#include "players/players.h"
#include "sharedfile/shared_file.h"
#include "startup/host_session.h"
#include "terminal/output.h"

namespace {

// Names compared case-blind in their ASCII letters; CP437 letters above 7Fh
// must match exactly.
bool same_name(const char* stored, const std::string& name) {
    size_t i = 0;
    for (; stored[i] != '\0' && i < name.size(); i++) {
        unsigned char a = static_cast<unsigned char>(stored[i]);
        unsigned char b = static_cast<unsigned char>(name[i]);
        if (std::tolower(a) != std::tolower(b)) return false;
    }
    return stored[i] == '\0' && i == name.size();
}

bool refuse(const std::string& why) {
    emit_raw_error_line(("ERROR: " + gw_session.drop_path + " " + why).c_str());
    return false;
}

/* The search and the append run under one hold of the player file's lock:
   two new callers starting on two nodes at the same moment would otherwise
   both see the same highest number and share one record. A record with
   user number 0 is damage (the sysop tool says so) and is never taken. False
   (the lock still held) when the header or a record could not be read: the
   caller's own record or a higher number may be among them, so no number is
   given out on a partial look. */
bool number_by_name(uint16_t* found, uint16_t* highest) {
    region_lock(gw_player_file);
    *found = 0;
    *highest = 0;
    bool all_read = false;
    if (!read_player_header()) return false;
    for (const numbered_player& p : read_all_players(gw_player_header.player_count, &all_read)) {
        uint16_t user = static_cast<uint16_t>(p.rec.user_number);
        if (user == 0) continue;
        if (user > *highest) *highest = user;
        if (*found == 0 && same_name(p.rec.name, gw_session.user_name)) *found = user;
    }
    return all_read;
}

void close_player_file() {
    pf_close(gw_player_file);
    gw_player_file = -1;
}

} // namespace

bool find_caller_record() {
    if (gw_session.user_number != 0) return true;
    if (gw_session.user_name.empty())
        return refuse("gives neither a user number nor the caller's name.");
    if (!open_player_file()) {
        close_player_file();
        return refuse("gives no user number, and the player file could not be read.");
    }
    uint16_t found = 0, highest = 0;
    bool read_whole = number_by_name(&found, &highest);
    if (found != 0 || !read_whole) {
        region_unlock(gw_player_file);
        close_player_file();
        gw_session.user_number = found;
        return found != 0 ||
               refuse("gives no user number, and the player file could not be read whole.");
    }
    if (highest == UINT16_MAX) {
        region_unlock(gw_player_file);
        close_player_file();
        return refuse("gives no user number, and the player file has none left for a new caller.");
    }
    gw_session.user_number = static_cast<uint16_t>(highest + 1);
    player_rec rec{};
    int appended = append_caller(gw_player_header.player_count, &rec); // lets the lock go
    close_player_file();
    if (appended == APPEND_FAILED)
        return refuse("gives no user number, and no record could be "
                      "written for a new caller.");
    return appended != APPEND_FULL;
}
