// Small text helpers shared by the readers of the host's files and the
// game's own: line ends, decimal numbers, and the control bytes no name may
// carry to a screen or a file.
#pragma once
#include <string>

// Cuts text at its first TAB, then drops every trailing byte of 32 or less.
void strip_line_end(std::string& text);
// Decimal value the way strtol reads it, as a long (no digits: 0).
long parse_decimal(const char* text);
// Removes the bytes below 20h and the byte 7Fh; bytes from 80h on stay.
void strip_control_bytes(std::string& text);
void strip_control_bytes(char* text);
// A name other callers see (their who's-online lists, the messages, the
// score reports): the line cut to max characters and at its line end, with
// no control byte left in it.
std::string name_field(const std::string& line, size_t max);
