// The platform's own view of the file calls of file_calls.h: one table of
// function pointers through which files.cpp and directories.cpp reach the
// system, and the checks that count each call and let an armed fault strike
// it. Only src/platform includes this.
#pragma once
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "platform/file_calls.h"

struct pf_syscall_table {
    int (*open)(const char* path, int flags, mode_t mode);
    int (*close)(int fd);
    ssize_t (*read)(int fd, void* buf, size_t count);
    ssize_t (*pread)(int fd, void* buf, size_t count, off_t offset);
    ssize_t (*write)(int fd, const void* buf, size_t count);
    ssize_t (*pwrite)(int fd, const void* buf, size_t count, off_t offset);
    int (*lock)(int fd, int cmd, struct flock* range);
    int (*get_flags)(int fd);
    int (*ftruncate)(int fd, off_t length);
    int (*fstat)(int fd, struct stat* st);
    int (*stat)(const char* path, struct stat* st);
    int (*lstat)(const char* path, struct stat* st);
    off_t (*lseek)(int fd, off_t offset, int whence);
    int (*rename)(const char* from, const char* to);
    int (*link)(const char* from, const char* to);
    int (*unlink)(const char* path);
    int (*mkdir)(const char* path, mode_t mode);
    DIR* (*opendir)(const char* path);
};

extern const pf_syscall_table pf_sys;

// Counts the call; true when an armed fault strikes it, with errno set (a
// fault that kills does not return). Kept inline and short: this is the
// whole cost of the table to a door under no test.
extern uint64_t pf_calls_made[PF_CALL_KINDS];
// Every call made, of any kind, never reset: tells whether any file call at
// all came between two moments.
extern uint64_t pf_calls_ever;
extern bool pf_fault_armed;
bool pf_fault_strikes(pf_call_kind kind);
// After a strike of a write: true when it is to be cut short by a full disk.
bool pf_fault_half_write();
// The write cut short: what it puts over bytes the file has goes down
// whole, and half of what would need new room (offset -1: at the handle's
// position).
ssize_t pf_fault_cut_write(int fd, const void* buf, size_t count, off_t offset);

// Set from the moment a key is taken until the console's output is next
// sent (console.cpp): the first file call after the key sends what the door
// has written in answer so far, where the game directory is on a network
// mount (pf_send_key_answer).
extern bool pf_key_answer_unsent;
void pf_send_key_answer();

inline bool pf_call_fails(pf_call_kind kind) {
    if (pf_key_answer_unsent) pf_send_key_answer();
    ++pf_calls_made[kind];
    ++pf_calls_ever;
    return pf_fault_armed && pf_fault_strikes(kind);
}

// The calls as files.cpp and directories.cpp make them: counted, perhaps
// struck by a fault, and otherwise handed to the table.
namespace sys {

inline int open(const char* path, int flags, mode_t mode) {
    return pf_call_fails(PF_CALL_OPEN) ? -1 : pf_sys.open(path, flags, mode);
}
inline int close(int fd) {
    return pf_call_fails(PF_CALL_CLOSE) ? -1 : pf_sys.close(fd);
}
inline ssize_t read(int fd, void* buf, size_t count) {
    return pf_call_fails(PF_CALL_READ) ? -1 : pf_sys.read(fd, buf, count);
}
inline ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
    return pf_call_fails(PF_CALL_PREAD) ? -1 : pf_sys.pread(fd, buf, count, offset);
}
inline ssize_t write(int fd, const void* buf, size_t count) {
    if (!pf_call_fails(PF_CALL_WRITE)) return pf_sys.write(fd, buf, count);
    return pf_fault_half_write() ? pf_fault_cut_write(fd, buf, count, -1) : -1;
}
inline ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) {
    if (!pf_call_fails(PF_CALL_PWRITE)) return pf_sys.pwrite(fd, buf, count, offset);
    return pf_fault_half_write() ? pf_fault_cut_write(fd, buf, count, offset) : -1;
}
inline int lock(int fd, int cmd, struct flock* range) {
    return pf_call_fails(PF_CALL_LOCK) ? -1 : pf_sys.lock(fd, cmd, range);
}
inline int get_flags(int fd) {
    return pf_call_fails(PF_CALL_FCNTL) ? -1 : pf_sys.get_flags(fd);
}
inline int ftruncate(int fd, off_t length) {
    return pf_call_fails(PF_CALL_FTRUNCATE) ? -1 : pf_sys.ftruncate(fd, length);
}
inline int fstat(int fd, struct stat* st) {
    return pf_call_fails(PF_CALL_FSTAT) ? -1 : pf_sys.fstat(fd, st);
}
inline int stat(const char* path, struct stat* st) {
    return pf_call_fails(PF_CALL_STAT) ? -1 : pf_sys.stat(path, st);
}
inline int lstat(const char* path, struct stat* st) {
    return pf_call_fails(PF_CALL_STAT) ? -1 : pf_sys.lstat(path, st);
}
inline off_t lseek(int fd, off_t offset, int whence) {
    return pf_call_fails(PF_CALL_LSEEK) ? -1 : pf_sys.lseek(fd, offset, whence);
}
inline int rename(const char* from, const char* to) {
    return pf_call_fails(PF_CALL_RENAME) ? -1 : pf_sys.rename(from, to);
}
inline int link(const char* from, const char* to) {
    return pf_call_fails(PF_CALL_LINK) ? -1 : pf_sys.link(from, to);
}
inline int unlink(const char* path) {
    return pf_call_fails(PF_CALL_UNLINK) ? -1 : pf_sys.unlink(path);
}
inline int mkdir(const char* path, mode_t mode) {
    return pf_call_fails(PF_CALL_MKDIR) ? -1 : pf_sys.mkdir(path, mode);
}
inline DIR* opendir(const char* path) {
    return pf_call_fails(PF_CALL_OPENDIR) ? nullptr : pf_sys.opendir(path);
}

} // namespace sys

// A lock request over length bytes from start, counted from whence (length
// 0: to the end of the file, wherever that goes), for sys::lock.
inline struct flock pf_lock_range(short type, int whence, int64_t start, int64_t length) {
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = static_cast<short>(whence);
    fl.l_start = static_cast<off_t>(start);
    fl.l_len = static_cast<off_t>(length);
    return fl;
}
