// Directories the game makes for itself (the MSGS directory of its own node
// list), with the same DOS-style paths as every file of the game, and the
// directory the door runs in.
#pragma once
#include <string>

// True when the directory exists afterwards (made now or there already).
bool pf_make_dir(const char* dos_path);
// True when the path names a directory (followed case-blind like any path).
bool pf_dir_exists(const char* dos_path);
// The directory the process runs in, for messages; "." when it cannot be
// told.
std::string pf_current_dir();
