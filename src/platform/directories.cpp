// Making a directory from a DOS-style path (backslashes, case-blind names).
#include "platform/directories.h"

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/syscall_table.h"

bool pf_make_dir(const char* dos_path) {
    std::string path = pf_system_path(dos_path);
    while (!path.empty() && path.back() == '/') path.pop_back();
    if (path.empty()) return false;
    if (sys::mkdir(path.c_str(), 0777) == 0) return true;
    struct stat st;
    return errno == EEXIST && sys::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string pf_current_dir() {
    char buf[4096];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
}

bool pf_dir_exists(const char* dos_path) {
    struct stat st;
    std::string sys = pf_system_path(dos_path);
    return !sys.empty() && stat(sys.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
