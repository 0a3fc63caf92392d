// Making a directory from a DOS-style path (backslashes, case-blind names).
#include "platform/directories.h"

#include <cerrno>
#include <string>
#include <sys/stat.h>

#include "platform/files.h"

bool pf_make_dir(const char* dos_path) {
    std::string sys = pf_system_path(dos_path);
    while (!sys.empty() && sys.back() == '/') sys.pop_back();
    if (sys.empty()) return false;
    if (mkdir(sys.c_str(), 0777) == 0) return true;
    struct stat st;
    return errno == EEXIST && stat(sys.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
