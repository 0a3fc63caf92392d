// Files that several nodes use at once: opens, reads and writes that retry
// politely while another node holds the file, and whole-file locks.
#pragma once
#include <cstdint>
#include <string>

// State of the shared-file layer, owned by shared_file.cpp.
// locking_works: set once at start-up by the locking test (startup/entry.cpp);
// while false every lock call below does nothing, so the game still runs
// where the file system has none.
extern bool locking_works;

/* What the layer has to say while it waits and when it gives up, always
   through one reporter, as Redis's anet calls hand their error text to the
   caller: the layer decides what happened and words it, the reporter
   decides where it goes. The door's reporter (the default) writes to the
   caller, with the pause that follows a lock failure; a tool installs one
   that writes to stderr and waits for nobody. */
enum share_event {
    SHARE_WAITING,       // "Waiting for file access...": refused for a while now
    SHARE_GAVE_UP,       // "Could not get file access!": refused every time
    SHARE_FAILED,        // a final failure, "Error opening file %s." and the like
    SHARE_LOCK_FAILED,   // "Error locking File #%d!": going on without the lock
    SHARE_UNLOCK_FAILED, // "Error Unlocking file #%d!"
};
using share_reporter = void (*)(share_event event, const char* text);
// nullptr puts the door's own reporter back.
void set_share_reporter(share_reporter reporter);
// The door's: the text to the caller as a line, then "[Press any key]" after
// a lock or unlock failure.
void report_to_caller(share_event event, const char* text);
// The tools': the text as a line on stderr, no pause.
void report_to_stderr(share_event event, const char* text);

constexpr int SHARE_ATTEMPTS = 100;
constexpr int SHARE_WAIT_MS = 110;
constexpr int SHARE_WAIT_MESSAGE_AT = 12;
constexpr int SHARE_LINE_MAX = 254;

// Marks every handle's lock as not held.
void reset_lock_table();
// True while this opening of the handle holds its whole-file lock.
bool lock_held(int handle);
// The length the whole-file lock was taken over (the file's length then).
uint32_t lock_length(int handle);

// Locks the handle's file from 0 over its present length, retrying while
// another node holds it; on giving up, reports it and goes on unlocked.
// Does nothing when the handle already holds its lock.
void region_lock(int handle);
// Lets go of the length that region_lock took, however the file grew since.
void region_unlock(int handle);

// A lock from offset 0 over a fixed length instead of the file's length at
// the time, for files whose length cannot be trusted while the lock is taken
// (a file being created, rebuilt or appended to); the range may reach past
// the end of the file. Retried and reported like region_lock, and skipped
// like it when locking does not work. True when held.
bool range_lock(int handle, int64_t length);
void range_unlock(int handle, int64_t length);

// Opens, reads and writes retried while refused; a handle or byte count, or
// -1 after the failure has been reported.
int share_create(const char* path);
int share_append(const char* path);
int share_open(const char* path);
int share_open_read(const char* path);
int share_read(int handle, void* buffer, int count);
int share_write(int handle, const void* buffer, int count);
// share_write that takes a short write (a full disk) for the failure it is:
// count, or -1 after "Error writing file." has been reported.
int share_write_whole(int handle, const void* buffer, int count);
// Text lines ending in CR LF, written once: unlike share_write, a refusal
// is not retried and nothing is reported.
void share_write_crlf(int handle);
void share_write_line(int handle, const char* text);
// buffer of at least 255 bytes; 0 when a whole line was read, -1 at the end.
int share_read_line(int handle, char* buffer);
// A small text file in one go: the whole file (at most max bytes of it) read
// with one read under its whole-file lock, so the lines are split in memory
// rather than fetched a byte and a lock at a time. The bytes read, or -1
// after the failure has been reported; the handle stays open.
long share_read_whole(int handle, long max, std::string* out);
