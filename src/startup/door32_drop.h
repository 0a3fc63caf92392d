// DOOR32.SYS, the drop file most BBS software of today gives its doors: read
// into the same host_session as XTRN.DAT. It also says how the caller is
// connected (the line).
#pragma once
#include <string>

// Line 1 of DOOR32.SYS.
constexpr int DOOR32_LOCAL = 0;
constexpr int DOOR32_SERIAL = 1;
constexpr int DOOR32_TELNET = 2;

// How the caller reaches the door: the comm type and handle of lines 1 and 2.
struct door32_line {
    int comm_type = DOOR32_LOCAL;
    long handle = -1;
};

// State of the DOOR32.SYS reader, owned by door32_drop.cpp: the line of
// this run; local (stdio) unless a DOOR32.SYS said otherwise.
extern door32_line gw_door32;

// Takes the text of a DOOR32.SYS apart into the session and the line. False
// when it is plainly no DOOR32.SYS: *bad_line is then the line that shows it
// and *why says what is wrong with it.
bool parse_door32(const std::string& text, door32_line* line, int* bad_line, std::string* why);

// Reads the DOOR32.SYS at path into the session and, for a telnet caller on an
// inherited socket, moves the console onto that socket. False when start-up
// must end; the message has been shown.
bool read_door32_drop(const std::string& path);
