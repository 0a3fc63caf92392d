// Files that several nodes use at once: opens, reads and writes that wait
// politely while another node holds the file or a locked range, telling the
// caller when the wait grows long, and whole-file locks held per handle.
#include "sharedfile/shared_file.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/lock_wait.h"
#include "platform/log_file.h"
#include "platform/process.h"
#include "startup/door_log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

bool locking_works = false;

namespace {

// The whole-file lock of one handle.
struct lock_slot {
    bool held = false;
    uint32_t length = 0; // what region_unlock must let go of
    // The opening of the handle that took the lock (pf_open_serial). A handle
    // closed while its lock was marked held, and its number given to a new
    // opening, must not make region_lock on the new handle believe it is
    // already locked and skip the lock: the new handle holds nothing, and
    // another node could then write into what this node is changing.
    unsigned long opening = 0;
    // A lock was refused for good and the handle refuses transfers.
    bool refused = false;
    unsigned long refused_opening = 0;
    // When the whole-file and the range lock were taken, for the wait log.
    uint64_t taken_at = 0, range_taken_at = 0;
};
// Indexed by handle. Grows with the highest handle seen, so handles past 99
// are served like the rest.
std::vector<lock_slot> g_locks;

lock_slot& slot_of(int handle) {
    size_t need = static_cast<size_t>(handle) + 1;
    if (g_locks.size() < need) g_locks.resize(need + 16);
    return g_locks[static_cast<size_t>(handle)];
}

// The door's reporter and patience, as installed from above; until then
// the texts go to stderr and nobody waits on.
share_reporter g_door_reporter = report_to_stderr;
share_patience g_door_patience = nullptr;
share_reporter g_reporter = report_to_stderr;

// Only the door's caller waits on, and only while the door's reporter
// speaks to it. A tool, which reports elsewhere, has nobody waiting.
bool door_caller_waits_on() {
    return g_reporter == g_door_reporter && g_door_patience && g_door_patience();
}
share_patience g_patience = door_caller_waits_on;

// As long as the screen layer's printf buffer: a path in the text is never
// cut shorter here than the caller's screen would cut it.
constexpr int REPORT_TEXT_SIZE = 1024;

void report(share_event event, const char* format, ...) __attribute__((format(printf, 2, 3)));
void report(share_event event, const char* format, ...) {
    char text[REPORT_TEXT_SIZE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_reporter(event, text);
}

/*
 * How a step waits for a file another node holds. The wait is measured in
 * time, not in attempts, so how soon a door tries again does not change what
 * the caller is told: "Waiting for file access..." once the step has waited
 * about 1.2 seconds, and, when nobody is left to wait for (the caller hung
 * up or ran out of time, or a tool runs without one), "Could not get file
 * access!" at about 11 seconds, after which the step fails. A caller who is
 * still there keeps waiting, and is told again every 11 seconds: giving up
 * would lose the step he is waiting for, and going on without the lock
 * could lose another node's.
 *
 * Doors must not try again in step. Critical sections last well under a
 * millisecond, so doors that all retry at the same tick collide again and
 * again, one of them winning each time, and the last waits for seconds. A
 * lock, and the range of a transfer refused by another's lock, is therefore
 * waited for in the kernel where the file system allows it (woken the
 * moment it is freed, see platform/lock_wait.cpp); where it does not, each
 * door sleeps a random time that starts at a millisecond or two and grows to SHARE_POLL_MAX_MS,
 * so that among many waiters one looks soon after the release. A door that
 * has waited long enough to be told goes back to short sleeps, so newcomers
 * do not keep beating it.
 */
constexpr int SHARE_POLL_MAX_MS = 16;
constexpr int SHARE_AGED_POLL_MAX_MS = 4;
constexpr int SHARE_KERNEL_SLICE_MS = 110;

struct share_wait {
    uint64_t start = 0;   // pf_monotonic_ms when the first attempt was refused
    uint64_t notice = 0;  // when "Waiting for file access..." is due next
    uint64_t give_up = 0; // when the wait ends unless the caller is still there
    int refusals = 0;
    bool waited = false;
    // A lock call failed other than by refusal: another node's hold does not
    // explain it, so nobody waits on for it past the give-up time.
    bool failing = false;
    // What was waited for, for the wait log: a handle, or an opened path.
    int handle = -1;
    const char* path = nullptr;
};

/* For the stress run and the benchmarks: with GWICK_WAIT_LOG naming a file,
   every wait is added to it as one line, its milliseconds, whether the lock
   or transfer was had in the end and the file's name ("12 1 GWGLIMMR.GAM"),
   and every lock held HOLD_LOGGED_MS or longer as "hold 3 GWGLIMMR.GAM".
   The lines go past the game's file calls, unlocked: one O_APPEND write
   keeps each whole, and a line must not be lost because another door was
   adding its own at that moment. */
const char* share_wait_log() {
    static const char* log = pf_getenv("GWICK_WAIT_LOG");
    return log && *log ? log : nullptr;
}

constexpr uint64_t HOLD_LOGGED_MS = 2;

void append_to_wait_log(const char* line, int n) {
    if (n > 0) pf_log_append(share_wait_log(), line, size_t(n), INT64_MAX);
}

void note_share_wait(uint64_t ms, bool taken, const char* name) {
    if (!share_wait_log()) return;
    char line[96];
    int n = std::snprintf(line, sizeof line, "%llu %d %.40s %llu\n",
                          static_cast<unsigned long long>(ms), taken ? 1 : 0, *name ? name : "?",
                          static_cast<unsigned long long>(pf_monotonic_ms()));
    append_to_wait_log(line, n);
}

void note_hold(uint64_t taken_at, int handle) {
    if (!share_wait_log() || taken_at == 0) return;
    uint64_t now = pf_monotonic_ms();
    uint64_t ms = now - taken_at;
    if (ms < HOLD_LOGGED_MS) return;
    char line[96];
    const char* name = pf_handle_name(handle);
    int n = std::snprintf(line, sizeof line, "hold %llu %.40s %llu\n",
                          static_cast<unsigned long long>(ms), *name ? name : "?",
                          static_cast<unsigned long long>(now));
    append_to_wait_log(line, n);
}

/* And, once as the door ends, how many locks it asked for and how many of
   those were refused at first ("locks 120 3"): the share of acquisitions
   that had to wait, which the waits alone cannot give. Counted in the
   process, not logged per lock, so that the figure costs no file call. */
struct lock_tally {
    long asked = 0, waited = 0;
    bool at_exit = false;
};
lock_tally g_lock_tally;

void write_lock_tally() {
    char line[64];
    int n = std::snprintf(line, sizeof line, "locks %ld %ld\n", g_lock_tally.asked,
                          g_lock_tally.waited);
    append_to_wait_log(line, n);
}

void count_lock(bool waited) {
    if (!share_wait_log()) return;
    if (!g_lock_tally.at_exit) {
        g_lock_tally.at_exit = true;
        std::atexit(write_lock_tally);
    }
    ++g_lock_tally.asked;
    if (waited) ++g_lock_tally.waited;
}

uint32_t next_jitter() {
    static uint32_t state = 0;
    if (state == 0) state = pf_seed_noise() | 1u;
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

void begin_wait(share_wait* w) {
    w->start = pf_monotonic_ms();
    w->notice = w->start + SHARE_NOTICE_MS;
    w->give_up = w->start + SHARE_GIVE_UP_MS;
    w->waited = true;
}

// A wait longer than this goes to the sysop's log.
constexpr uint64_t LONG_WAIT_MS = 1000;

// The one place a wait that had to wait ends, taken or given up: the wait
// log of the benchmarks, and the sysop's for a wait over a second.
void end_wait(const share_wait& w, bool taken) {
    if (!w.waited) return;
    uint64_t ms = pf_monotonic_ms() - w.start;
    note_share_wait(ms, taken, w.path ? pf_last_name(w.path) : pf_handle_name(w.handle));
    if (ms > LONG_WAIT_MS)
        door_log_wait(taken ? "a file another node held" : "a file another node held, in vain", ms);
}

// After a refusal: false when the step gives up (reported), true when it
// should try again, with the milliseconds it may wait before that in *ms.
bool wait_on(share_wait* w, bool in_kernel, int* ms) {
    if (!w->waited) begin_wait(w);
    ++w->refusals;
    uint64_t now = pf_monotonic_ms();
    if (now >= w->give_up) {
        if (w->failing || !(g_patience && g_patience())) {
            report(SHARE_GAVE_UP, "Could not get file access!");
            end_wait(*w, false);
            return false;
        }
        w->give_up = now + SHARE_GIVE_UP_MS;
        w->notice = now;
    }
    if (now >= w->notice) {
        report(SHARE_WAITING, "Waiting for file access...");
        w->notice = w->give_up;
    }
    uint64_t due = std::min(w->notice, w->give_up) - std::min(now, w->notice);
    if (in_kernel) {
        *ms = int(std::min<uint64_t>(SHARE_KERNEL_SLICE_MS, std::max<uint64_t>(due, 1)));
        return true;
    }
    bool aged = now - w->start >= SHARE_NOTICE_MS;
    int cap =
        aged ? SHARE_AGED_POLL_MAX_MS : std::min(SHARE_POLL_MAX_MS, 2 << std::min(w->refusals, 4));
    *ms = 1 + int(next_jitter() % unsigned(cap));
    return true;
}

/*
 * The one retry rule of every shared open, read and write: a refusal means
 * another node holds the file or the range, so wait as above and try again;
 * anything else is final at once. The attempt is told how long it may wait
 * before it tries again (0 the first time); a transfer through a handle
 * whose locks the kernel keeps waits there for the range, woken when it is
 * freed, like a lock.
 */
template <typename Attempt, typename Fail>
long retried(share_wait w, Attempt attempt, Fail report_failure) {
    bool in_kernel = false;
    for (int ms = 0;;) {
        long r = attempt(ms);
        if (r >= 0) {
            end_wait(w, true);
            return r;
        }
        if (r != PF_REFUSED) {
            end_wait(w, false);
            report_failure();
            return -1;
        }
        if (!w.waited) in_kernel = w.handle >= 0 && pf_lock_waits_in_kernel(w.handle);
        if (!wait_on(&w, in_kernel, &ms)) return -1;
    }
}

// A lock is retried like any refused transfer, whatever the refusal; where
// the kernel can wait for it, the wait is the lock request itself.
bool lock_retried(int handle, int64_t length) {
    int r = pf_lock(handle, 0, length);
    share_wait w{.handle = handle};
    bool in_kernel = r != PF_OK && pf_lock_waits_in_kernel(handle);
    count_lock(r != PF_OK);
    while (r != PF_OK) {
        w.failing = w.failing || r == PF_FAILED;
        int ms = 0;
        if (!wait_on(&w, in_kernel, &ms)) return false;
        r = in_kernel ? pf_lock_wait(handle, 0, length, ms)
                      : (pf_sleep_ms(ms), pf_lock(handle, 0, length));
    }
    end_wait(w, true);
    return true;
}

/* A lock that could not be had leaves the handle refusing every transfer
   until the step lets go of it (region_unlock or range_unlock, or a lock
   taken later): the step then fails at its first read or write, as it would
   on a failed read, instead of changing the file unlocked. */
void refuse_until_unlocked(int handle) {
    lock_slot& slot = slot_of(handle);
    slot.refused = true;
    slot.refused_opening = pf_open_serial(handle);
    pf_refuse_transfers(handle, true);
}

bool clear_refusal(int handle) {
    if (handle < 0 || size_t(handle) >= g_locks.size()) return false;
    lock_slot& slot = g_locks[size_t(handle)];
    if (!slot.refused) return false;
    slot.refused = false;
    if (slot.refused_opening == pf_open_serial(handle)) pf_refuse_transfers(handle, false);
    return true;
}

int retried_open(const char* path, int mode, const char* failure_format) {
    long r = retried(
        share_wait{.path = path},
        [&](int ms) {
            if (ms > 0) pf_sleep_ms(ms);
            return static_cast<long>(pf_open(path, mode));
        },
        [&] { report(SHARE_FAILED, failure_format, path); });
    return static_cast<int>(r);
}

} // namespace

void set_share_patience(share_patience patience) {
    g_patience = patience ? patience : door_caller_waits_on;
}

void set_share_reporter(share_reporter reporter) {
    g_reporter = reporter ? reporter : g_door_reporter;
}

void install_door_reporter(share_reporter reporter, share_patience patience) {
    g_door_reporter = reporter ? reporter : report_to_stderr;
    g_door_patience = patience;
    g_reporter = g_door_reporter;
    g_patience = door_caller_waits_on;
}

void report_to_stderr(share_event, const char* text) {
    std::fprintf(stderr, "%s\n", text);
}

void reset_lock_table() {
    for (size_t fd = 0; fd < g_locks.size(); ++fd)
        if (g_locks[fd].refused && g_locks[fd].refused_opening == pf_open_serial(int(fd)))
            pf_refuse_transfers(int(fd), false);
    std::fill(g_locks.begin(), g_locks.end(), lock_slot{});
    g_lock_tally.asked = g_lock_tally.waited = 0; // the exit hook, once made, stays
}

bool lock_held(int handle) {
    if (handle < 0 || static_cast<size_t>(handle) >= g_locks.size()) return false;
    const lock_slot& slot = g_locks[static_cast<size_t>(handle)];
    return slot.held && slot.opening == pf_open_serial(handle);
}

uint32_t lock_length(int handle) {
    if (handle < 0 || static_cast<size_t>(handle) >= g_locks.size()) return 0;
    return g_locks[static_cast<size_t>(handle)].length;
}

bool region_lock(int handle) {
    if (!locking_works || handle < 0 || lock_held(handle)) return true;
    /* The whole file, but never less than its first byte: a lock over the
       length of an empty file would lock nothing, and every node that finds
       the file empty (a board or player file just created or cleared) would
       then "hold" it at once, draw into the same slot or write its own
       header. Locking past the end of a file is allowed, so an empty file is
       locked over one byte and excludes the others like any other file. */
    int64_t size = pf_length(handle);
    uint32_t length = size > 0 ? static_cast<uint32_t>(size) : 1;
    if (!lock_retried(handle, length)) {
        refuse_until_unlocked(handle);
        return false;
    }
    clear_refusal(handle);
    lock_slot& slot = slot_of(handle);
    slot.held = true;
    slot.length = length;
    slot.opening = pf_open_serial(handle);
    if (share_wait_log()) slot.taken_at = pf_monotonic_ms();
    return true;
}

void region_unlock(int handle) {
    if (clear_refusal(handle)) return;
    if (!locking_works || !lock_held(handle)) return;
    if (pf_unlock(handle, 0, lock_length(handle)) != PF_OK)
        report(SHARE_UNLOCK_FAILED, "Error Unlocking file #%d!", handle);
    lock_slot& slot = g_locks[static_cast<size_t>(handle)];
    slot.held = false;
    note_hold(slot.taken_at, handle);
    slot.taken_at = 0;
}

bool range_lock(int handle, int64_t length) {
    if (!locking_works || handle < 0) return true;
    if (!lock_retried(handle, length)) {
        refuse_until_unlocked(handle);
        return false;
    }
    clear_refusal(handle);
    if (share_wait_log()) slot_of(handle).range_taken_at = pf_monotonic_ms();
    return true;
}

void range_unlock(int handle, int64_t length) {
    if (clear_refusal(handle)) return;
    if (!locking_works || handle < 0) return;
    pf_unlock(handle, 0, length);
    if (share_wait_log()) {
        lock_slot& slot = slot_of(handle);
        note_hold(slot.range_taken_at, handle);
        slot.range_taken_at = 0;
    }
}

int share_create(const char* path) {
    return retried_open(path, PF_RDWR | PF_CREATE | PF_TRUNC, "Error creating file %s.");
}

int share_append(const char* path) {
    return retried_open(path, PF_RDWR | PF_CREATE | PF_APPEND, "Error appending to file %s.");
}

int share_open(const char* path) {
    return retried_open(path, PF_RDWR, "Error opening file %s.");
}

int share_open_readonly(const char* path) {
    return retried_open(path, PF_READ, "Error opening file %s.");
}

int share_open_read(const char* path) {
    return retried_open(path, PF_READ, "Error opening file %s for read.");
}

int share_read(int handle, void* buffer, int count) {
    long r = retried(
        share_wait{.handle = handle}, [&](int ms) { return pf_read(handle, buffer, count, ms); },
        [] { report(SHARE_FAILED, "Error reading file."); });
    return static_cast<int>(r);
}

int share_write(int handle, const void* buffer, int count) {
    long r = retried(
        share_wait{.handle = handle}, [&](int ms) { return pf_write(handle, buffer, count, ms); },
        [] { report(SHARE_FAILED, "Error writing file."); });
    return static_cast<int>(r);
}

int share_write_whole(int handle, const void* buffer, int count) {
    int n = share_write(handle, buffer, count);
    if (n < 0 || n == count) return n;
    report(SHARE_FAILED, "Error writing file.");
    return -1;
}

int share_read_at(int handle, int64_t offset, void* buffer, int count) {
    long r = retried(
        share_wait{.handle = handle},
        [&](int ms) { return pf_read_at(handle, offset, buffer, count, ms); },
        [] { report(SHARE_FAILED, "Error reading file."); });
    return static_cast<int>(r);
}

int share_write_whole_at(int handle, int64_t offset, const void* buffer, int count) {
    long n = retried(
        share_wait{.handle = handle},
        [&](int ms) { return pf_write_at(handle, offset, buffer, count, ms); },
        [] { report(SHARE_FAILED, "Error writing file."); });
    if (n < 0 || n == count) return static_cast<int>(n);
    report(SHARE_FAILED, "Error writing file.");
    return -1;
}

void share_write_crlf(int handle) {
    pf_write(handle, "\r\n", 2);
}

void share_write_line(int handle, const char* text) {
    if (!text) text = "";
    long len = 0;
    while (text[len]) ++len;
    pf_write(handle, text, len);
    share_write_crlf(handle);
}

int share_read_line(int handle, char* buffer) {
    int len = 0;
    for (;;) {
        unsigned char byte;
        if (share_read(handle, &byte, 1) != 1) {
            buffer[len] = 0;
            return -1;
        }
        if (byte == '\r') {
            buffer[len] = 0;
            return 0;
        }
        if (byte >= 0x20 && byte <= 0x7F && len < SHARE_LINE_MAX)
            buffer[len++] = static_cast<char>(byte);
    }
}

long share_read_whole(int handle, long max, std::string* out) {
    out->clear();
    int64_t length = pf_length(handle);
    long want = length < 0 ? 0 : length < max ? long(length) : max;
    if (want == 0) return 0;
    out->resize(size_t(want));
    long got = pf_peek_at(handle, 0, out->data(), want);
    if (got < 0) {
        out->clear();
        report(SHARE_FAILED, "Error reading file.");
        return -1;
    }
    out->resize(size_t(got));
    return got;
}

bool write_game_file(int fd, int64_t offset, const void* bytes, int count, const char* name) {
    long wrote = pf_write_at(fd, offset, bytes, count);
    if (wrote == count) return true;
    // A short write ends where the room ran out; the rest says why.
    if (wrote >= 0 && wrote < count)
        wrote = pf_write_at(fd, offset + wrote, static_cast<const uint8_t*>(bytes) + wrote,
                            count - wrote);
    report(SHARE_WRITE_FAILED, "Error writing file %s: %s.", name,
           wrote >= 0 ? "No space left on device" : pf_error_text());
    return false;
}
