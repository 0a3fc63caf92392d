// Host user names from USER\NAME.DAT, looked up by user number.
#pragma once
#include <cstdint>

const char* User_Name(uint16_t n);
// For a list that names many users: the records of users first to last are
// read in one go, and User_Name takes the names of that span from them until
// end_name_list. Each list reads the file afresh, so a name the host changed
// shows in the next list.
void begin_name_list(uint16_t first, uint16_t last);
void end_name_list();
