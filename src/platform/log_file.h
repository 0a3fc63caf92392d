// A text log that many processes append to at once, moved aside at a size
// limit. Its calls go straight to the system's file calls, past the counts
// and faults that tests arm for the game's files (file_calls.h): a log line
// is no step of the game, and writing one must not move which call of the
// game a test's fault strikes.
#pragma once
#include <cstddef>
#include <cstdint>

// Appends len bytes (whole lines) to the log at path (a path as the system
// takes it), creating it when missing, with one O_APPEND write. When the
// log has reached limit it is renamed to path.1 first (replacing that one).
// False when the bytes could not be written; nothing else is done about it.
bool pf_log_append(const char* path, const char* bytes, size_t len, int64_t limit);
