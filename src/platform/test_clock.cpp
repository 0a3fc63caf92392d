// The test clock file behind GWICK_CLOCK_FILE: its offset, cached until the
// file changes, and the watch that wakes a sleeping door when a test moves
// its clock.
#include "platform/test_clock.h"
#include "platform/clock.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

/*
 * The clock is read on every check of the time left, several times on each
 * wake-up of a caller idle at a prompt, and opening the file each time would
 * cost more than all the rest of the wake-up. So the offset is read once and
 * kept until the file changes. Changes are seen through inotify on the
 * file's directory (the rig writes the file aside and renames it over, which
 * a watch on the file itself would miss): the waits poll the watch beside
 * the keys, so a sleeping door wakes when its clock moves, and between waits
 * the watch is read once per 55 ms tick. Where no watch can be had, the file
 * is read again every tick and the waits sleep a tick at most.
 */
struct clock_file_state {
    std::string name;
    std::string base; // the name within its directory, as inotify reports it
    bool known = false;
    int64_t offset = 0;
    int watch_fd = -1;
    bool watching = false;
    uint64_t looked_tick = 0; // the tick of the last look at the watch
};
clock_file_state g_file;

int64_t offset_from_file(const char* name) {
    int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buf[64];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf - 1)) < 0 && errno == EINTR) {
    }
    close(fd);
    if (n <= 0) return 0;
    buf[n] = 0;
    return std::strtoll(buf, nullptr, 10);
}

void watch(const std::string& name) {
    if (g_file.watch_fd < 0) g_file.watch_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    g_file.watching = false;
    if (g_file.watch_fd < 0) return;
    size_t slash = name.rfind('/');
    std::string dir = slash == std::string::npos ? "." : name.substr(0, slash + 1);
    g_file.base = slash == std::string::npos ? name : name.substr(slash + 1);
    uint32_t events =
        IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE;
    g_file.watching = inotify_add_watch(g_file.watch_fd, dir.c_str(), events) >= 0;
}

// Reads what the watch has; the offset is read again when the clock file is
// among the names changed.
void drain_watch() {
    alignas(inotify_event) char buf[4096];
    ssize_t n;
    while ((n = read(g_file.watch_fd, buf, sizeof buf)) > 0) {
        for (ssize_t at = 0; at < n;) {
            const inotify_event* e = reinterpret_cast<const inotify_event*>(buf + at);
            if (e->len == 0 || g_file.base == e->name || (e->mask & IN_Q_OVERFLOW))
                g_file.known = false;
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
}

} // namespace

int64_t test_clock_offset(const char* name) {
    if (g_file.name != name) {
        g_file.name = name;
        g_file.known = false;
        watch(g_file.name);
    }
    uint64_t tick = pf_tick_now();
    if (tick != g_file.looked_tick) {
        g_file.looked_tick = tick;
        if (g_file.watching)
            drain_watch();
        else
            g_file.known = false;
    }
    if (!g_file.known) {
        g_file.offset = offset_from_file(name);
        g_file.known = true;
    }
    return g_file.offset;
}

int test_clock_watch_fd() {
    return g_file.watching ? g_file.watch_fd : -1;
}

void test_clock_polled(bool readable) {
    g_file.looked_tick = pf_tick_now();
    if (readable) drain_watch();
}

int test_clock_wait_cap(int ms) {
    bool unwatched = !g_file.name.empty() && !g_file.watching;
    return unwatched && ms > int(PF_TICK_MS) ? int(PF_TICK_MS) : ms;
}
