// The caller's screen as plain text, for tests that look for words rather
// than for the exact colour and cursor bytes around them.
#pragma once
#include <string>

// The text with every ANSI control sequence (ESC [ digits and ';' and a
// final letter) removed.
std::string strip_ansi(const std::string& s);
// What a CP437 terminal shows for the bytes, written as UTF-8: the bytes
// from 0x80 on and the control bytes such a terminal draws as pictures
// become their glyphs; the controls a terminal acts on stay, so escape
// sequences are left as they are. The output of a CP437 caller's door
// decoded this way reads as a UTF-8 caller's does.
std::string cp437_screen_as_utf8(const std::string& s);
// The text with every paging prompt taken out: "[Press any key]" and the
// backspaces, blanks and backspaces that erase it.
std::string without_pauses(const std::string& s);
