// Shared set-up of the fuzz targets: a scratch game directory as the current
// directory, and a console whose caller has hung up, so nothing can wait for
// a key and every output path still runs.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "platform/console.h"
#include "sharedfile/shared_file.h"
#include "startup/door_state.h"
#include "startup/host_session.h"
#include "terminal/input.h"
#include "terminal/output.h"

inline std::string fuzz_scratch_dir() {
    static std::string dir;
    if (!dir.empty()) return dir;
    char templ[] = "/tmp/gwick-fuzz-XXXXXX";
    if (mkdtemp(templ) == nullptr) std::abort();
    dir = templ;
    if (chdir(dir.c_str()) != 0) std::abort();
    return dir;
}

inline void fuzz_reset_console() {
    static int in_fd = -1, out_fd = -1;
    if (in_fd < 0) {
        int p[2];
        if (pipe(p) != 0) std::abort();
        close(p[1]); // end of input at once: the caller is gone
        in_fd = p[0];
        out_fd = open("/dev/null", O_WRONLY);
    }
    console_attach(in_fd, out_fd);
    reset_door_state();
    gw_session.ansi_enabled = true;
    gw_session.color_enabled = true;
    gw_session.screen_rows = 24;
    gw_session.time_left = 3600;
    gw_session.node_count = 4;
    gw_session.node_number = 1;
    gw_session.user_number = 1;
    gw_session.user_name = "Fuzz Caller";
    gw_term.capture_enabled = true;
    locking_works = true;
}

inline void fuzz_write_file(const char* name, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(name, "wb");
    if (f == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
}
