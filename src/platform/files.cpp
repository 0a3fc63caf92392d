// Files, paths and byte-range locks on Linux: the DOS file services the game
// expects, with DOS's case-blind names, backslash paths, handle-owned locks
// and reads that wait while another handle has the range locked.
#include "platform/files.h"
#include "platform/console.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// What the platform remembers of each handle it opened, indexed by
// descriptor number. Grows on demand so that any descriptor the process gets
// is served.
struct held_range {
    int64_t start;
    int64_t end; // one past the last byte
};
struct handle_info {
    unsigned long serial = 0; // which opening this is; 0 = not opened here
    bool append = false;
    bool read_only = false;
    std::vector<held_range> held; // the ranges this handle has locked
};
std::vector<handle_info> g_handles;
unsigned long g_last_serial = 0;
int g_failing_opens = 0; // opens still to fail with g_open_error (tests)
int g_open_error = 0;
int g_failing_links = 0; // hard links still to fail with g_link_error (tests)
int g_link_error = 0;

handle_info& info_of(int fd) {
    if (static_cast<size_t>(fd) >= g_handles.size()) g_handles.resize(static_cast<size_t>(fd) + 16);
    return g_handles[static_cast<size_t>(fd)];
}

const handle_info* known(int fd) {
    if (fd < 0 || static_cast<size_t>(fd) >= g_handles.size()) return nullptr;
    return &g_handles[static_cast<size_t>(fd)];
}

void forget_range(std::vector<held_range>* held, int64_t start, int64_t end) {
    std::vector<held_range> kept;
    for (const held_range& r : *held) {
        if (r.end <= start || r.start >= end) {
            kept.push_back(r);
            continue;
        }
        if (r.start < start) kept.push_back({r.start, start});
        if (r.end > end) kept.push_back({end, r.end});
    }
    *held = kept;
}

// How a transfer over [start, end) relates to the handle's own locks.
enum own_cover { OWN_NONE, OWN_ALL, OWN_PART };

own_cover own_locks_over(int fd, int64_t start, int64_t end) {
    const handle_info* h = known(fd);
    if (!h || h->held.empty()) return OWN_NONE;
    bool touches = false;
    for (const held_range& r : h->held) {
        if (r.start <= start && r.end >= end) return OWN_ALL;
        if (r.start < end && r.end > start) touches = true;
    }
    return touches ? OWN_PART : OWN_NONE;
}

// The errno of the last failure, for pf_error_text.
int g_last_errno = 0;

int errno_result() {
    g_last_errno = errno;
    switch (errno) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EACCES:
    case EBUSY:
    case ETXTBSY:
        return PF_REFUSED;
    default:
        return PF_FAILED;
    }
}

/* An open is never refused by another handle on Linux: files have no
   sharing modes here, and a lock refuses transfers, not opens. EACCES or EPERM
   from open therefore means the permissions deny it, which no amount of
   waiting mends, so it is a failure to report at once. errno_result takes
   EPERM as a failure already, but EACCES as a refusal (a lock another handle
   holds gives it), so EACCES is made a failure here; errno_result still
   records the errno, so pf_error_text tells why the open failed. */
int open_errno_result() {
    int r = errno_result();
    return errno == EACCES ? PF_FAILED : r;
}

bool path_exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The entry of dir whose name matches name without regard to case; the
// alphabetically first one when several do, so the choice is stable.
std::string find_case_blind(const std::string& dir, const std::string& name) {
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return std::string();
    std::string found;
    while (struct dirent* e = readdir(d)) {
        if (strcasecmp(e->d_name, name.c_str()) != 0) continue;
        if (found.empty() || found > e->d_name) found = e->d_name;
    }
    closedir(d);
    return found;
}

std::vector<std::string> split_components(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        if (slash > start) parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

// Resolves a path that does not exist as spelled, one component at a time.
std::string resolve_case_blind(const std::string& path) {
    bool absolute = !path.empty() && path[0] == '/';
    bool trailing = path.size() > 1 && path.back() == '/';
    std::string result = absolute ? "/" : "";
    bool missing = false;
    for (const std::string& part : split_components(path)) {
        std::string dir = result;
        std::string candidate = result + part;
        if (!missing && part != "." && part != ".." && !path_exists(candidate)) {
            std::string match = find_case_blind(dir, part);
            if (match.empty())
                missing = true;
            else
                candidate = result + match;
        }
        result = candidate + "/";
    }
    if (!result.empty() && result != "/" && !trailing) result.pop_back();
    return result;
}

struct flock range_of(short type, int64_t offset, int64_t length) {
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(length);
    return fl;
}

int set_lock(int fd, short type, int64_t offset, int64_t length) {
    struct flock fl = range_of(type, offset, length);
    while (fcntl(fd, F_OFD_SETLK, &fl) != 0) {
        if (errno == EINTR) continue;
        return errno_result();
    }
    return PF_OK;
}

void drop_lock(int fd, int64_t offset, int64_t length) {
    set_lock(fd, F_UNLCK, offset, length);
}

// A handle opened for reading only cannot hold a write lock; it gets a read
// lock, which still keeps writers out.
short exclusive_lock_type(int fd) {
    const handle_info* h = known(fd);
    if (h && h->serial != 0) return h->read_only ? F_RDLCK : F_WRLCK;
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_ACCMODE) == O_RDONLY) return F_RDLCK;
    return F_WRLCK;
}

// PF_REFUSED when another handle holds a lock over the range that a lock of
// this type would conflict with; the handle's own locks never count.
int other_lock_over(int fd, short type, int64_t offset, int64_t length) {
    struct flock fl = range_of(type, offset, length);
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return errno_result();
    return fl.l_type == F_UNLCK ? PF_OK : PF_REFUSED;
}

// Cutting a file to length 0 while another handle has part of it locked
// would destroy what that handle is writing; DOS refuses such an open, so we
// refuse it too. The lock over the whole file (length 0 here really means
// "to the end") is held only for the truncation.
int truncate_unless_locked(int fd) {
    int r = set_lock(fd, F_WRLCK, 0, 0);
    if (r != PF_OK) return r;
    int t = ftruncate(fd, 0);
    drop_lock(fd, 0, 0);
    return t == 0 ? PF_OK : PF_FAILED;
}

// At the handle's position, or at offset when it is 0 or more.
long write_fully(int fd, const void* buf, long count, int64_t offset = -1) {
    const char* p = static_cast<const char*>(buf);
    long done = 0;
    while (done < count) {
        size_t left = static_cast<size_t>(count - done);
        ssize_t n = offset < 0 ? write(fd, p + done, left)
                               : pwrite(fd, p + done, left, static_cast<off_t>(offset + done));
        if (n > 0) {
            done += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            if (done > 0) return done;
            return n < 0 ? errno_result() : PF_FAILED;
        }
    }
    return done;
}

// At the handle's position, or at offset when it is 0 or more.
long read_once(int fd, void* buf, long count, int64_t offset = -1) {
    for (;;) {
        ssize_t n = offset < 0
                        ? read(fd, buf, static_cast<size_t>(count))
                        : pread(fd, buf, static_cast<size_t>(count), static_cast<off_t>(offset));
        if (n >= 0) return n;
        if (errno != EINTR) return errno_result();
    }
}

int system_open(const char* path, int flags) {
    if (g_failing_opens > 0) {
        --g_failing_opens;
        errno = g_open_error;
        return -1;
    }
    return open(path, flags, 0666);
}

int system_link(const char* from, const char* to) {
    if (g_failing_links > 0) {
        --g_failing_links;
        errno = g_link_error;
        return -1;
    }
    return link(from, to);
}

/* On a network file system an open can fail for a moment while another
   machine creates, replaces or deletes the same name: ESTALE when the server
   no longer knows the file the client's look-up has just found, EEXIST when
   O_CREAT found no such name and the server then found one that another
   node made in between. Neither means anything is wrong with the file, and
   a new look-up a moment later sees the name as it now is, so the open is
   made again a few times before such an error counts. Taken as a failure, it
   would make the start-up's locking test switch locks off for the session.
   A local file system gives neither error for these flags. */
constexpr int TRANSIENT_OPEN_TRIES = 10;

bool transient_open_error(bool creating) {
    if (errno == ESTALE) return true;
    return errno == EEXIST && creating;
}

int open_retried(const char* path, int flags, bool creating) {
    int transient = 0;
    for (;;) {
        int fd = system_open(path, flags);
        if (fd >= 0) return fd;
        if (errno == EINTR) continue;
        if (!transient_open_error(creating) || ++transient >= TRANSIENT_OPEN_TRIES) return -1;
    }
}

/*
 * A file the door creates is made under a name of its own, linked into
 * place, and only then opened like any file that exists. The descriptor of
 * an O_CREAT open that made the file is never kept. GlusterFS's client gives
 * every open of a file made while the creating descriptor is still open in
 * that client the page cache instead of the direct transfers the mount asks
 * for, and every open after those while any of them is open: a door on that
 * machine then reads the file as its page cache last saw it, under a lock
 * taken after another machine wrote and unlocked, and writes back what it
 * computed from that. Every door of the machine keeps the player file, the
 * phrase table and the node list open for its whole session, so one door
 * that created one of them was enough for its machine to lose records.
 * link() makes the name appear at once and never replaces a file that
 * another node made meanwhile, so "create it when missing, never truncate"
 * keeps its meaning. Where the file system has no hard links the file is
 * created by a plain O_CREAT open whose descriptor is closed at once.
 */
bool make_missing_file(const std::string& path) {
    static unsigned long made = 0;
    std::string scratch =
        path + "." + std::to_string(getpid()) + "-" + std::to_string(++made) + ".new";
    int fd = system_open(scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC);
    if (fd < 0 && errno == EEXIST) { // left by a door of the same number that died
        unlink(scratch.c_str());
        fd = system_open(scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC);
    }
    if (fd < 0) return false;
    close(fd);
    int linked = system_link(scratch.c_str(), path.c_str());
    int link_errno = errno;
    unlink(scratch.c_str());
    if (linked == 0 || link_errno == EEXIST) return true;
    fd = open_retried(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, true);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// Opens a file that an open has just found missing: the file is made by
// make_missing_file (or found made by another node meanwhile) and then
// opened without O_CREAT. A file deleted again before the open is made
// again, a few times.
int open_creating(const std::string& path, int flags) {
    for (int tries = 0; tries < TRANSIENT_OPEN_TRIES; ++tries) {
        if (!make_missing_file(path)) return -1;
        int fd = open_retried(path.c_str(), flags, true);
        if (fd >= 0 || errno != ENOENT) return fd;
    }
    errno = ENOENT;
    return -1;
}

} // namespace

void pf_fail_next_opens(int err, int count) {
    g_open_error = err;
    g_failing_opens = count;
}

void pf_fail_next_links(int err, int count) {
    g_link_error = err;
    g_failing_links = count;
}

namespace {

std::string with_slashes(const char* dos_path) {
    std::string path(dos_path ? dos_path : "");
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

/* The path is opened as spelled first, and looked up without regard to case
   only when that finds nothing. Asking whether it exists before the open
   would look every directory of the path up twice, and on a network file
   system each look-up is a round trip to the server. A name that exists in
   another case only is found as before, and a file that is created keeps
   the spelling of the directories that exist. */
int open_system_path(const char* dos_path, int flags, bool create) {
    std::string sys = with_slashes(dos_path);
    if (sys.empty()) {
        errno = ENOENT;
        return -1;
    }
    int fd = open_retried(sys.c_str(), flags, create);
    if (fd >= 0 || errno != ENOENT) return fd;
    std::string found = resolve_case_blind(sys);
    if (found != sys) {
        sys = found;
        fd = open_retried(sys.c_str(), flags, create);
        if (fd >= 0 || errno != ENOENT) return fd;
    }
    return create ? open_creating(sys, flags) : -1;
}

} // namespace

std::string pf_system_path(const char* dos_path) {
    std::string path = with_slashes(dos_path);
    if (path.empty() || path_exists(path)) return path;
    return resolve_case_blind(path);
}

int pf_open(const char* path, int mode) {
    if (!path || !*path) return PF_FAILED;
    int flags = O_CLOEXEC;
    if ((mode & PF_RDWR) == PF_RDWR)
        flags |= O_RDWR;
    else if (mode & PF_WRITE)
        flags |= O_WRONLY;
    else
        flags |= O_RDONLY;
    if (mode & PF_APPEND) flags |= O_APPEND;
    int fd = open_system_path(path, flags, (mode & PF_CREATE) != 0);
    if (fd < 0) return open_errno_result();
    // DOS opens files only; Linux would open a directory for reading and
    // let every read of it fail.
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        return PF_FAILED;
    }
    handle_info& h = info_of(fd);
    h.serial = ++g_last_serial;
    h.append = (mode & PF_APPEND) != 0;
    h.read_only = (flags & O_ACCMODE) == O_RDONLY;
    h.held.clear();
    if ((mode & PF_TRUNC) && (mode & PF_WRITE)) {
        int r = truncate_unless_locked(fd);
        if (r != PF_OK) {
            pf_close(fd);
            return r;
        }
    }
    return fd;
}

int pf_close(int fd) {
    if (fd < 0) return PF_FAILED;
    // Closing the only description of the file drops its locks with it. The
    // serial stays until the number is given out again.
    if (static_cast<size_t>(fd) < g_handles.size()) g_handles[static_cast<size_t>(fd)].held.clear();
    return close(fd) == 0 ? PF_OK : PF_FAILED;
}

unsigned long pf_open_serial(int fd) {
    const handle_info* h = known(fd);
    return h ? h->serial : 0;
}

namespace {

/*
 * A transfer through a handle that does not hold the range must not run
 * into another handle's lock: DOS refuses it, and the caller retries, so a
 * reader never sees a record half written. The range is locked for the
 * transfer itself (shared for a read, exclusive for a write) and let go
 * after. A handle whose own lock covers the range transfers freely. One
 * whose own locks cover only part of it must not lock and unlock over them
 * (the unlock would drop its own lock), so it only asks whether another
 * handle holds the range.
 */
template <typename Transfer>
long guarded(int fd, short type, int64_t pos, long count, Transfer transfer) {
    if (pos < 0) return transfer();
    own_cover cover = own_locks_over(fd, pos, pos + count);
    if (cover == OWN_ALL) return transfer();
    int r =
        cover == OWN_PART ? other_lock_over(fd, type, pos, count) : set_lock(fd, type, pos, count);
    if (r != PF_OK) return r;
    long n = transfer();
    if (cover == OWN_NONE) drop_lock(fd, pos, count);
    return n;
}

bool identity_of(const struct stat& st, pf_identity* out) {
    out->device = static_cast<uint64_t>(st.st_dev);
    out->inode = static_cast<uint64_t>(st.st_ino);
    out->length = static_cast<int64_t>(st.st_size);
    return true;
}

} // namespace

long pf_read(int fd, void* buf, long count) {
    if (fd < 0 || count < 0) return PF_FAILED;
    if (count == 0) return 0;
    off_t pos = lseek(fd, 0, SEEK_CUR);
    return guarded(fd, F_RDLCK, pos, count, [&] { return read_once(fd, buf, count); });
}

long pf_write(int fd, const void* buf, long count) {
    if (fd < 0 || count < 0) return PF_FAILED;
    if (count == 0) return 0;
    const handle_info* h = known(fd);
    bool append;
    if (h && h->serial != 0) {
        append = h->append;
    } else {
        int flags = fcntl(fd, F_GETFL);
        if (flags < 0) return PF_FAILED;
        append = (flags & O_APPEND) != 0;
    }
    off_t pos;
    if (append) {
        struct stat st;
        pos = fstat(fd, &st) == 0 ? st.st_size : -1;
    } else {
        pos = lseek(fd, 0, SEEK_CUR);
    }
    return guarded(fd, F_WRLCK, pos, count, [&] { return write_fully(fd, buf, count); });
}

long pf_read_at(int fd, int64_t offset, void* buf, long count) {
    if (fd < 0 || offset < 0 || count < 0) return PF_FAILED;
    if (count == 0) return 0;
    return guarded(fd, F_RDLCK, offset, count, [&] { return read_once(fd, buf, count, offset); });
}

long pf_write_at(int fd, int64_t offset, const void* buf, long count) {
    if (fd < 0 || offset < 0 || count < 0) return PF_FAILED;
    if (count == 0) return 0;
    return guarded(fd, F_WRLCK, offset, count, [&] { return write_fully(fd, buf, count, offset); });
}

bool pf_handle_identity(int fd, pf_identity* out) {
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return false;
    return identity_of(st, out);
}

bool pf_path_identity(const char* path, pf_identity* out) {
    if (!path) return false;
    std::string sys = with_slashes(path);
    struct stat st;
    // One stat where the name is spelled as it is on disk; the case-blind
    // search only when it is not.
    if (stat(sys.c_str(), &st) != 0) {
        sys = resolve_case_blind(sys);
        if (sys.empty() || stat(sys.c_str(), &st) != 0) return false;
    }
    return S_ISREG(st.st_mode) && identity_of(st, out);
}

const char* pf_error_text() {
    return std::strerror(g_last_errno);
}

int64_t pf_seek(int fd, int64_t offset, int whence) {
    int how = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : -1;
    if (fd < 0 || how < 0) return PF_FAILED;
    off_t pos = lseek(fd, static_cast<off_t>(offset), how);
    return pos < 0 ? PF_FAILED : static_cast<int64_t>(pos);
}

int64_t pf_length(int fd) {
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return PF_FAILED;
    return static_cast<int64_t>(st.st_size);
}

int pf_truncate(int fd, int64_t length) {
    if (fd < 0 || length < 0) return PF_FAILED;
    while (ftruncate(fd, static_cast<off_t>(length)) != 0) {
        if (errno != EINTR) return errno_result();
    }
    return PF_OK;
}

bool pf_exists(const char* path) {
    pf_identity unused;
    return pf_path_identity(path, &unused);
}

int pf_unlink(const char* path) {
    std::string sys = pf_system_path(path);
    if (sys.empty()) return PF_FAILED;
    return unlink(sys.c_str()) == 0 ? PF_OK : errno_result();
}

int pf_rename(const char* from, const char* to) {
    std::string sys_from = pf_system_path(from);
    std::string sys_to = pf_system_path(to);
    if (sys_from.empty() || sys_to.empty()) return PF_FAILED;
    return rename(sys_from.c_str(), sys_to.c_str()) == 0 ? PF_OK : errno_result();
}

/*
 * Locks are open-file-description locks (F_OFD_SETLK), never the classic
 * POSIX record locks of F_SETLK. Classic locks belong to the process, not to
 * the handle: two handles of one process never conflict, and closing ANY
 * descriptor of the file -- say a second handle opened just to read a record
 * for display -- silently drops every lock the process holds on it, leaving
 * another node free to write into a record we think is ours. OFD locks belong
 * to the handle that took it, as DOS locks do, and reach NFSv4 and SMB
 * servers unchanged.
 *
 * A length of 0 locks nothing: to fcntl it would mean "to the end of the
 * file, however far it grows", a lock the game never asked for and that
 * region_unlock over the recorded length would never release.
 */
int pf_lock(int fd, int64_t offset, int64_t length) {
    if (fd < 0 || offset < 0 || length < 0) return PF_FAILED;
    if (length == 0) return PF_OK;
    int r = set_lock(fd, exclusive_lock_type(fd), offset, length);
    if (r == PF_OK) info_of(fd).held.push_back({offset, offset + length});
    return r;
}

int pf_unlock(int fd, int64_t offset, int64_t length) {
    if (fd < 0 || offset < 0 || length < 0) return PF_FAILED;
    if (length == 0) return PF_OK;
    int r = set_lock(fd, F_UNLCK, offset, length);
    if (r == PF_OK) forget_range(&info_of(fd).held, offset, offset + length);
    return r;
}

const char* pf_getenv(const char* name) {
    return name ? std::getenv(name) : nullptr;
}

void pf_exit(int code) {
    console_close();
    std::exit(code);
}
