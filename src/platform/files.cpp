// Files, paths and locks (stub while the real code is written).
#include "platform/files.h"
#include "platform/console.h"
#include <cstdlib>

std::string pf_system_path(const char* dos_path) { return dos_path ? dos_path : ""; }
int pf_open(const char*, int) { return PF_FAILED; }
int pf_close(int) { return PF_FAILED; }
long pf_read(int, void*, long) { return PF_FAILED; }
long pf_write(int, const void*, long) { return PF_FAILED; }
int64_t pf_seek(int, int64_t, int) { return PF_FAILED; }
int64_t pf_length(int) { return PF_FAILED; }
int pf_truncate(int, int64_t) { return PF_FAILED; }
bool pf_exists(const char*) { return false; }
int pf_unlink(const char*) { return PF_FAILED; }
int pf_rename(const char*, const char*) { return PF_FAILED; }
int pf_lock(int, int64_t, int64_t) { return PF_FAILED; }
int pf_unlock(int, int64_t, int64_t) { return PF_FAILED; }
const char* pf_getenv(const char* name) { return std::getenv(name); }
void pf_exit(int code) {
    console_close();
    std::exit(code);
}
