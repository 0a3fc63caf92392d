// Files, paths and byte-range locks: the DOS file services the game was
// written against, given with POSIX calls. Every file system call of the game
// goes through here, and through the table of file_calls.h beneath it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Results below 0. A refusal (another handle holds the file or a locked
// range) is worth retrying; a failure is final.
constexpr int PF_FAILED = -1;
constexpr int PF_REFUSED = -2;

// Open modes, combinable.
constexpr int PF_READ = 1;
constexpr int PF_WRITE = 2;
constexpr int PF_RDWR = PF_READ | PF_WRITE;
constexpr int PF_CREATE = 4;
constexpr int PF_TRUNC = 8;
constexpr int PF_APPEND = 16;

// A DOS-style path (backslashes, case-blind names) as a path for the system:
// a backslash is a separator, and a component that does not exist as spelled
// is looked up case-insensitively in its directory. A name that does not
// exist at all keeps the spelling given.
std::string pf_system_path(const char* dos_path);

// While held, each directory is read once for the look-ups that need it
// (a name that does not exist as spelled, and pf_exists), and every further
// look-up in it is answered from that one read. For one step that looks for
// several names in a directory; false lets them go. Names this process
// makes or removes drop what was read.
void pf_hold_listings(bool hold);

// Returns a handle (>= 0), PF_FAILED or PF_REFUSED. With PF_CREATE a missing
// file is made first and then opened as a file that exists; one that exists
// is never replaced or, without PF_TRUNC, cut.
int pf_open(const char* path, int mode);
int pf_close(int fd);
// A file made now, as spelled, for reading and writing: PF_FAILED (the
// system's reason in pf_error_text) when the name is taken, by a file or
// anything else. For a scratch file of the door's own.
int pf_open_new(const char* path);
// Makes a missing file with the bytes as its whole content, in one step no
// other node sees half done. False when nothing was made: a file of that
// name appeared meanwhile, or it could not be made or written (the caller
// then opens the file the ordinary way, which says why it fails, if it does).
bool pf_create_whole(const char* dos_path, const void* bytes, long count);
// Tells one opening from another that got the same descriptor number after
// a close: a number unique to the last pf_open that returned fd (kept after
// the close), 0 for a descriptor that pf_open never gave.
unsigned long pf_open_serial(int fd);
// The last part of a path, after its last slash or backslash.
const char* pf_last_name(const char* path);
// The last part of the name pf_open gave fd by ("GWGLIMMR.GAM"), "" for
// another descriptor: for logs that say which file a wait was for.
const char* pf_handle_name(int fd);
// Byte counts, or PF_FAILED / PF_REFUSED. A transfer over a range that
// another handle has locked is refused, unless this handle's own lock covers
// the whole range. With wait_ms above 0 (a retry after a refusal) it waits
// for the range at most about wait_ms first, as pf_lock_wait waits for a
// lock, and is refused only when the range is still held then.
long pf_read(int fd, void* buf, long count, int wait_ms = 0);
long pf_write(int fd, const void* buf, long count, int wait_ms = 0);
// The same at a given offset, leaving the handle's position alone (one
// system call where the handle's own lock covers the range). Not for handles
// opened to append.
long pf_read_at(int fd, int64_t offset, void* buf, long count, int wait_ms = 0);
long pf_write_at(int fd, int64_t offset, const void* buf, long count, int wait_ms = 0);
// One positioned read with no lock taken for it: for a record that is read
// only to be looked at, and small enough to be written in one system call
// by whoever changes it, so the read sees it either before or after.
long pf_peek_at(int fd, int64_t offset, void* buf, long count);
// While refused, every read, write and truncation through the handle fails
// at once: a step that could not get its lock must not change, or act on,
// the file. Cleared by a new opening of the descriptor number.
void pf_refuse_transfers(int fd, bool refused);
// The system's reason for the last failure a file call returned.
const char* pf_error_text();

// Which file a name or a handle stands for, and its length: two identities
// with the same device and inode are the same file, whatever its name.
struct pf_identity {
    uint64_t device;
    uint64_t inode;
    int64_t length;
};
// False when there is no regular file at the path (or the handle is bad).
bool pf_path_identity(const char* path, pf_identity* out);
bool pf_handle_identity(int fd, pf_identity* out);

// Returns the new position or PF_FAILED. whence: 0 start, 1 current, 2 end.
int64_t pf_seek(int fd, int64_t offset, int whence);
int64_t pf_length(int fd);
int pf_truncate(int fd, int64_t length);

// True when a regular file exists at the path.
bool pf_exists(const char* path);
int pf_unlink(const char* path);
int pf_rename(const char* from, const char* to);

// Byte-range locks owned by the handle (open-file-description locks, as on
// DOS). A length of 0 locks nothing and succeeds. PF_OK (0), PF_REFUSED or
// PF_FAILED.
constexpr int PF_OK = 0;
int pf_lock(int fd, int64_t offset, int64_t length);
int pf_unlock(int fd, int64_t offset, int64_t length);

// Removes the scratch files left in the directory by doors that died
// between making and removing them: the locking test's FILnnnnn.TST and a
// creating open's NAME.<host>-<pid>-<n>.new, once their maker is known to be
// gone (a process of this machine that no longer runs) or the file is ten
// minutes old. Returns how many it removed.
int pf_remove_left_over_scratch(const char* dos_dir);
// Whether the directories are due to be looked through for left-overs:
// the game directory's marker GWSWEEP.DAT is missing, or ten minutes old.
bool pf_sweep_due();
// Sets the marker's time, then removes the left-overs of each directory.
// Returns how many it removed.
int pf_sweep_scratch(const std::vector<std::string>& dos_dirs);
