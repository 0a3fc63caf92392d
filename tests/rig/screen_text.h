// The caller's screen as plain text, for tests that look for words rather
// than for the exact colour and cursor bytes around them.
#pragma once
#include <string>

// The text with every ANSI control sequence (ESC [ digits and ';' and a
// final letter) removed.
std::string strip_ansi(const std::string& s);
