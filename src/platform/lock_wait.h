// Waiting for a byte-range lock held by another handle (see files.h for the
// locks themselves).
#pragma once
#include <cstdint>

// Takes the lock over the range, waiting at most about ms for another
// handle to let go of it: where the file system keeps its locks in this
// machine's kernel the wait ends the moment the lock is freed; elsewhere
// (network mounts, and always while a test's sleep hook is installed) the
// wait is a sleep of ms followed by one try. PF_OK, PF_REFUSED when the
// lock is still held by another, PF_FAILED.
int pf_lock_wait(int fd, int64_t offset, int64_t length, int ms);
// The same wait for the guard of one transfer (files.cpp): a lock of type
// (F_RDLCK or F_WRLCK) over length bytes from start, counted from the
// start of the file or, with whence SEEK_END, from its end (length 0: to
// the end, wherever that goes). It is not recorded among the handle's
// locks; the transfer lets go of it. PF_OK, PF_REFUSED, PF_FAILED as above.
int pf_guard_wait(int fd, short type, int whence, int64_t start, int64_t length, int ms);
// True when pf_lock_wait on this handle waits in the kernel.
bool pf_lock_waits_in_kernel(int fd);
// True when the working directory (the game directory) is on a file system
// that keeps its locks in this machine's kernel: a local disk, not a
// network mount. Asked of the file system once, then remembered.
bool pf_working_dir_is_local();
// For tests: 1 or 0 stands for the answer, -1 asks the file system again.
void pf_set_working_dir_local(int local);
