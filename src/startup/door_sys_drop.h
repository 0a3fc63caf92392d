// DOOR.SYS, the drop file nearly every BBS program has written since the
// early nineties: 52 lines (or only the first 31), read into the host_session.
#pragma once
#include <string>

#include "startup/text_drop.h"

constexpr const char* DOOR_SYS_NAME = "DOOR.SYS";

// Takes the text of a DOOR.SYS apart into the session. False when it is
// plainly no DOOR.SYS; the fault says which line shows it.
bool parse_door_sys(const std::string& text, drop_fault* fault);
// Reads the DOOR.SYS at path into the session. False when start-up must end;
// the message has been shown.
bool read_door_sys_drop(const std::string& path);
