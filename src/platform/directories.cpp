// Making a directory from a DOS-style path (backslashes, case-blind names),
// and the owner and permissions of a game directory being set up.
#include "platform/directories.h"

#include <cerrno>
#include <cstring>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/syscall_table.h"

bool pf_make_dir(const char* dos_path) {
    std::string path = pf_system_path(dos_path);
    while (!path.empty() && path.back() == '/') path.pop_back();
    // A path of slashes alone has been stripped to nothing by now and counts as a failure.
    if (path.empty()) return false;
    // Only the last directory is made: a missing parent makes mkdir fail. The process's umask
    // takes its bits off 0777.
    if (sys::mkdir(path.c_str(), 0777) == 0) return true;
    struct stat st;
    // errno is tested before stat can overwrite it. EEXIST also comes when a plain file has the
    // name, hence the look at the type.
    return errno == EEXIST && sys::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string pf_program_dir() {
    char buf[4096];
    // readlink adds no closing NUL, so the string is built from the count n.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "";
    std::string path(buf, size_t(n));
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

bool pf_set_owner(const char* path, const char* user, std::string* why) {
    // getpwnam returns null both for an unknown user and for a failed look-up; clearing errno
    // first tells them apart.
    errno = 0;
    struct passwd* pw = getpwnam(user);
    if (!pw) {
        *why = errno != 0 ? std::strerror(errno) : "no such user";
        return false;
    }
    if (chown(path, pw->pw_uid, pw->pw_gid) == 0) return true;
    *why = std::strerror(errno);
    return false;
}

bool pf_set_mode(const char* path, unsigned mode, std::string* why) {
    if (chmod(path, mode_t(mode)) == 0) return true;
    *why = std::strerror(errno);
    return false;
}

std::string pf_current_dir() {
    char buf[4096];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
}

bool pf_dir_exists(const char* dos_path) {
    struct stat st;
    std::string sys = pf_system_path(dos_path);
    // stat follows symbolic links, so a link to a directory counts as one.
    return !sys.empty() && stat(sys.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
