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
   caller, with the pause that follows an unlock failure; a tool installs one
   that writes to stderr and waits for nobody. */
enum share_event {
    SHARE_WAITING,       // "Waiting for file access...": refused for a while now
    SHARE_GAVE_UP,       // "Could not get file access!": refused every time
    SHARE_FAILED,        // a final failure, "Error opening file %s." and the like
    SHARE_UNLOCK_FAILED, // "Error Unlocking file #%d!"
    SHARE_WRITE_FAILED,  // "Error writing file %s: %s.", the reason in the text
};
using share_reporter = void (*)(share_event event, const char* text);
// nullptr puts the door's own reporter back.
void set_share_reporter(share_reporter reporter);
// The tools': the text as a line on stderr, no pause.
void report_to_stderr(share_event event, const char* text);
// Asked when a step has waited the give-up time for a file another node
// holds: true while somebody is there who would rather wait on, and the step
// then waits on. nullptr puts the door's back: the door's patience is asked
// while the door's reporter is installed; with another reporter (a tool),
// nobody waits on.
using share_patience = bool (*)();
void set_share_patience(share_patience patience);
// The door's own reporter and patience (terminal/share_report.h), installed
// from above by the reset of program state, since this layer sits below the
// screen; both are made current. Until then the texts go to stderr and
// nobody waits on.
void install_door_reporter(share_reporter reporter, share_patience patience);

// The pause between two tries of the start-up's locking probe.
constexpr int SHARE_WAIT_MS = 110;
// "Waiting for file access..." after this long, "Could not get file access!"
// after the give-up time (when nobody waits on, see set_share_patience).
constexpr int SHARE_NOTICE_MS = 1210;
constexpr int SHARE_GIVE_UP_MS = 11000;
constexpr int SHARE_LINE_MAX = 254;

// Marks every handle's lock as not held.
void reset_lock_table();
// True while this opening of the handle holds its whole-file lock.
bool lock_held(int handle);
// The length the whole-file lock was taken over (the file's length then).
uint32_t lock_length(int handle);

// Locks the handle's file from 0 over its present length, waiting while
// another node holds it. True when held (or when the handle already holds
// it, or locking does not work). False after "Could not get file access!":
// the handle then refuses every read and write until region_unlock, so the
// step fails as on a failed read and nothing is changed without the lock.
bool region_lock(int handle);
// Lets go of the length that region_lock took, however the file grew since.
void region_unlock(int handle);

// A lock from offset 0 over a fixed length instead of the file's length at
// the time, for files whose length cannot be trusted while the lock is taken
// (a file being created, rebuilt or appended to); the range may reach past
// the end of the file. Retried and reported like region_lock, and skipped
// like it when locking does not work. True when held; when false, the
// handle refuses transfers until range_unlock, as after region_lock.
bool range_lock(int handle, int64_t length);
void range_unlock(int handle, int64_t length);

// Opens, reads and writes retried while refused; a handle or byte count, or
// -1 after the failure has been reported.
int share_create(const char* path);
int share_append(const char* path);
int share_open(const char* path);
int share_open_read(const char* path);
// share_open for a file the door only reads (a screen, the help file, the
// host's user names): opened read-only, so that a sysop may keep it owned by
// another user, with share_open's message when it cannot be opened.
int share_open_readonly(const char* path);
int share_read(int handle, void* buffer, int count);
int share_write(int handle, const void* buffer, int count);
// share_write that takes a short write (a full disk) for the failure it is:
// count, or -1 after "Error writing file." has been reported.
int share_write_whole(int handle, const void* buffer, int count);
// The same at an offset, leaving the handle's position alone: one call
// where a seek and a transfer would be two round trips on a network mount.
int share_read_at(int handle, int64_t offset, void* buffer, int count);
int share_write_whole_at(int handle, int64_t offset, const void* buffer, int count);
// Text lines ending in CR LF, written once: unlike share_write, a refusal
// is not retried and nothing is reported.
void share_write_crlf(int handle);
void share_write_line(int handle, const char* text);
// buffer of at least 255 bytes; 0 when a whole line was read, -1 at the end.
int share_read_line(int handle, char* buffer);
// Writes count bytes at offset into a game file; on failure reports
// "Error writing file NAME: REASON." (SHARE_WRITE_FAILED). True when all of
// them were written.
bool write_game_file(int fd, int64_t offset, const void* bytes, int count, const char* name);
// A small text file that no door writes (the host's drop files, GWICK.CFG)
// in one go: the whole file (at most max bytes of it) read with one read and
// no lock, so the lines are split in memory rather than fetched a byte and a
// lock at a time. The bytes read, or -1 after the failure has been reported;
// the handle stays open.
long share_read_whole(int handle, long max, std::string* out);
