// In-process console harness for unit tests: the door's console attached to
// two pipes, the session filled with an ordinary colour caller, and a scratch
// directory as the game directory.
#include "console_capture.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/console.h"
#include "sharedfile/shared_file.h"
#include "startup/door_state.h"
#include "startup/host_session.h"
#include "terminal/input.h"
#include "terminal/output.h"

namespace {

void close_fd(int* fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

void fill_session(const std::string& dir) {
    gw_session.node_dir = dir + "/";
    gw_session.control_dir = dir + "/";
    gw_session.data_dir = dir + "/";
    gw_session.user_name = "Test Caller";
    gw_session.bbs_name = "Test BBS";
    gw_session.sysop_name = "The Sysop";
    gw_session.user_number = 1;
    gw_session.node_number = 1;
    gw_session.node_count = 4;
    gw_session.time_left = 3600;
    gw_session.ansi_enabled = true;
    gw_session.color_enabled = true;
    gw_session.screen_rows = 24;
    gw_session.security_level = 10;
    gw_session.program_count = 1;
    gw_session.program_names = {"Glimmr Wick"};
    gw_session.session_start = pf_now_seconds();
    gw_session.last_key_time = gw_session.session_start;
    gw_session.name_width = 25;
}

} // namespace

void capture_begin(console_capture* c) {
    int keys[2] = {-1, -1};
    int screen[2] = {-1, -1};
    if (pipe(keys) != 0 || pipe(screen) != 0) {
        perror("capture_begin: pipe");
        abort();
    }
    // The test side reads the screen without blocking; the door side is
    // polled by the platform.
    fcntl(screen[0], F_SETFL, fcntl(screen[0], F_GETFL) | O_NONBLOCK);
    fcntl(keys[1], F_SETFL, fcntl(keys[1], F_GETFL) | O_NONBLOCK);
    // Room for a whole long screen, so a test can write it all before
    // reading any of it back.
    fcntl(screen[1], F_SETPIPE_SZ, 1 << 20);
    c->keys_write = keys[1];
    c->screen_read = screen[0];
    c->door_keys_read = keys[0];
    c->door_screen_write = screen[1];
    console_attach(keys[0], screen[1]);

    pf_set_clock_offset(0);
    char cwd[4096];
    c->saved_cwd = getcwd(cwd, sizeof cwd) ? cwd : "/";
    c->temp_dir = make_temp_dir();
    if (chdir(c->temp_dir.c_str()) != 0) {
        perror("capture_begin: chdir");
        abort();
    }
    reset_door_state();
    fill_session(c->temp_dir);
    locking_works = true;
    // As after the host-session load: the line capture is on from here.
    gw_term.capture_enabled = true;
}

void capture_keys(console_capture* c, const std::string& keys) {
    size_t done = 0;
    while (done < keys.size()) {
        ssize_t n = write(c->keys_write, keys.data() + done, keys.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            perror("capture_keys: write");
            abort();
        }
        done += size_t(n);
    }
}

std::string capture_output(console_capture* c) {
    console_flush();
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = read(c->screen_read, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, size_t(n));
    }
    return out;
}

void capture_end(console_capture* c) {
    console_flush();
    if (!c->saved_cwd.empty() && chdir(c->saved_cwd.c_str()) != 0) perror("capture_end: chdir");
    if (!c->temp_dir.empty()) remove_tree(c->temp_dir);
    c->temp_dir.clear();
    // Leave the console on /dev/null so a later stray write cannot hit a
    // closed or reused descriptor. Opened once for the whole test program.
    static int null_in = open("/dev/null", O_RDONLY);
    static int null_out = open("/dev/null", O_WRONLY);
    console_attach(null_in, null_out);
    close_fd(&c->keys_write);
    close_fd(&c->screen_read);
    close_fd(&c->door_keys_read);
    close_fd(&c->door_screen_write);
}

std::string make_temp_dir() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/gwick-XXXXXX";
    std::string buf = pattern;
    if (!mkdtemp(buf.data())) {
        perror("make_temp_dir: mkdtemp");
        abort();
    }
    return buf;
}

void remove_tree(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}
