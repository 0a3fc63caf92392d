// The host imitation for end-to-end tests: a BBS laid out in a temporary
// directory, the real gwick started on a node under a pseudo-terminal, and
// the host's side of NODE.DAB, USER/NAME.DAT and the clock.
#include "host_rig.h"

#include "bbs_host.h"
#include "file_bytes.h"
#include "startup/entry.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const char* const default_users[] = {"Test Caller", "Second Caller", "Third Caller",
                                     "Fourth Caller"};

bbs_paths paths_of(const bbs& b) {
    return {b.root, b.game_dir, b.ctrl_dir, b.data_dir};
}

// One change of a node's record through the host's library, under the lock;
// a node past the end of NODE.DAB starts from a free record.
bool change_node(const bbs& b, int node, const std::function<bool(node_rec*)>& change) {
    int fd = node_dab_open(node_dab_path(paths_of(b)));
    if (fd < 0) return false;
    bool ok = node_dab_update(fd, node, change, true);
    node_dab_close(fd);
    return ok;
}

void record_exit(door* d, int status) {
    if (WIFEXITED(status))
        d->exit_code = WEXITSTATUS(status);
    else
        d->exit_code = -2;
}

// Reaps the door if it has ended; true when it has.
bool door_ended(door* d) {
    if (d->exit_code != -1) return true;
    if (d->pid <= 0) return true;
    int status = 0;
    if (waitpid(d->pid, &status, WNOHANG) == d->pid) {
        record_exit(d, status);
        return true;
    }
    return false;
}

// One poll and read of the terminal; false once the terminal gives no more.
bool read_some(door* d, int timeout_ms) {
    if (d->master_fd < 0) return false;
    struct pollfd p = {d->master_fd, POLLIN, 0};
    int r = poll(&p, 1, timeout_ms);
    if (r <= 0) return r == 0;
    char buf[4096];
    ssize_t n = read(d->master_fd, buf, sizeof buf);
    if (n > 0) {
        d->output.append(buf, static_cast<size_t>(n));
        return true;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    return false; // EIO: the door has closed its side
}

int ms_since(std::chrono::steady_clock::time_point start) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count());
}

// The door's argument vector, the program's path first.
std::vector<char*> door_argv(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(GWICK_BINARY));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// What the door's environment changes from ours: "NAME=value" sets, a bare
// "NAME" removes.
std::vector<std::string> door_env_changes(const bbs& b, const std::vector<std::string>& extra_env) {
    std::vector<std::string> changes = {"SBBSNODE", "GWICK_CLOCK_FILE=" + b.clock_file};
    changes.insert(changes.end(), extra_env.begin(), extra_env.end());
    return changes;
}

void child_setup(const bbs& b, const std::vector<std::string>& extra_env) {
    if (chdir(b.game_dir.c_str()) != 0) _exit(126);
    for (const std::string& e : door_env_changes(b, extra_env)) {
        size_t eq = e.find('=');
        if (eq == std::string::npos)
            unsetenv(e.c_str());
        else
            setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
}

// Our environment with the door's changes made, for a new program.
std::vector<std::string> door_environment(const bbs& b, const std::vector<std::string>& extra_env) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    for (const std::string& change : door_env_changes(b, extra_env)) {
        std::string name = change.substr(0, change.find('='));
        std::erase_if(env, [&](const std::string& v) { return v.rfind(name + "=", 0) == 0; });
        if (change.size() > name.size()) env.push_back(change);
    }
    return env;
}

// The node's drop file written, and the door's arguments.
std::vector<std::string> prepare_launch(const bbs& b, int node, const caller_info& c,
                                        const std::vector<std::string>* args_override) {
    write_xtrn(b, node, c);
    std::vector<std::string> args = {"N:" + node_dir(b, node)};
    if (args_override && !args_override->empty()) args = *args_override;
    return args;
}

struct winsize door_window() {
    struct winsize ws = {};
    ws.ws_row = 24;
    ws.ws_col = 80;
    return ws;
}

// The door under a new pseudo-terminal; the child does what run says.
bool launch_door(door* d, const bbs& host, int node, const caller_info& c,
                 const std::vector<std::string>* args_override,
                 const std::function<void(const bbs&, const std::vector<std::string>&)>& run) {
    bbs b = bbs_seen_from(host, node);
    std::vector<std::string> args = prepare_launch(b, node, c, args_override);

    *d = door{};
    struct winsize ws = door_window();
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0) {
        perror("start_door: forkpty");
        return false;
    }
    if (pid == 0) {
        run(b, args);
        _exit(127);
    }
    // Doors started later must not inherit this terminal: a copy held open
    // by another door would keep this one from ever seeing its hang-up.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    d->pid = pid;
    d->master_fd = master;
    return true;
}

/* The real program under a new pseudo-terminal, started without a copy of
   this process: a fork copies every page table of a rig that drives
   hundreds of doors, and then every page it writes faults once more, which
   at a busy board cost the driver more time than anything else it does.
   The child starts a session of its own and opens the terminal as its first
   file, which makes it the controlling terminal, as forkpty does. Both our
   ends are closed on exec, so no later door inherits them (a copy held open
   by another door would keep this one from ever seeing its hang-up). */
bool spawn_door(door* d, const bbs& host, int node, const caller_info& c,
                const std::vector<std::string>* args_override,
                const std::vector<std::string>& extra_env) {
    bbs b = bbs_seen_from(host, node);
    std::vector<std::string> args = prepare_launch(b, node, c, args_override);
    std::vector<std::string> env = door_environment(b, extra_env);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    *d = door{};
    struct winsize ws = door_window();
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) {
        perror("start_door: openpty");
        return false;
    }
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    char slave_name[64] = {};
    if (ptsname_r(master, slave_name, sizeof slave_name) != 0) {
        perror("start_door: ptsname_r");
        close(master);
        close(slave);
        return false;
    }

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_t acts;
    posix_spawn_file_actions_init(&acts);
    posix_spawn_file_actions_addchdir_np(&acts, b.game_dir.c_str());
    posix_spawn_file_actions_addopen(&acts, 0, slave_name, O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&acts, 0, 1);
    posix_spawn_file_actions_adddup2(&acts, 0, 2);
    std::vector<char*> argv = door_argv(args);
    pid_t pid = -1;
    int err = posix_spawn(&pid, GWICK_BINARY, &acts, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&acts);
    posix_spawnattr_destroy(&attr);
    close(slave);
    if (err != 0) {
        std::fprintf(stderr, "start_door: cannot start %s: %s\n", GWICK_BINARY, strerror(err));
        close(master);
        return false;
    }
    d->pid = pid;
    d->master_fd = master;
    return true;
}

} // namespace

bbs make_bbs(int node_count, const std::string& copy_game_files_from, const std::string& parent) {
    bbs b;
    std::string templ = parent + "/gwbbsXXXXXX";
    if (!mkdtemp(templ.data())) {
        perror("make_bbs: mkdtemp");
        abort();
    }
    bbs_paths p = bbs_paths_under(templ);
    b.root = p.root;
    b.game_dir = p.game_dir;
    b.ctrl_dir = p.ctrl_dir;
    b.data_dir = p.data_dir;
    b.node_count = node_count;
    b.clock_file = bbs_clock_file(b.root);
    std::string failed;
    if (!bbs_make_dirs(p, node_count, &failed) || !node_dab_grow(node_dab_path(p), node_count)) {
        std::fprintf(stderr, "make_bbs: cannot lay out %s (%s)\n", b.root.c_str(), failed.c_str());
        abort();
    }
    std::string names;
    for (const char* name : default_users) names += name_dat_record(name);
    write_file(name_dat_path(p), names);
    fs::create_directories(fs::path(b.clock_file).parent_path());
    write_file(b.clock_file, "0\n");

    if (!copy_game_files_from.empty()) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(copy_game_files_from, ec))
            if (entry.is_regular_file())
                fs::copy_file(entry.path(), b.game_dir + "/" + entry.path().filename().string(),
                              fs::copy_options::overwrite_existing, ec);
    }
    return b;
}

void remove_bbs(const bbs& b) {
    // Never anything but a tree make_bbs made.
    if (fs::path(b.root).filename().string().rfind("gwbbs", 0) != 0) return;
    std::error_code ec;
    fs::remove_all(b.root, ec);
}

bool set_bbs_mirror(bbs* b, const std::string& mirror_parent) {
    std::string root = mirror_parent + "/" + fs::path(b->root).filename().string();
    // The clock file is the tree's own: the mirror shows it only when it is
    // the same directory.
    if (read_file(bbs_clock_file(root)) != read_file(b->clock_file) || !path_exists(root + "/GAME"))
        return false;
    b->mirror_root = root;
    return true;
}

bbs bbs_seen_from(const bbs& b, int node) {
    if (b.mirror_root.empty() || node % 2 != 0) return b;
    bbs seen = b;
    auto moved = [&](const std::string& path) {
        return b.mirror_root + path.substr(b.root.size());
    };
    seen.game_dir = moved(b.game_dir);
    seen.ctrl_dir = moved(b.ctrl_dir);
    seen.data_dir = moved(b.data_dir);
    seen.root = b.mirror_root;
    seen.mirror_root.clear();
    return seen;
}

std::string node_dir(const bbs& b, int node) {
    return bbs_node_dir(b.root, node);
}

std::string xtrn_text(const bbs& b, int node, const caller_info& c) {
    drop_file d;
    d.user_name = c.name;
    d.bbs_name = c.bbs_name;
    d.sysop_name = c.sysop_name;
    d.ctrl_dir = b.ctrl_dir;
    d.data_dir = b.data_dir;
    d.node_count = b.node_count;
    d.node = node;
    d.time_left = c.time_left;
    d.terminal = c.terminal;
    d.screen_rows = c.screen_rows;
    d.security_level = c.security_level;
    d.user_number = c.user_number;
    d.programs = c.programs;
    return drop_file_text(d);
}

void write_xtrn(const bbs& b, int node, const caller_info& c) {
    std::error_code ec;
    fs::create_directories(node_dir(b, node), ec);
    write_file(node_dir(b, node) + "XTRN.DAT", xtrn_text(b, node, c));
}

void set_user_name(const bbs& b, int user, const std::string& name) {
    if (!name_dat_set(name_dat_path(paths_of(b)), user, name))
        std::fprintf(stderr, "set_user_name: cannot write user %d\n", user);
}

node_rec get_node(const bbs& b, int node) {
    node_rec rec{};
    int fd = node_dab_open(node_dab_path(paths_of(b)));
    if (fd >= 0 && !node_dab_read(fd, node, &rec)) rec = node_rec{};
    node_dab_close(fd);
    return rec;
}

void set_node(const bbs& b, int node, const node_rec& rec) {
    int fd = node_dab_open(node_dab_path(paths_of(b)));
    if (fd < 0 || !node_dab_write(fd, node, rec))
        std::fprintf(stderr, "set_node: cannot write node %d\n", node);
    node_dab_close(fd);
}

void update_node(const bbs& b, int node, const std::function<void(node_rec*)>& change) {
    change_node(b, node, [&](node_rec* r) {
        change(r);
        return true;
    });
}

void mark_node_in_use(const bbs& b, int node, int user, int action) {
    update_node(b, node, [&](node_rec* r) {
        r->status = NODE_IN_USE;
        r->user_number = static_cast<uint16_t>(user);
        r->action = static_cast<uint8_t>(action);
    });
}

void set_node_flags(const bbs& b, int node, uint16_t set_bits, uint16_t clear_bits) {
    update_node(b, node, [&](node_rec* r) {
        r->misc_flags = static_cast<uint16_t>((r->misc_flags | set_bits) & ~clear_bits);
    });
}

std::string bbs_clock_file(const std::string& root) {
    return root + "/CLOCK/NOW";
}

void set_bbs_clock(const bbs& b, int64_t offset_seconds) {
    // Written aside and renamed, so a door never reads half a number.
    std::string tmp = b.clock_file + ".new";
    write_file(tmp, std::to_string(offset_seconds) + "\n");
    rename(tmp.c_str(), b.clock_file.c_str());
}

std::string read_file(const std::string& path) {
    return read_bytes(path);
}

void write_file(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

bool path_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool start_door(door* d, const bbs& host, int node, const caller_info& c,
                const std::vector<std::string>* args_override,
                const std::vector<std::string>& extra_env) {
    return spawn_door(d, host, node, c, args_override, extra_env);
}

bool start_door_in_process(door* d, const bbs& host, int node, const caller_info& c,
                           const std::function<void()>& prepare,
                           const std::function<void()>& finish) {
    return launch_door(d, host, node, c, nullptr,
                       [&](const bbs& b, const std::vector<std::string>& args) {
                           child_setup(b, {});
                           prepare();
                           std::vector<char*> argv = door_argv(args);
                           int code = gwick_main(int(argv.size()) - 1, argv.data());
                           if (finish) finish();
                           _exit(code);
                       });
}

void door_send(door* d, const std::string& keys) {
    if (d->master_fd < 0) return;
    size_t done = 0;
    while (done < keys.size()) {
        ssize_t n = write(d->master_fd, keys.data() + done, keys.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

bool door_expect(door* d, const std::string& text, int timeout_ms) {
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        size_t at = d->output.find(text, d->mark);
        if (at != std::string::npos) {
            d->mark = at + text.size();
            return true;
        }
        int left = timeout_ms - ms_since(start);
        if (left <= 0) return false;
        if (!read_some(d, std::min(left, 50))) {
            // The terminal is closed: nothing more will arrive.
            door_ended(d);
            return false;
        }
    }
}

void door_drain(door* d, int timeout_ms) {
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        int left = timeout_ms - ms_since(start);
        if (left <= 0) return;
        if (!read_some(d, left)) {
            door_ended(d);
            return;
        }
    }
}

bool door_read_more(door* d, int timeout_ms) {
    if (read_some(d, timeout_ms)) return true;
    door_ended(d);
    return false;
}

std::string door_take(door* d) {
    std::string rest = d->output.substr(std::min(d->mark, d->output.size()));
    d->mark = d->output.size();
    return rest;
}

void door_hangup(door* d) {
    if (d->master_fd >= 0) close(d->master_fd);
    d->master_fd = -1;
}

void door_signal(door* d, int sig) {
    if (d->pid > 0 && d->exit_code == -1) kill(d->pid, sig);
}

int door_wait_exit(door* d, int timeout_ms) {
    auto start = std::chrono::steady_clock::now();
    while (!door_ended(d)) {
        int left = timeout_ms - ms_since(start);
        if (left <= 0) return -1;
        // Keep reading, so a door with much to say never blocks on a full
        // terminal while we wait for it.
        if (!read_some(d, std::min(left, 20)))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    door_drain(d, 50); // what it wrote just before it ended
    return d->exit_code;
}

void door_cleanup(door* d) {
    if (d->pid > 0 && d->exit_code == -1) {
        kill(d->pid, SIGKILL);
        int status = 0;
        if (waitpid(d->pid, &status, 0) == d->pid) record_exit(d, status);
    }
    door_hangup(d);
}

long door_cpu_ticks(const door& d) {
    if (d.pid <= 0) return -1;
    std::string stat = read_file("/proc/" + std::to_string(d.pid) + "/stat");
    size_t paren = stat.rfind(')');
    if (paren == std::string::npos) return -1;
    // After the name: the state and ten numbers, then utime and stime (the
    // 14th and 15th fields of the line).
    unsigned long utime = 0, stime = 0;
    if (std::sscanf(stat.c_str() + paren + 1,
                    " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
        return -1;
    return long(utime + stime);
}

double door_cpu_seconds(long ticks) {
    return double(ticks) / double(sysconf(_SC_CLK_TCK));
}
