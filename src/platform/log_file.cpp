// The sysop's log on Linux: O_APPEND writes, an open-file-description lock
// of its own for the move to .1, and a rename.
#include "platform/log_file.h"

#include <cerrno>
#include <string>

#include "platform/syscall_table.h"

namespace {

// The byte a process holds while it moves the log aside, far past any text
// the log can hold, so that appending never meets it.
constexpr off_t ROTATION_LOCK_AT = off_t(1) << 40;
constexpr int OPEN_ATTEMPTS = 3;

enum class rotation { not_needed, moved, moved_by_another };

bool rotation_lock(int fd, short type) {
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = ROTATION_LOCK_AT;
    fl.l_len = 1;
    return pf_sys.lock(fd, F_OFD_SETLK, &fl) == 0;
}

/*
 * Moving the log aside while others append: a process that finds the log at
 * its limit takes the rotation byte of that file and, only if the name still
 * leads to the file it holds open, renames it to .1 (which replaces the old
 * .1 in one step) and lets go. A process that finds the byte taken appends
 * to the file being moved, so its line lands in the .1 file; one that finds
 * the name moved on opens the new log. Each line goes to exactly one file,
 * and the log is moved once per filling.
 */
rotation rotate_if_full(int fd, const char* path, int64_t limit) {
    struct stat held = {}, named = {};
    if (pf_sys.fstat(fd, &held) != 0 || held.st_size < limit) return rotation::not_needed;
    if (!rotation_lock(fd, F_WRLCK)) return rotation::not_needed;
    rotation result = rotation::moved_by_another;
    if (pf_sys.stat(path, &named) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino) {
        std::string older = std::string(path) + ".1";
        result = pf_sys.rename(path, older.c_str()) == 0 ? rotation::moved : rotation::not_needed;
    }
    rotation_lock(fd, F_UNLCK);
    return result;
}

bool write_whole(int fd, const char* bytes, size_t len) {
    // One write puts the whole line at the end; a short one (a full disk)
    // is finished where it stopped, as nothing else can be done for it.
    size_t done = 0;
    while (done < len) {
        ssize_t n = pf_sys.write(fd, bytes + done, len - done);
        if (n > 0)
            done += size_t(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return false;
    }
    return true;
}

} // namespace

bool pf_log_append(const char* path, const char* bytes, size_t len, int64_t limit) {
    int saved_errno = errno;
    bool ok = false;
    for (int attempt = 1; attempt <= OPEN_ATTEMPTS; ++attempt) {
        // Not blocking: a log path that names a pipe nobody reads must not
        // hold the door up at its open.
        int fd = pf_sys.open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
        if (fd < 0) break;
        if (attempt == OPEN_ATTEMPTS || rotate_if_full(fd, path, limit) == rotation::not_needed) {
            ok = write_whole(fd, bytes, len);
            pf_sys.close(fd);
            break;
        }
        pf_sys.close(fd);
    }
    errno = saved_errno;
    return ok;
}
