// A lock held as another program holds it: over [start, start + length) of
// a file (length 0 reaching past its end), taken with raw OFD calls on a
// handle of its own, so the door's locks meet it as they would another
// node's or the host's.
#pragma once
#include <fcntl.h>
#include <string>
#include <unistd.h>

// A lock of type (F_RDLCK or F_WRLCK) taken at once on a new handle; the
// handle, or -1 (nothing left open) when the file cannot be opened or the
// range is held by someone else.
inline int outside_lock(const std::string& path, short type, off_t start, off_t length) {
    int fd = open(path.c_str(), (type == F_RDLCK ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (fd < 0) return -1;
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = length;
    if (fcntl(fd, F_OFD_SETLK, &fl) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Lets go of [start, start + length) on the handle, which stays open.
inline bool outside_unlock(int fd, off_t start, off_t length) {
    struct flock fl = {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = length;
    return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// True when a lock of type over [start, start + length) would be refused to
// a new handle of path: somebody holds a lock in the way. A file that is
// not there is held by nobody; a probe that fails counts as held, so a
// test that wants the range free never passes on it.
inline bool held_elsewhere(const std::string& path, short type, off_t start, off_t length) {
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = length;
    bool held = fcntl(fd, F_OFD_GETLK, &fl) != 0 || fl.l_type != F_UNLCK;
    close(fd);
    return held;
}
