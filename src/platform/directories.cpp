// Making a directory from a DOS-style path (backslashes, case-blind names).
#include "platform/directories.h"

#include <cerrno>
#include <string>
#include <sys/stat.h>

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
