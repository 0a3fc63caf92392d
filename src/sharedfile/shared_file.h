// Files that several nodes use at once: opens, reads and writes that retry
// politely while another node holds the file, and whole-file locks.
#pragma once
#include <cstdint>

extern bool locking_works;

constexpr int SHARE_ATTEMPTS = 100;
constexpr int SHARE_WAIT_MS = 110;
constexpr int SHARE_WAIT_MESSAGE_AT = 12;
constexpr int SHARE_LINE_MAX = 254;

// Marks every handle's lock as not held.
void reset_lock_table();
bool lock_held(int handle);
uint32_t lock_length(int handle);

void region_lock(int handle);
void region_unlock(int handle);

// A lock from offset 0 over a fixed length instead of the file's length at
// the time, for files whose length cannot be trusted while the lock is taken
// (a file being created, rebuilt or appended to); the range may reach past
// the end of the file. Retried and reported like region_lock, and skipped
// like it when locking does not work. True when held.
bool range_lock(int handle, int64_t length);
void range_unlock(int handle, int64_t length);

int share_create(const char* path);
int share_append(const char* path);
int share_open(const char* path);
int share_open_read(const char* path);
int share_read(int handle, void* buffer, int count);
int share_write(int handle, const void* buffer, int count);
void share_write_crlf(int handle);
void share_write_line(int handle, const char* text);
// buffer of at least 255 bytes; 0 when a whole line was read, -1 at the end.
int share_read_line(int handle, char* buffer);
