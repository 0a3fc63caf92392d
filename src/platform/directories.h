// Directories the game makes for itself (the MSGS directory of its own node
// list), with the same DOS-style paths as every file of the game, the
// directory the door runs in, and what the sysop tool needs to set a game
// directory up for the BBS's door user.
#pragma once
#include <string>

// True when the directory exists afterwards (made now or there already).
bool pf_make_dir(const char* dos_path);

// The directory of the running program (from /proc/self/exe), or "".
std::string pf_program_dir();
// Gives the file or directory (a system path) to the named user and that
// user's group, and sets its permission bits. False with the system's reason
// in *why when the user is unknown or the change is refused.
bool pf_set_owner(const char* path, const char* user, std::string* why);
bool pf_set_mode(const char* path, unsigned mode, std::string* why);
// True when the path names a directory (followed case-blind like any path).
bool pf_dir_exists(const char* dos_path);
// The directory the process runs in, for messages; "." when it cannot be
// told.
std::string pf_current_dir();
