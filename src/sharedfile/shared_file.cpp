// Files that several nodes use at once: opens, reads and writes that wait
// politely while another node holds the file or a locked range, telling the
// caller when the wait grows long, and whole-file locks held per handle.
#include "sharedfile/shared_file.h"
#include "platform/files.h"
#include "startup/waiting.h"
#include "terminal/input.h"
#include "terminal/output.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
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
};
// Indexed by handle. Grows with the highest handle seen, so handles past 99
// are served like the rest.
std::vector<lock_slot> g_locks;

lock_slot& slot_of(int handle) {
    size_t need = static_cast<size_t>(handle) + 1;
    if (g_locks.size() < need) g_locks.resize(need + 16);
    return g_locks[static_cast<size_t>(handle)];
}

share_reporter g_reporter = report_to_caller;

void report(share_event event, const char* format, ...) __attribute__((format(printf, 2, 3)));
void report(share_event event, const char* format, ...) {
    char text[FORMAT_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_reporter(event, text);
}

// Once per call, from the twelfth refused attempt on.
void note_refusal(int attempt, bool* told) {
    if (attempt >= SHARE_WAIT_MESSAGE_AT && !*told) {
        report(SHARE_WAITING, "Waiting for file access...");
        *told = true;
    }
}

/*
 * The one retry rule of every shared open, read and write: a refusal means
 * another node holds the file or the range, so wait a tick or two and try
 * again, up to 100 times (about 11 seconds); anything else is final at once.
 * The caller hears of the wait only from the twelfth refusal, so a short hold
 * by another node goes unnoticed.
 */
template <typename Attempt, typename Fail> long retried(Attempt attempt, Fail report_failure) {
    bool told = false;
    for (int i = 1; i <= SHARE_ATTEMPTS; ++i) {
        long r = attempt();
        if (r >= 0) return r;
        if (r != PF_REFUSED) {
            report_failure();
            return -1;
        }
        note_refusal(i, &told);
        idle_wait(SHARE_WAIT_MS);
    }
    report(SHARE_GAVE_UP, "Could not get file access!");
    return -1;
}

// A lock is retried like any refused transfer, whatever the refusal. When it
// cannot be had the caller is told and the game goes on as if it were held.
bool lock_retried(int handle, int64_t length) {
    bool told = false;
    for (int i = 1; i <= SHARE_ATTEMPTS; ++i) {
        if (pf_lock(handle, 0, length) == PF_OK) return true;
        note_refusal(i, &told);
        idle_wait(SHARE_WAIT_MS);
    }
    report(SHARE_LOCK_FAILED, "Error locking File #%d!", handle);
    return false;
}

int retried_open(const char* path, int mode, const char* failure_format) {
    long r = retried([&] { return static_cast<long>(pf_open(path, mode)); },
                     [&] { report(SHARE_FAILED, failure_format, path); });
    return static_cast<int>(r);
}

} // namespace

void set_share_reporter(share_reporter reporter) {
    g_reporter = reporter ? reporter : report_to_caller;
}

void report_to_caller(share_event event, const char* text) {
    emit_line(text);
    if (event == SHARE_LOCK_FAILED || event == SHARE_UNLOCK_FAILED) press_any_key();
}

void report_to_stderr(share_event, const char* text) {
    std::fprintf(stderr, "%s\n", text);
}

void reset_lock_table() {
    std::fill(g_locks.begin(), g_locks.end(), lock_slot{});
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

void region_lock(int handle) {
    if (!locking_works || handle < 0 || lock_held(handle)) return;
    /* The whole file, but never less than its first byte: a lock over the
       length of an empty file would lock nothing, and every node that finds
       the file empty (a board or player file just created or cleared) would
       then "hold" it at once, draw into the same slot or write its own
       header. Locking past the end of a file is allowed, so an empty file is
       locked over one byte and excludes the others like any other file. */
    int64_t size = pf_length(handle);
    uint32_t length = size > 0 ? static_cast<uint32_t>(size) : 1;
    if (!lock_retried(handle, length)) return;
    lock_slot& slot = slot_of(handle);
    slot.held = true;
    slot.length = length;
    slot.opening = pf_open_serial(handle);
}

void region_unlock(int handle) {
    if (!locking_works || !lock_held(handle)) return;
    if (pf_unlock(handle, 0, lock_length(handle)) != PF_OK)
        report(SHARE_UNLOCK_FAILED, "Error Unlocking file #%d!", handle);
    g_locks[static_cast<size_t>(handle)].held = false;
}

bool range_lock(int handle, int64_t length) {
    if (!locking_works || handle < 0) return true;
    return lock_retried(handle, length);
}

void range_unlock(int handle, int64_t length) {
    if (locking_works && handle >= 0) pf_unlock(handle, 0, length);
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

int share_open_read(const char* path) {
    return retried_open(path, PF_READ, "Error opening file %s for read.");
}

int share_read(int handle, void* buffer, int count) {
    long r = retried([&] { return pf_read(handle, buffer, count); },
                     [] { report(SHARE_FAILED, "Error reading file."); });
    return static_cast<int>(r);
}

int share_write(int handle, const void* buffer, int count) {
    long r = retried([&] { return pf_write(handle, buffer, count); },
                     [] { report(SHARE_FAILED, "Error writing file."); });
    return static_cast<int>(r);
}

int share_write_whole(int handle, const void* buffer, int count) {
    int n = share_write(handle, buffer, count);
    if (n < 0 || n == count) return n;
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
    region_lock(handle);
    int64_t length = pf_length(handle);
    long want = length < 0 ? 0 : length < max ? long(length) : max;
    long got = 0;
    if (want > 0 && pf_seek(handle, 0, 0) == 0) {
        out->resize(size_t(want));
        got = share_read(handle, out->data(), int(want));
        out->resize(got > 0 ? size_t(got) : 0);
    }
    region_unlock(handle);
    return got;
}
