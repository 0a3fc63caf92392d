// Waiting for a byte-range lock that another handle holds: in the kernel,
// woken the moment the lock is let go, where that is safe; by sleeping and
// trying again elsewhere.
#include "platform/lock_wait.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/syscall_table.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/statfs.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace {

/*
 * A request that waits in the kernel is woken as soon as the holder lets
 * go, so a freed lock is taken within microseconds however many doors wait
 * for it; no door polls, so none of them collide with the others at the
 * same tick. It is used only on file systems known to keep their locks in
 * this machine's kernel. A network file system passes the waiting request
 * to its server, and a GlusterFS client is known to wedge when the process
 * dies, or a signal cuts the request, while it is with the server: every
 * door of that machine would then hang on its next lock. The timer that
 * bounds the wait cuts the request with a signal, so on such a mount (and
 * on any file system not in the list) the lock is tried without waiting
 * and the wait is a sleep.
 */
constexpr long LOCAL_FILE_SYSTEMS[] = {
    0xEF53,     // ext2, ext3, ext4
    0x58465342, // xfs
    0x9123683E, // btrfs
    0x01021994, // tmpfs
    0x794C7630, // overlayfs
    0x2FC12FC1, // zfs
    0xF2F52010, // f2fs
    0x3153464A, // jfs
    0x52654973, // reiserfs
};

// Per descriptor: 0 not yet asked, 1 waits in the kernel, 2 sleeps.
std::vector<unsigned char> g_kernel_wait;
std::vector<unsigned long> g_asked_serial;

bool magic_is_local(long magic) {
    for (long local : LOCAL_FILE_SYSTEMS)
        if (magic == local) return true;
    return false;
}

bool file_system_is_local(int fd) {
    struct statfs fs;
    if (fstatfs(fd, &fs) != 0) return false;
    return magic_is_local(static_cast<long>(fs.f_type));
}

// -1 not yet asked, else the answer of pf_working_dir_is_local.
int g_working_dir_local = -1;

bool waits_in_kernel(int fd) {
    if (pf_sleep_hooked()) return false; // a test moves the clock itself
    size_t i = static_cast<size_t>(fd);
    if (g_kernel_wait.size() <= i) {
        g_kernel_wait.resize(i + 16, 0);
        g_asked_serial.resize(i + 16, 0);
    }
    unsigned long serial = pf_open_serial(fd);
    if (g_kernel_wait[i] == 0 || g_asked_serial[i] != serial) {
        g_kernel_wait[i] = file_system_is_local(fd) ? 1 : 2;
        g_asked_serial[i] = serial;
    }
    return g_kernel_wait[i] == 1;
}

void on_alarm(int) {}

/* The timer repeats after its first expiry: a signal that arrives just
   before the request reaches the kernel would otherwise leave it waiting
   for good. The handler does nothing; the signal is there to cut the wait,
   and is installed without SA_RESTART so that it does. */
constexpr int REPEAT_US = 5000;

struct alarm_guard {
    struct sigaction saved = {};
    struct itimerval saved_timer = {};
    explicit alarm_guard(int ms) {
        struct sigaction sa = {};
        sa.sa_handler = on_alarm;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGALRM, &sa, &saved);
        struct itimerval t = {};
        t.it_value.tv_sec = ms / 1000;
        t.it_value.tv_usec = (ms % 1000) * 1000;
        t.it_interval.tv_usec = REPEAT_US;
        setitimer(ITIMER_REAL, &t, &saved_timer);
    }
    ~alarm_guard() {
        struct itimerval off = {};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &saved, nullptr);
    }
    alarm_guard(const alarm_guard&) = delete;
    alarm_guard& operator=(const alarm_guard&) = delete;
};

bool read_only(int fd) {
    int flags = sys::get_flags(fd);
    return flags >= 0 && (flags & O_ACCMODE) == O_RDONLY;
}

// PF_OK once the kernel granted the lock, PF_REFUSED when the timer (or
// another signal) cut the wait, PF_FAILED on any other error.
int kernel_wait(int fd, struct flock fl, int ms) {
    console_flush(); // the caller sees what was written before the wait
    int r;
    {
        alarm_guard timer(ms);
        r = sys::lock(fd, F_OFD_SETLKW, &fl);
    }
    if (r == 0) return PF_OK;
    return errno == EINTR || errno == EAGAIN || errno == EACCES ? PF_REFUSED : PF_FAILED;
}

} // namespace

bool pf_working_dir_is_local() {
    if (g_working_dir_local < 0) {
        struct statfs fs;
        g_working_dir_local = statfs(".", &fs) == 0 && magic_is_local(static_cast<long>(fs.f_type));
    }
    return g_working_dir_local == 1;
}

void pf_set_working_dir_local(int local) {
    g_working_dir_local = local < 0 ? -1 : local > 0;
}

bool pf_lock_waits_in_kernel(int fd) {
    return fd >= 0 && waits_in_kernel(fd);
}

int pf_lock_wait(int fd, int64_t offset, int64_t length, int ms) {
    if (fd < 0 || offset < 0 || length < 0) return PF_FAILED;
    if (length == 0) return PF_OK;
    if (ms < 1) ms = 1;
    if (!waits_in_kernel(fd)) {
        pf_sleep_ms(ms);
        return pf_lock(fd, offset, length);
    }
    short type = read_only(fd) ? F_RDLCK : F_WRLCK;
    int r = kernel_wait(fd, pf_lock_range(type, SEEK_SET, offset, length), ms);
    if (r != PF_OK) return r;
    // Held now; taken once more through pf_lock, which succeeds at once for
    // the handle's own range and records it among the handle's locks.
    return pf_lock(fd, offset, length);
}

int pf_guard_wait(int fd, short type, int whence, int64_t start, int64_t length, int ms) {
    if (fd < 0) return PF_FAILED;
    if (ms < 1) ms = 1;
    struct flock fl = pf_lock_range(type, whence, start, length);
    if (waits_in_kernel(fd)) return kernel_wait(fd, fl, ms);
    pf_sleep_ms(ms);
    while (sys::lock(fd, F_OFD_SETLK, &fl) != 0) {
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EACCES ? PF_REFUSED : PF_FAILED;
    }
    return PF_OK;
}
