// GWICK.LOG, the sysop's log: one line per event a sysop would want to know
// of after the caller has gone (the start and end of a session, what the
// caller was refused or shown as an error, long waits for a file, the
// month's roll-over, clearings, rebuilds and repairs). Every layer may log;
// a log that cannot be written is simply not written, and the game goes on.
#pragma once
#include <cstdint>
#include <string>

constexpr const char* DOOR_LOG_FILE = "GWICK.LOG";
// The log is moved to GWICK.LOG.1 (replacing the one before) once it has
// reached this size, so it never takes more than about twice this.
constexpr int64_t DOOR_LOG_LIMIT = int64_t(1) << 20;
constexpr int DOOR_LOG_LINE_MAX = 480;

// How a session ended, for its last line. The first reason given wins: a
// caller out of time whose line then drops ran out of time.
enum door_end_reason {
    END_UNKNOWN,
    END_QUIT,
    END_HANGUP,
    END_TIME,
    END_ASLEEP,
    END_INTERRUPT,
    END_SIGNAL,
    END_REFUSED,
};

struct door_log_state {
    std::string path; // empty: DOOR_LOG_FILE in the game directory
    std::string who;  // "sysop" for the tools; else node and caller from the session
    door_end_reason end = END_UNKNOWN;
    int end_signal = 0;
};
// State of the log, owned by door_log.cpp.
extern door_log_state gw_log;

void reset_door_log();
// The file the log goes to (the door's --log); empty or nullptr for the default.
void set_door_log_path(const char* path);
// What a tool writes in place of the node and the caller.
void set_door_log_who(const char* who);

// One line: the time, the node, the caller, then the text (printf style).
// Attribute codes and control bytes are left out, so the log reads plainly.
void door_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A message the caller was shown because something failed or was refused,
// with the system's reason when there is one (nullptr otherwise).
void door_log_shown(const char* reason, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// A wait for a file that another node held for more than a second.
void door_log_wait(const char* what, uint64_t waited_ms);

void set_session_end(door_end_reason reason, int signal = 0);
// The reason's words as the log gives them ("quit", "hang-up", ...).
const char* session_end_text(door_end_reason reason);

// The log text of a line as the caller saw it: no attribute codes, no
// control bytes (a bell, an escape sequence's ESC), no line end.
std::string plain_log_text(const char* text);
// Appends one whole line (ending in LF) to the log at path, moving the log
// to path.1 first when it has reached limit. False when it could not be
// written; nothing else is done about it.
bool append_log_line(const std::string& path, const std::string& line, int64_t limit);
