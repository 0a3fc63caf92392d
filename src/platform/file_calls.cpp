// The table of file system calls and the faults tests arm in it.
#include "platform/file_calls.h"
#include "platform/syscall_table.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

int open_call(const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}
int lock_call(int fd, int cmd, struct flock* range) {
    return ::fcntl(fd, cmd, range);
}
int flags_call(int fd) {
    return ::fcntl(fd, F_GETFL);
}
int stat_call(const char* path, struct stat* st) {
    return ::stat(path, st);
}
int lstat_call(const char* path, struct stat* st) {
    return ::lstat(path, st);
}
int fstat_call(int fd, struct stat* st) {
    return ::fstat(fd, st);
}
int mkdir_call(const char* path, mode_t mode) {
    return ::mkdir(path, mode);
}

pf_fault g_fault;
uint64_t g_counted = 0;
uint64_t g_struck = 0;
bool g_half_write = false; // the write just struck puts down half its bytes
bool g_disk_full = false;  // and the next write finds no room

bool is_write(pf_call_kind kind) {
    return kind == PF_CALL_WRITE || kind == PF_CALL_PWRITE;
}

const char* const CALL_NAMES[PF_CALL_KINDS] = {
    "open",  "close", "read",  "pread",  "write", "pwrite", "lock",  "fcntl",   "ftruncate",
    "fstat", "stat",  "lseek", "rename", "link",  "unlink", "mkdir", "opendir",
};

} // namespace

const pf_syscall_table pf_sys = {
    open_call, ::close,    ::read,      ::pread,    ::write,    ::pwrite,
    lock_call, flags_call, ::ftruncate, fstat_call, stat_call,  lstat_call,
    ::lseek,   ::rename,   ::link,      ::unlink,   mkdir_call, ::opendir,
};

uint64_t pf_calls_made[PF_CALL_KINDS] = {};
uint64_t pf_calls_ever = 0;
bool pf_fault_armed = false;

/* A fault counts only the kinds it names, and strikes from its first counted
   call on, as many times as it was armed for. A killing fault sends SIGKILL
   to the process itself before the call is made: nothing after it runs, no
   buffer is flushed and no handler sees it, as when the machine loses power
   between two calls. */
bool pf_fault_strikes(pf_call_kind kind) {
    if (g_disk_full && is_write(kind)) {
        g_disk_full = false;
        errno = ENOSPC;
        return true;
    }
    if ((g_fault.calls & pf_call_bit(kind)) == 0) return false;
    uint64_t n = ++g_counted;
    if (n < g_fault.first) return false;
    if (g_fault.times != 0 && n >= g_fault.first + g_fault.times) return false;
    ++g_struck;
    if (g_fault.on_strike) g_fault.on_strike(kind);
    if (g_fault.action == PF_FAULT_KILL) {
        ::kill(::getpid(), SIGKILL);
        for (;;) pause();
    }
    if (g_fault.action == PF_FAULT_SHORT) {
        g_half_write = g_disk_full = is_write(kind);
        errno = ENOSPC;
        return true;
    }
    errno = g_fault.err;
    return true;
}

bool pf_fault_half_write() {
    bool half = g_half_write;
    g_half_write = false;
    return half;
}

/* A full disk refuses only new room: bytes written over what the file
   already holds go down whole. A write wholly inside the file is therefore
   not cut at all, and the next write is not refused for it either. */
ssize_t pf_fault_cut_write(int fd, const void* buf, size_t count, off_t offset) {
    struct stat st;
    if (pf_sys.fstat(fd, &st) != 0) return -1;
    off_t at = offset;
    if (at < 0) at = (pf_sys.get_flags(fd) & O_APPEND) ? st.st_size : pf_sys.lseek(fd, 0, SEEK_CUR);
    if (at < 0) return -1;
    size_t inside = st.st_size > at ? std::min(count, size_t(st.st_size - at)) : 0;
    size_t keep = inside + (count - inside) / 2;
    if (keep == count) g_disk_full = false;
    return offset >= 0 ? pf_sys.pwrite(fd, buf, keep, offset) : pf_sys.write(fd, buf, keep);
}

void pf_set_fault(const pf_fault& fault) {
    g_fault = fault;
    g_counted = 0;
    g_struck = 0;
    g_half_write = g_disk_full = false;
    pf_fault_armed = fault.calls != 0;
}

void pf_clear_fault() {
    pf_set_fault(pf_fault{});
}

uint64_t pf_fault_counted() {
    return g_counted;
}

uint64_t pf_fault_struck() {
    return g_struck;
}

uint64_t pf_call_count(pf_call_kind kind) {
    return kind < PF_CALL_KINDS ? pf_calls_made[kind] : 0;
}

uint64_t pf_call_count_of(uint32_t kinds) {
    uint64_t total = 0;
    for (int k = 0; k < PF_CALL_KINDS; ++k)
        if (kinds & (1u << k)) total += pf_calls_made[k];
    return total;
}

void pf_reset_call_counts() {
    for (uint64_t& n : pf_calls_made) n = 0;
}

const char* pf_call_name(pf_call_kind kind) {
    return kind < PF_CALL_KINDS ? CALL_NAMES[kind] : "?";
}
