// How the door tells its caller what the shared-file layer has to say, and
// whether the caller waits on for a file another node holds. The layer sits
// below the screen and cannot name these; the reset of program state
// installs them (install_door_reporter).
#pragma once
#include "sharedfile/shared_file.h"

// The text to the caller as a line, to the sysop's log too unless it is the
// wait notice, then "[Press any key]" after an unlock failure.
void report_to_caller(share_event event, const char* text);
// True while the caller is connected and has time left.
bool caller_waits_on();
