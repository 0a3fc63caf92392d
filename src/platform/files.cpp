// Files, paths and byte-range locks on Linux: the DOS file services the game
// expects, with DOS's case-blind names, backslash paths, handle-owned locks
// and reads that wait while another handle has the range locked.
#include "platform/files.h"
#include "platform/clock.h"
#include "platform/lock_wait.h"
#include "platform/syscall_table.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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
    bool refused = false;         // pf_refuse_transfers
    std::vector<held_range> held; // the ranges this handle has locked
    // The fstat that the open made, good for as long as no other file call
    // has been made since (opened_stat_at: the count of file calls then).
    bool opened_stat = false;
    uint64_t opened_stat_at = 0;
    struct stat at_open = {};
    // The last part of the name it was opened by, for the benchmarks' logs.
    std::string name;
};
std::vector<handle_info> g_handles;
unsigned long g_last_serial = 0;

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

uint64_t file_calls_so_far() {
    return pf_calls_ever;
}

/* A length or identity asked for right after the open, with no file call in
   between, is the one the open's own look at the file gave: the same answer
   a new fstat would give a moment later, but for a write by another node in
   that moment, which a new fstat could just as well have missed. */
const struct stat* stat_of_open(int fd) {
    if (fd < 0 || static_cast<size_t>(fd) >= g_handles.size()) return nullptr;
    handle_info& h = g_handles[static_cast<size_t>(fd)];
    bool fresh = h.opened_stat && h.opened_stat_at == file_calls_so_far();
    h.opened_stat = false;
    return fresh ? &h.at_open : nullptr;
}

// The errno of the last failure, for pf_error_text.
int g_last_errno = 0;

// What a file system without byte-range locks answers a lock request.
bool no_locks_errno(int err) {
    return err == ENOLCK || err == EOPNOTSUPP || err == EINVAL;
}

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
    return sys::lstat(path.c_str(), &st) == 0;
}

/*
 * A directory's names as one look at it gave them. While listings are held
 * (pf_hold_listings), each directory is read once and every case-blind
 * look-up in it, and every question whether a name exists there, is answered
 * from that one read: a step that looks for several names in one directory
 * (the drop files of a node directory, the message files of every node)
 * costs one read of the directory instead of one per name. A listing is
 * only as new as the read, so listings are held for one such step alone,
 * and dropped whenever this process makes or removes a name.
 */
struct dir_entry {
    std::string name;
    unsigned char type; // DT_REG, DT_DIR, ... or DT_UNKNOWN
};
struct dir_listing {
    std::string dir;
    bool readable = false;
    std::vector<dir_entry> entries;
};
bool g_hold_listings = false;
std::vector<dir_listing> g_listings;

void forget_listings() {
    g_listings.clear();
}

dir_listing read_listing(const std::string& dir) {
    dir_listing l;
    l.dir = dir;
    DIR* d = sys::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return l;
    l.readable = true;
    while (struct dirent* e = readdir(d)) l.entries.push_back({e->d_name, e->d_type});
    closedir(d);
    return l;
}

const dir_listing& listing_of(const std::string& dir) {
    static dir_listing once;
    if (!g_hold_listings) {
        once = read_listing(dir);
        return once;
    }
    for (const dir_listing& l : g_listings)
        if (l.dir == dir) return l;
    g_listings.push_back(read_listing(dir));
    return g_listings.back();
}

// The entry of the listing whose name matches name without regard to case:
// the one spelled exactly so when there is one, else the alphabetically
// first, so the choice is stable.
const dir_entry* find_case_blind(const dir_listing& l, const std::string& name) {
    const dir_entry* found = nullptr;
    for (const dir_entry& e : l.entries) {
        if (e.name == name) return &e;
        if (strcasecmp(e.name.c_str(), name.c_str()) != 0) continue;
        if (!found || found->name > e.name) found = &e;
    }
    return found;
}

// A path cut at its last separator: "a/b/c" gives "a/b/" and "c", "c"
// gives "" and "c". A trailing separator stays with the last name.
void split_last(const std::string& path, std::string* dir, std::string* name) {
    std::string body = path;
    while (body.size() > 1 && body.back() == '/') body.pop_back();
    size_t slash = body.rfind('/');
    *dir = slash == std::string::npos ? "" : body.substr(0, slash + 1);
    *name = slash == std::string::npos ? body : body.substr(slash + 1);
}

/* Resolves a path that does not exist as spelled, from its end: its
   directory is read as spelled, and only when that directory is missing
   too is the directory itself resolved the same way, one level up. A file
   missing from a directory that exists thus costs one read of that
   directory, not a look at every directory above it. A name that matches
   nothing keeps its spelling, and so does everything after it. */
std::string resolve_case_blind(const std::string& path) {
    std::string dir, name;
    split_last(path, &dir, &name);
    if (name.empty() || name == "." || name == ".." || name == "/") return path;
    std::string rest = path.substr(dir.size() + name.size()); // a trailing separator
    const dir_listing* l = &listing_of(dir);
    if (!l->readable && !dir.empty() && dir != "/") {
        std::string found_dir = resolve_case_blind(dir);
        if (found_dir == dir) return path;
        dir = found_dir;
        l = &listing_of(dir);
    }
    const dir_entry* e = l->readable ? find_case_blind(*l, name) : nullptr;
    return dir + (e ? e->name : name) + rest;
}

/* Under held listings: what the listing of the path's directory says of
   the name. False when there is no readable listing to ask (the directory
   is missing as spelled, or listings are not held); otherwise *found is the
   path as spelled on disk ("" when no name matches) and *regular whether
   it is a regular file (a symbolic link or an entry of unknown type is
   looked at with stat). */
bool held_lookup(const std::string& path, std::string* found, bool* regular) {
    if (!g_hold_listings) return false;
    std::string dir, name;
    split_last(path, &dir, &name);
    if (name.empty() || name == "." || name == ".." || path.back() == '/') return false;
    const dir_listing& l = listing_of(dir);
    if (!l.readable) return false;
    const dir_entry* e = find_case_blind(l, name);
    *found = e ? dir + e->name : "";
    *regular = false;
    if (!e) return true;
    if (e->type == DT_REG) {
        *regular = true;
    } else if (e->type == DT_LNK || e->type == DT_UNKNOWN) {
        struct stat st;
        *regular = sys::stat(found->c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }
    return true;
}

// A name this process has just made goes into a listing held for its
// directory, so that the listing still tells the truth.
void note_made(const std::string& path) {
    if (!g_hold_listings) return;
    std::string dir, name;
    split_last(path, &dir, &name);
    for (dir_listing& l : g_listings)
        if (l.dir == dir && l.readable && !find_case_blind(l, name))
            l.entries.push_back({name, DT_REG});
}

struct flock range_of(short type, int64_t offset, int64_t length) {
    return pf_lock_range(type, SEEK_SET, offset, length);
}

int set_lock(int fd, short type, int64_t offset, int64_t length) {
    struct flock fl = range_of(type, offset, length);
    while (sys::lock(fd, F_OFD_SETLK, &fl) != 0) {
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
    int flags = sys::get_flags(fd);
    if (flags >= 0 && (flags & O_ACCMODE) == O_RDONLY) return F_RDLCK;
    return F_WRLCK;
}

// PF_REFUSED when another handle holds a lock over the range that a lock of
// this type would conflict with; the handle's own locks never count.
int other_lock_over(int fd, short type, int64_t offset, int64_t length) {
    struct flock fl = range_of(type, offset, length);
    if (sys::lock(fd, F_OFD_GETLK, &fl) != 0) return errno_result();
    return fl.l_type == F_UNLCK ? PF_OK : PF_REFUSED;
}

// Cutting a file to length 0 while another handle has part of it locked
// would destroy what that handle is writing; DOS refuses such an open, so we
// refuse it too. The lock over the whole file (length 0 here really means
// "to the end") is held only for the truncation.
int truncate_unless_locked(int fd) {
    int r = set_lock(fd, F_WRLCK, 0, 0);
    bool unguarded = r == PF_FAILED && no_locks_errno(g_last_errno); // nobody can hold a lock
    if (r != PF_OK && !unguarded) return r;
    int t = sys::ftruncate(fd, 0);
    if (t != 0) t = errno_result();
    if (!unguarded) drop_lock(fd, 0, 0);
    return t == 0 ? PF_OK : t;
}

// At the handle's position, or at offset when it is 0 or more.
long write_fully(int fd, const void* buf, long count, int64_t offset = -1) {
    const char* p = static_cast<const char*>(buf);
    long done = 0;
    while (done < count) {
        size_t left = static_cast<size_t>(count - done);
        ssize_t n = offset < 0 ? sys::write(fd, p + done, left)
                               : sys::pwrite(fd, p + done, left, static_cast<off_t>(offset + done));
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
        ssize_t n = offset < 0 ? sys::read(fd, buf, static_cast<size_t>(count))
                               : sys::pread(fd, buf, static_cast<size_t>(count),
                                            static_cast<off_t>(offset));
        if (n >= 0) return n;
        if (errno != EINTR) return errno_result();
    }
}

int system_open(const char* path, int flags) {
    return sys::open(path, flags, 0666);
}

/*
 * Scratch files carry the name of their maker: the host (a hash of its name,
 * in eight hex digits) and the process id. A door that finds one left over
 * knows from the name alone whether the maker ran on its own machine and is
 * gone, and may remove it at once; a pid from another machine proves
 * nothing here, so such a file (and the locking test's FILnnnnn.TST, whose
 * name the game fixes) goes only once it is older than SCRATCH_STALE_SECONDS.
 * Every scratch file lives for a few system calls, so that age is far past
 * any maker still at work, and the clocks of machines sharing a directory
 * differ by seconds, not minutes. Even a wrong judgment costs no data: the
 * locking test keeps its handle and its lock on a file removed under it, and
 * a creating open whose scratch file went falls back to a plain create.
 */
constexpr int64_t SCRATCH_STALE_SECONDS = 10 * 60;

/*
 * Looking through the directories for left-overs costs a read of each, so a
 * door does it only when a sweep is due: when the marker in the game
 * directory, whose time says when the last sweep began, is missing or older
 * than SWEEP_PERIOD_SECONDS. A door that fails to remove a scratch file of
 * its own removes the marker, so that the next door sweeps at once. A door
 * that dies with a scratch file made leaves it to the next sweep on its
 * time: a left-over is never taken for data, it only waits a little longer.
 */
constexpr const char* SWEEP_MARKER = "GWSWEEP.DAT";
constexpr int64_t SWEEP_PERIOD_SECONDS = 10 * 60;

std::string host_tag() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) name[0] = 0;
    uint32_t h = 2166136261u; // FNV-1a
    for (const char* p = name; *p; ++p) h = (h ^ static_cast<unsigned char>(*p)) * 16777619u;
    char tag[9];
    std::snprintf(tag, sizeof tag, "%08x", h);
    return tag;
}

std::string scratch_owner() {
    static const std::string tag = host_tag();
    return tag + "-" + std::to_string(getpid());
}

bool all_digits(const std::string& s, size_t from, size_t to) {
    if (from >= to) return false;
    for (size_t i = from; i < to; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

bool is_probe_scratch(const std::string& name) {
    return name.size() == 12 && strncasecmp(name.c_str(), "FIL", 3) == 0 &&
           all_digits(name, 3, 8) && strcasecmp(name.c_str() + 8, ".TST") == 0;
}

// NAME.hhhhhhhh-PID-N.new (and NAME.PID-N.new of earlier doors, with no
// host): true for either, with the pid of a maker on this host in *pid.
bool is_create_scratch(const std::string& name, long* pid) {
    *pid = 0;
    if (name.size() < 9 || name.compare(name.size() - 4, 4, ".new") != 0) return false;
    std::string stem = name.substr(0, name.size() - 4);
    size_t last_dash = stem.rfind('-');
    if (last_dash == std::string::npos || !all_digits(stem, last_dash + 1, stem.size()))
        return false;
    size_t before = stem.rfind('-', last_dash - 1);
    size_t dot = stem.rfind('.', last_dash);
    if (dot == std::string::npos) return false;
    if (before != std::string::npos && before > dot) { // with the host
        if (before - dot - 1 != 8 || !all_digits(stem, before + 1, last_dash)) return false;
        for (size_t i = dot + 1; i < before; ++i)
            if (!std::isxdigit(static_cast<unsigned char>(stem[i]))) return false;
        if (stem.compare(dot + 1, 8, scratch_owner(), 0, 8) == 0)
            *pid = std::atol(stem.c_str() + before + 1);
        return true;
    }
    return all_digits(stem, dot + 1, last_dash);
}

bool maker_gone(long pid) {
    if (pid <= 0 || pid == getpid()) return false;
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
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
// A new scratch file beside path, opened for writing; -1 when it cannot be
// made.
int open_scratch(const std::string& path, std::string* scratch) {
    static unsigned long made = 0;
    *scratch = path + "." + scratch_owner() + "-" + std::to_string(++made) + ".new";
    int fd = system_open(scratch->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC);
    if (fd < 0 && errno == EEXIST) { // left by a door of the same number that died
        sys::unlink(scratch->c_str());
        fd = system_open(scratch->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC);
    }
    return fd;
}

// A scratch file this door could not remove is left to the next sweep,
// which is then made due at once rather than at its time.
void remove_own_scratch(const std::string& scratch) {
    int saved = errno;
    if (sys::unlink(scratch.c_str()) != 0 && errno != ENOENT) sys::unlink(SWEEP_MARKER);
    errno = saved;
}

/* A file made under a scratch name beside path with count bytes in it,
   closed, and then linked into place: other nodes see no file, or the whole
   of it, and the descriptor that made it is closed before the name appears.
   0 when linked; the link's errno when that failed (EEXIST when another
   node made the name meanwhile: link() never replaces a file); -1 when the
   scratch file could not be made or written. An empty file has nothing a
   failed close could have lost, so only a file with bytes is refused for
   one. The scratch file is removed in every case. */
int link_new_file(const std::string& path, const void* bytes, long count) {
    std::string scratch;
    int fd = open_scratch(path, &scratch);
    if (fd < 0) return -1;
    bool written = write_fully(fd, bytes, count) == count;
    bool closed = sys::close(fd) == 0 || count == 0;
    int result =
        written && closed ? (sys::link(scratch.c_str(), path.c_str()) == 0 ? 0 : errno) : -1;
    remove_own_scratch(scratch);
    if (result == 0) note_made(path);
    return result;
}

bool make_missing_file(const std::string& path) {
    int made = link_new_file(path, nullptr, 0);
    if (made < 0) return false;
    if (made == 0 || made == EEXIST) return true;
    forget_listings();
    int fd = open_retried(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, true);
    if (fd < 0) return false;
    sys::close(fd);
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

handle_info& register_handle(int fd, int mode, int flags, const char* path) {
    handle_info& h = info_of(fd);
    h.name.assign(pf_last_name(path));
    h.serial = ++g_last_serial;
    h.append = (mode & PF_APPEND) != 0;
    h.read_only = (flags & O_ACCMODE) == O_RDONLY;
    h.refused = false;
    h.held.clear();
    h.opened_stat = false;
    return h;
}

} // namespace

std::string pf_system_path(const char* dos_path) {
    std::string path = with_slashes(dos_path);
    std::string found;
    bool regular = false;
    if (!path.empty() && held_lookup(path, &found, &regular)) return found.empty() ? path : found;
    if (path.empty() || path_exists(path)) return path;
    return resolve_case_blind(path);
}

void pf_hold_listings(bool hold) {
    g_hold_listings = hold;
    forget_listings();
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
    // (A directory is never opened for writing: that open fails by itself.)
    struct stat st;
    bool looked = (flags & O_ACCMODE) == O_RDONLY && sys::fstat(fd, &st) == 0;
    if (looked && S_ISDIR(st.st_mode)) {
        sys::close(fd);
        return PF_FAILED;
    }
    handle_info& h = register_handle(fd, mode, flags, path);
    if (looked) {
        h.opened_stat = true;
        h.opened_stat_at = file_calls_so_far();
        h.at_open = st;
    }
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
    return sys::close(fd) == 0 ? PF_OK : PF_FAILED;
}

const char* pf_last_name(const char* path) {
    const char* last = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') last = p + 1;
    return last;
}

const char* pf_handle_name(int fd) {
    const handle_info* h = known(fd);
    return h && h->serial != 0 ? h->name.c_str() : "";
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
 *
 * A retry (wait_ms above 0) waits for the range itself, at most wait_ms,
 * and makes the transfer the moment it has it (pf_guard_wait: in the
 * kernel where locks are kept here). A retry that only slept and tried
 * again would lose the range, each time it is freed, to the doors waiting
 * in the kernel for the whole file, which are woken first; with hundreds
 * of doors, a reader could wait for seconds behind holds of milliseconds.
 * Where the handle's own locks cover part of the range there is no lock to
 * wait for without touching them, so that retry sleeps and asks again.
 */
template <typename Transfer>
long guarded(int fd, short type, int64_t pos, long count, int wait_ms, Transfer transfer) {
    if (pos < 0) return transfer();
    own_cover cover = own_locks_over(fd, pos, pos + count);
    if (cover == OWN_ALL) return transfer();
    int r;
    if (cover == OWN_PART) {
        if (wait_ms > 0) pf_sleep_ms(wait_ms);
        r = other_lock_over(fd, type, pos, count);
    } else {
        r = wait_ms > 0 ? pf_guard_wait(fd, type, SEEK_SET, pos, count, wait_ms)
                        : set_lock(fd, type, pos, count);
    }
    /* Where the file system has no byte-range locks at all, no other handle
       can hold one either, so there is nothing to wait for: the transfer is
       made unguarded. Failing it would make every read and write of such a
       directory fail, and the start-up's locking test could never find out
       that the locks are missing. */
    if (r == PF_FAILED && no_locks_errno(g_last_errno)) return transfer();
    if (r != PF_OK) return r;
    long n = transfer();
    if (cover == OWN_NONE) drop_lock(fd, pos, count);
    return n;
}

/* An append through a handle that holds no lock of its own is guarded from
   the end of the file on, wherever that is when the lock is taken: one lock
   call instead of a look at the length and a lock over the bytes there, and
   a handle that holds nothing else lets go of everything it holds by one
   unlock over the whole file. A node emptying the file holds it from 0 far
   past its end, so an appender still waits for it. A retry waits for that
   range as above. */
template <typename Transfer> long appended(int fd, int wait_ms, Transfer transfer) {
    if (wait_ms > 0) {
        int r = pf_guard_wait(fd, F_WRLCK, SEEK_END, 0, 0, wait_ms);
        if (r != PF_OK) return r;
    } else {
        struct flock fl = pf_lock_range(F_WRLCK, SEEK_END, 0, 0);
        while (sys::lock(fd, F_OFD_SETLK, &fl) != 0) {
            if (errno == EINTR) continue;
            int r = errno_result();
            if (r == PF_FAILED && no_locks_errno(g_last_errno)) return transfer();
            return r;
        }
    }
    long n = transfer();
    drop_lock(fd, 0, 0);
    return n;
}

bool transfers_refused(int fd) {
    const handle_info* h = known(fd);
    return h && h->refused;
}

bool identity_of(const struct stat& st, pf_identity* out) {
    out->device = static_cast<uint64_t>(st.st_dev);
    out->inode = static_cast<uint64_t>(st.st_ino);
    out->length = static_cast<int64_t>(st.st_size);
    return true;
}

} // namespace

long pf_read(int fd, void* buf, long count, int wait_ms) {
    if (fd < 0 || count < 0 || transfers_refused(fd)) return PF_FAILED;
    if (count == 0) return 0;
    off_t pos = sys::lseek(fd, 0, SEEK_CUR);
    return guarded(fd, F_RDLCK, pos, count, wait_ms, [&] { return read_once(fd, buf, count); });
}

long pf_write(int fd, const void* buf, long count, int wait_ms) {
    if (fd < 0 || count < 0 || transfers_refused(fd)) return PF_FAILED;
    if (count == 0) return 0;
    const handle_info* h = known(fd);
    bool append;
    if (h && h->serial != 0) {
        append = h->append;
    } else {
        int flags = sys::get_flags(fd);
        if (flags < 0) return PF_FAILED;
        append = (flags & O_APPEND) != 0;
    }
    if (append && (!h || h->held.empty()))
        return appended(fd, wait_ms, [&] { return write_fully(fd, buf, count); });
    off_t pos;
    if (append) {
        struct stat st;
        pos = sys::fstat(fd, &st) == 0 ? st.st_size : -1;
    } else {
        pos = sys::lseek(fd, 0, SEEK_CUR);
    }
    return guarded(fd, F_WRLCK, pos, count, wait_ms, [&] { return write_fully(fd, buf, count); });
}

long pf_read_at(int fd, int64_t offset, void* buf, long count, int wait_ms) {
    if (fd < 0 || offset < 0 || count < 0 || transfers_refused(fd)) return PF_FAILED;
    if (count == 0) return 0;
    return guarded(fd, F_RDLCK, offset, count, wait_ms,
                   [&] { return read_once(fd, buf, count, offset); });
}

long pf_write_at(int fd, int64_t offset, const void* buf, long count, int wait_ms) {
    if (fd < 0 || offset < 0 || count < 0 || transfers_refused(fd)) return PF_FAILED;
    if (count == 0) return 0;
    return guarded(fd, F_WRLCK, offset, count, wait_ms,
                   [&] { return write_fully(fd, buf, count, offset); });
}

long pf_peek_at(int fd, int64_t offset, void* buf, long count) {
    if (fd < 0 || offset < 0 || count < 0 || transfers_refused(fd)) return PF_FAILED;
    return read_once(fd, buf, count, offset);
}

void pf_refuse_transfers(int fd, bool refused) {
    if (fd >= 0) info_of(fd).refused = refused;
}

bool pf_handle_identity(int fd, pf_identity* out) {
    if (const struct stat* at_open = stat_of_open(fd)) return identity_of(*at_open, out);
    struct stat st;
    if (fd < 0 || sys::fstat(fd, &st) != 0) return false;
    return identity_of(st, out);
}

bool pf_path_identity(const char* path, pf_identity* out) {
    if (!path) return false;
    std::string path_sys = with_slashes(path);
    struct stat st;
    // One stat where the name is spelled as it is on disk; the case-blind
    // search only when it is not.
    if (sys::stat(path_sys.c_str(), &st) != 0) {
        std::string found = resolve_case_blind(path_sys);
        if (found == path_sys || sys::stat(found.c_str(), &st) != 0) return false;
    }
    return S_ISREG(st.st_mode) && identity_of(st, out);
}

const char* pf_error_text() {
    return std::strerror(g_last_errno);
}

int pf_remove_left_over_scratch(const char* dos_dir) {
    std::string dir = pf_system_path(dos_dir && *dos_dir ? dos_dir : ".");
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    DIR* d = sys::opendir(dir.c_str());
    if (!d) return 0;
    std::vector<std::string> stale;
    int64_t now = static_cast<int64_t>(::time(nullptr));
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        long pid = 0;
        bool probe = is_probe_scratch(name);
        if (!probe && !is_create_scratch(name, &pid)) continue;
        std::string path = dir + "/" + name;
        struct stat st;
        if (sys::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        bool old = now - static_cast<int64_t>(st.st_mtime) > SCRATCH_STALE_SECONDS;
        if (old || maker_gone(pid)) stale.push_back(path);
    }
    closedir(d);
    int removed = 0;
    for (const std::string& path : stale)
        if (sys::unlink(path.c_str()) == 0) ++removed;
    return removed;
}

bool pf_sweep_due() {
    struct stat st;
    if (sys::stat(SWEEP_MARKER, &st) != 0 || !S_ISREG(st.st_mode)) return true;
    int64_t age = static_cast<int64_t>(::time(nullptr)) - static_cast<int64_t>(st.st_mtime);
    // A marker far in the future (a clock set wrong) would stop the sweeps.
    return age >= SWEEP_PERIOD_SECONDS || age <= -SWEEP_PERIOD_SECONDS;
}

/* The marker's time is set before the directories are read, so that a
   scratch file made during the sweep is looked at by the next one. It is
   rewritten whole (cut and one byte written) rather than touched, by calls
   every file system has; nobody keeps it open. */
int pf_sweep_scratch(const std::vector<std::string>& dos_dirs) {
    int fd = system_open(SWEEP_MARKER, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC);
    if (fd >= 0) {
        write_fully(fd, "\n", 1);
        sys::close(fd);
    }
    forget_listings();
    int removed = 0;
    for (const std::string& dir : dos_dirs) removed += pf_remove_left_over_scratch(dir.c_str());
    return removed;
}

/* Made as link_new_file makes it. When another node made the name
   meanwhile nothing is made, and the caller appends to that file as to any
   file that is there. */
bool pf_create_whole(const char* dos_path, const void* bytes, long count) {
    std::string path = pf_system_path(dos_path);
    if (path.empty() || count < 0) return false;
    return link_new_file(path, bytes, count) == 0;
}

int pf_open_new(const char* path) {
    std::string spelled = with_slashes(path);
    if (spelled.empty()) return PF_FAILED;
    forget_listings();
    int fd;
    do {
        fd = system_open(spelled.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return open_errno_result();
    register_handle(fd, PF_RDWR, O_RDWR, path);
    return fd;
}

int64_t pf_seek(int fd, int64_t offset, int whence) {
    int how = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : -1;
    if (fd < 0 || how < 0) return PF_FAILED;
    off_t pos = sys::lseek(fd, static_cast<off_t>(offset), how);
    return pos < 0 ? PF_FAILED : static_cast<int64_t>(pos);
}

int64_t pf_length(int fd) {
    if (const struct stat* at_open = stat_of_open(fd))
        return static_cast<int64_t>(at_open->st_size);
    struct stat st;
    if (fd < 0 || sys::fstat(fd, &st) != 0) return PF_FAILED;
    return static_cast<int64_t>(st.st_size);
}

int pf_truncate(int fd, int64_t length) {
    if (fd < 0 || length < 0 || transfers_refused(fd)) return PF_FAILED;
    while (sys::ftruncate(fd, static_cast<off_t>(length)) != 0) {
        if (errno != EINTR) return errno_result();
    }
    return PF_OK;
}

bool pf_exists(const char* path) {
    std::string found;
    bool regular = false;
    if (path && *path && held_lookup(with_slashes(path), &found, &regular)) return regular;
    pf_identity unused;
    return pf_path_identity(path, &unused);
}

/* Removed as spelled first, and looked up without regard to case only when
   that finds nothing: one call where the name is spelled as on disk. */
int pf_unlink(const char* path) {
    std::string spelled = with_slashes(path);
    if (spelled.empty()) return PF_FAILED;
    forget_listings();
    if (sys::unlink(spelled.c_str()) == 0) return PF_OK;
    if (errno != ENOENT) return errno_result();
    std::string found = resolve_case_blind(spelled);
    if (found == spelled) {
        errno = ENOENT;
        return errno_result();
    }
    return sys::unlink(found.c_str()) == 0 ? PF_OK : errno_result();
}

int pf_rename(const char* from, const char* to) {
    forget_listings();
    std::string sys_from = pf_system_path(from);
    std::string sys_to = pf_system_path(to);
    if (sys_from.empty() || sys_to.empty()) return PF_FAILED;
    return sys::rename(sys_from.c_str(), sys_to.c_str()) == 0 ? PF_OK : errno_result();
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
