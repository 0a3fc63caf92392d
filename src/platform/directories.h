// Directories the game makes for itself (the MSGS directory of its own node
// list), with the same DOS-style paths as every file of the game.
#pragma once

// True when the directory exists afterwards (made now or there already).
bool pf_make_dir(const char* dos_path);
