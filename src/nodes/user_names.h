// Host user names from USER\NAME.DAT, looked up by user number.
#pragma once
#include <cstdint>

// The name of user n, at most 25 characters, or "UNKNOWN USER" when the
// file or the record cannot be read (and for user 0, which is said on the
// screen as a fault). The text lives in one buffer that the
// next call overwrites: a caller that needs two names at once, or keeps one
// past another call, copies it first.
const char* User_Name(uint16_t n);
// For a list that names many users: the records of users first to last are
// read in one go, and User_Name takes the names of that span from them until
// end_name_list. Each list reads the file afresh, so a name the host changed
// shows in the next list.
void begin_name_list(uint16_t first, uint16_t last);
void end_name_list();
