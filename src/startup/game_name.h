// The game's name as callers see it: in the welcome, the menu title, the
// score reports and the closing line. It lives apart from the program entry
// so that the game and the player files need not include the entry.
#pragma once

constexpr const char* GAME_NAME = "Glimmr Wick";

// The release, as every program's --version prints it; debian/changelog
// names the same one (the build stops when they differ).
constexpr const char* GAME_VERSION = "1.0.0";
