// Shared files (stub while the real code is written).
#include "sharedfile/shared_file.h"

bool locking_works = false;
void reset_lock_table() {}
bool lock_held(int) { return false; }
uint32_t lock_length(int) { return 0; }
void region_lock(int) {}
void region_unlock(int) {}
int share_create(const char*) { return -1; }
int share_append(const char*) { return -1; }
int share_open(const char*) { return -1; }
int share_open_read(const char*) { return -1; }
int share_read(int, void*, int) { return -1; }
int share_write(int, const void*, int) { return -1; }
void share_write_crlf(int) {}
void share_write_line(int, const char*) {}
int share_read_line(int, char* buffer) {
    buffer[0] = 0;
    return -1;
}
