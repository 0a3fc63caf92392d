// gwick-host: a small imitation of the BBS host, for trying the door locally
// and for tests. It lays out a BBS directory (game, node, control and data
// directories), starts the door on a node the way a host does (drop file,
// node record, command line) and changes or shows node records and message
// files while doors run. The BBS files are laid out and changed through the
// host library (bbs_host.h), the one the test rig and the stress run use.
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <iterator>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include <limits.h>

#include "bbs_host.h"
#include "nodes/node_records.h"
#include "platform/cp437.h"
#include "startup/game_name.h"
#include "tool_commands.h"

namespace {

const char* const GAME_FILES[] = {"GWICK.CFG", "GWSOURCE.TXT", "GWWELCOM.SCR", "GWICK.HLP"};
const char* const BBS_NAME = "Local Test BBS";
const char* const SYSOP_NAME = "Local Sysop";
// The host's external program list; the door is not the first entry, so a
// node listing that counts from the wrong end shows the wrong program.
const char* const PROGRAMS[] = {"Local Chess Club", "Glimmr Wick"};
constexpr int DOOR_PROGRAM_NUMBER = 2;
constexpr int ACTION_EXTERNAL_PROGRAM = 8;
constexpr int MAX_NODES = 255;
constexpr int NODE_DIR_LIMIT = 127;

// Flags that belong to the caller's session; the other bits are the host's
// own and survive the caller leaving.
constexpr uint16_t SESSION_FLAGS =
    NODE_ANONYMOUS | NODE_INTERRUPT | NODE_USER_MSG | NODE_DO_NOT_DISTURB | NODE_NODE_MSG;

// ---- small helpers --------------------------------------------------------

bool parse_number(const char* text, long low, long high, long* out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno || *end || v < low || v > high) return false;
    *out = v;
    return true;
}

bool read_whole(const std::string& path, std::string* out) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    out->clear();
    char buf[8192];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out->append(buf, size_t(n));
    }
    close(fd);
    return true;
}

bool write_all(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

bool write_whole(const std::string& path, const std::string& data) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) return false;
    bool ok = write_all(fd, data.data(), data.size());
    return close(fd) == 0 && ok;
}

bool is_dir(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string exe_dir() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    buf[n] = 0;
    std::string p(buf);
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? "." : p.substr(0, slash);
}

std::string absolute(const std::string& path) {
    char buf[PATH_MAX];
    if (realpath(path.c_str(), buf)) return buf;
    return path;
}

// ---- NODE.DAB -------------------------------------------------------------

bbs_paths layout(const std::string& dir) {
    return bbs_paths_under(dir);
}

// Opens NODE.DAB and checks that node n has a record (any node for 0).
int open_node_dab(const std::string& dir, int node) {
    std::string path = node_dab_path(layout(dir));
    int fd = node_dab_open(path);
    if (fd < 0) {
        std::fprintf(stderr, "gwick-host: cannot open %s (run gwick-host setup first)\n",
                     path.c_str());
        return -1;
    }
    if (node != 0 && (node < 1 || node > node_dab_count(fd))) {
        std::fprintf(stderr, "gwick-host: node %d does not exist (NODE.DAB has %d nodes)\n", node,
                     node_dab_count(fd));
        node_dab_close(fd);
        return -1;
    }
    return fd;
}

// Changes one record under the lock; the change may refuse (return false),
// and then nothing is written.
bool update_record(int fd, int node, const std::function<bool(node_rec*)>& change) {
    bool changed = false; // the change ran and did not refuse, so only the write can have failed
    if (node_dab_update(fd, node, [&](node_rec* r) { return changed = change(r); })) return true;
    node_rec rec;
    if (changed)
        std::fprintf(stderr, "gwick-host: cannot write node %d's record\n", node);
    else if (!node_dab_read(fd, node, &rec))
        std::fprintf(stderr, "gwick-host: cannot read node %d's record\n", node);
    return false;
}

bool parse_flags(const char* letters, uint16_t* out) {
    uint16_t bits = 0;
    for (const char* p = letters; *p; p++) {
        switch (*p) {
        case 'I':
        case 'i':
            bits |= NODE_INTERRUPT;
            break;
        case 'P':
        case 'p':
            bits |= NODE_DO_NOT_DISTURB;
            break;
        case 'A':
        case 'a':
            bits |= NODE_ANONYMOUS;
            break;
        case 'M':
        case 'm':
            bits |= NODE_NODE_MSG;
            break;
        case 'U':
        case 'u':
            bits |= NODE_USER_MSG;
            break;
        default:
            std::fprintf(stderr, "gwick-host: unknown flag letter '%c' (use I, P, A, M, U)\n", *p);
            return false;
        }
    }
    *out = bits;
    return true;
}

std::string flag_letters(uint16_t flags) {
    std::string s;
    if (flags & NODE_INTERRUPT) s += 'I';
    if (flags & NODE_DO_NOT_DISTURB) s += 'P';
    if (flags & NODE_ANONYMOUS) s += 'A';
    if (flags & NODE_NODE_MSG) s += 'M';
    if (flags & NODE_USER_MSG) s += 'U';
    return s.empty() ? "-" : s;
}

// ---- USER/NAME.DAT --------------------------------------------------------

std::string user_name_of(const std::string& dir, int user) {
    std::string data;
    if (!read_whole(name_dat_path(layout(dir)), &data)) return "";
    return name_dat_name(data, user);
}

// ---- setup ----------------------------------------------------------------

std::string find_data_dir(const std::string& given) {
    if (!given.empty()) return given;
    std::string here = exe_dir();
    const std::string candidates[] = {here + "/../share/glimmr-wick", here + "/../data",
                                      here + "/../../data"};
    for (const std::string& c : candidates)
        if (is_file(c + "/GWICK.CFG")) return c;
    return "";
}

bool copy_game_files(const std::string& game_dir, const std::string& data_dir) {
    bool ok = true;
    for (const char* name : GAME_FILES) {
        std::string target = game_dir + "/" + name;
        if (is_file(target)) continue;
        std::string data;
        if (data_dir.empty() || !read_whole(data_dir + "/" + name, &data)) {
            std::fprintf(stderr, "gwick-host: %s not found; put one into %s\n", name,
                         game_dir.c_str());
            continue;
        }
        if (!write_whole(target, data)) {
            std::fprintf(stderr, "gwick-host: cannot write %s\n", target.c_str());
            ok = false;
        }
    }
    return ok;
}

bool ensure_name_dat(const std::string& path) {
    if (is_file(path)) return true;
    // User 1 is the sysop, as on any BBS; it also gives the door's name-width
    // probe a first record to look at.
    if (write_whole(path, name_dat_record(SYSOP_NAME))) return true;
    std::fprintf(stderr, "gwick-host: cannot create %s\n", path.c_str());
    return false;
}

// NODE.DAB gets free records up to the node count; records that exist stay
// as they are, so a setup run beside running doors changes nothing of theirs.
int cmd_setup(const std::string& dir, int nodes, const std::string& data_from) {
    bbs_paths p = layout(dir);
    std::string failed;
    if (!bbs_make_dirs(p, nodes, &failed)) {
        std::fprintf(stderr, "gwick-host: cannot create %s: %s\n", failed.c_str(),
                     std::strerror(errno));
        return 1;
    }
    bool ok = copy_game_files(p.game_dir, find_data_dir(data_from));
    if (!node_dab_grow(node_dab_path(p), nodes)) {
        std::fprintf(stderr, "gwick-host: cannot write %s\n", node_dab_path(p).c_str());
        ok = false;
    }
    ok = ensure_name_dat(name_dat_path(p)) && ok;
    return ok ? 0 : 1;
}

// ---- play -----------------------------------------------------------------

struct play_options {
    int node = 0;
    std::string name;
    std::string door;
    int security = 10;
    long time_left = 3600;
    bool door32 = false;  // a DOOR32.SYS host: door32.sys instead of XTRN.DAT
    int utf8 = -1;        // the terminal takes UTF-8: 1, CP437: 0, the locale's: -1
    bool classic = false; // a DOOR.SYS, DORINFO#.DEF or CHAIN.TXT host: that file
    classic_drop drop = classic_drop::door_sys;
    // The door keeps its own node list for every drop file but XTRN.DAT.
    bool own_node_list() const { return door32 || classic; }
};

int terminal_rows() {
    struct winsize ws;
    for (int fd : {STDOUT_FILENO, STDIN_FILENO})
        if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row >= 2)
            return ws.ws_row > 255 ? 255 : ws.ws_row;
    return 24;
}

// The drop file. Directories are given relative to the node directory
// ("../CTRL/"), which the door resolves against it; that keeps them short
// whatever the BBS's own path is.
std::string xtrn_dat(const play_options& o, int user, int nodes) {
    drop_file d;
    d.user_name = o.name;
    d.bbs_name = BBS_NAME;
    d.sysop_name = SYSOP_NAME;
    d.ctrl_dir = "../CTRL/";
    d.data_dir = "../DATA/";
    d.node_count = nodes;
    d.node = o.node;
    d.time_left = o.time_left;
    d.screen_rows = terminal_rows();
    d.security_level = o.security;
    d.user_number = user;
    d.programs.assign(std::begin(PROGRAMS), std::end(PROGRAMS));
    return drop_file_text(d);
}

// DOOR32.SYS of a local caller (comm type 0: the door's stdio). The door
// keeps its own node list then, so NODE.DAB is left alone.
std::string door32_sys(const play_options& o, int user) {
    door32_file f;
    f.bbs_name = BBS_NAME;
    f.user_number = user;
    f.real_name = f.alias = o.name;
    f.security_level = o.security;
    f.minutes_left = o.time_left / 60 > 0 ? o.time_left / 60 : 1;
    f.node = o.node;
    return door32_file_text(f);
}

// Without XTRN.DAT beside it the door reads door32.sys.
bool write_door32_sys(const std::string& node_path, const play_options& o, int user) {
    std::string xtrn = node_path + "XTRN.DAT";
    if (unlink(xtrn.c_str()) != 0 && errno != ENOENT) return false;
    return write_whole(node_path + "door32.sys", door32_sys(o, user));
}

// The caller as a DOOR.SYS, DORINFO#.DEF or CHAIN.TXT host describes one.
classic_caller classic_of(const play_options& o, int user) {
    classic_caller c;
    c.alias = c.real_name = o.name;
    c.bbs_name = BBS_NAME;
    c.sysop_name = SYSOP_NAME;
    c.node = o.node;
    c.user_number = user;
    c.security_level = o.security;
    c.seconds_left = o.time_left;
    c.screen_rows = terminal_rows();
    return c;
}

bool write_drop(const std::string& node_path, const play_options& o, int user, int nodes) {
    if (o.classic) return write_classic_drop(node_path, o.drop, classic_of(o, user));
    if (o.door32) return write_door32_sys(node_path, o, user);
    return write_whole(node_path + "XTRN.DAT", xtrn_dat(o, user, nodes));
}

// The door's arguments after the node directory: DOOR.SYS names no BBS, and
// CHAIN.TXT no node.
std::vector<std::string> drop_arguments(const play_options& o) {
    if (!o.classic || o.drop == classic_drop::dorinfo) return {};
    if (o.drop == classic_drop::door_sys) return {"--bbs-name", BBS_NAME};
    return {"--node", std::to_string(o.node)};
}

std::string clean_name(const std::string& raw) {
    size_t b = raw.find_first_not_of(' ');
    size_t e = raw.find_last_not_of(' ');
    std::string name = b == std::string::npos ? "" : raw.substr(b, e - b + 1);
    if (name.size() > size_t(NAME_DAT_WIDTH)) name.resize(NAME_DAT_WIDTH);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    // Bytes from 0x80 on are CP437 letters (cmd_play turns a UTF-8 name
    // into CP437 first); control bytes and DEL make no name.
    for (char c : name)
        if ((c >= 0 && c < 0x20) || c == 0x7F) return "";
    return name;
}

/* A node in use is refused to everybody, its own caller too: a second
   session there would free the node when it ends while the first still
   plays, and a sysop's stale release would then free the live phrase. */
bool claim_node(const std::string& dir, int fd, int node, int user) {
    return update_record(fd, node, [&](node_rec* r) {
        if (r->status != 0) {
            std::string who;
            if (r->user_number) {
                std::string name = user_name_of(dir, r->user_number);
                who = " by " + (name.empty() ? "someone" : name) + " (user " +
                      std::to_string(r->user_number) + ")";
            }
            std::fprintf(stderr,
                         "gwick-host: node %d is in use%s, status %u. Pick another node, or free "
                         "it with: gwick-host node %s %d --status 0 --user 0\n",
                         node, who.c_str(), r->status, dir.c_str(), node);
            return false;
        }
        r->status = NODE_IN_USE;
        r->action = ACTION_EXTERNAL_PROGRAM;
        r->action_arg = DOOR_PROGRAM_NUMBER;
        r->user_number = uint16_t(user);
        r->connection_rate = 0;
        return true;
    });
}

void free_node(int fd, int node) {
    update_record(fd, node, [](node_rec* r) {
        r->status = 0;
        r->action = 0;
        r->action_arg = 0;
        r->user_number = 0;
        r->misc_flags &= uint16_t(~SESSION_FLAGS);
        return true;
    });
}

volatile sig_atomic_t pending_signal = 0;
volatile sig_atomic_t alarm_rang = 0;

void on_signal(int sig) {
    if (sig == SIGALRM)
        alarm_rang = 1;
    else if (sig != SIGINT && sig != SIGQUIT)
        pending_signal = sig;
}

// Ctrl-C and Ctrl-\ from the terminal reach the door directly (it shares our
// process group), so the host only waits on; a hang-up or a termination of the
// host is passed to the door, which then ends its session the normal way.
void catch_signals() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGALRM}) sigaction(sig, &sa, nullptr);
}

int wait_for_door(pid_t pid) {
    bool forwarded = false;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, 0);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r < 0 && errno != EINTR) return -1;
        if (pending_signal && !forwarded) {
            kill(pid, pending_signal);
            forwarded = true;
            alarm(10);
        }
        if (alarm_rang) kill(pid, SIGKILL);
    }
}

pid_t start_door(const std::string& door, const std::string& game_dir,
                 const std::vector<std::string>& args) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    if (chdir(game_dir.c_str()) != 0) {
        std::fprintf(stderr, "gwick-host: cannot enter %s: %s\n", game_dir.c_str(),
                     std::strerror(errno));
        _exit(127);
    }
    std::vector<char*> argv = {const_cast<char*>(door.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(door.c_str(), argv.data());
    std::fprintf(stderr, "gwick-host: cannot run %s: %s\n", door.c_str(), std::strerror(errno));
    _exit(127);
}

int cmd_play(const std::string& dir_arg, play_options o) {
    std::string dir = absolute(dir_arg);
    bool utf8 = o.utf8 < 0 ? pf_locale_is_utf8() : o.utf8 == 1;
    // NAME.DAT and the drop file hold CP437, as every file the door shares
    // does; a name given in UTF-8 is turned into it as the door turns one.
    o.name = clean_name(utf8_to_cp437(o.name));
    if (o.name.empty()) {
        std::fprintf(stderr, "gwick-host: give a name of printable characters with --name\n");
        return 2;
    }
    if (o.door.empty()) o.door = exe_dir() + "/gwick";
    if (access(o.door.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "gwick-host: no door program at %s (build it, or use --door)\n",
                     o.door.c_str());
        return 1;
    }
    std::string node_path = bbs_node_dir(dir, o.node);
    std::string game_dir = layout(dir).game_dir;
    if (!is_dir(node_path) || !is_dir(game_dir)) {
        std::fprintf(stderr, "gwick-host: %s is not set up for node %d (run gwick-host setup)\n",
                     dir.c_str(), o.node);
        return 1;
    }
    int fd = open_node_dab(dir, o.node);
    if (fd < 0) return 1;
    int nodes = node_dab_count(fd);
    int user = name_dat_find_or_add(name_dat_path(layout(dir)), o.name);
    if (o.own_node_list()) {
        node_dab_close(fd);
        fd = -1;
    }
    if (user < 0 || (!o.own_node_list() && !claim_node(dir, fd, o.node, user))) {
        node_dab_close(fd);
        return 1;
    }
    if (!write_drop(node_path, o, user, nodes)) {
        std::fprintf(stderr, "gwick-host: cannot write the drop file in %s\n", node_path.c_str());
        if (fd >= 0) {
            free_node(fd, o.node);
            node_dab_close(fd);
        }
        return 1;
    }
    // The door may only take 127 characters of node directory; from the game
    // directory a relative path always fits.
    std::string arg =
        "N:" +
        (node_path.size() <= size_t(NODE_DIR_LIMIT) ? node_path : bbs_node_dir("..", o.node));

    termios saved;
    bool have_tty = tcgetattr(STDIN_FILENO, &saved) == 0;
    catch_signals();
    std::fflush(nullptr);
    std::vector<std::string> args = {arg};
    for (const std::string& a : drop_arguments(o)) args.push_back(a);
    if (utf8) args.push_back("--utf8");
    pid_t pid = start_door(o.door, game_dir, args);
    int code = pid < 0 ? -1 : wait_for_door(pid);
    // A door killed in raw mode cannot put the terminal back itself.
    if (have_tty) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    if (fd >= 0) {
        free_node(fd, o.node);
        node_dab_close(fd);
    }

    if (code == 1) return 0; // the door's normal ending
    if (code < 0)
        std::fprintf(stderr, "gwick-host: could not run the door: %s\n", std::strerror(errno));
    else if (code == 0)
        std::fprintf(stderr, "gwick-host: the door ended with code 0 (its player file could not "
                             "be opened)\n");
    else if (code > 128)
        std::fprintf(stderr, "gwick-host: the door was ended by signal %d\n", code - 128);
    else
        std::fprintf(stderr, "gwick-host: the door ended with code %d\n", code);
    return 1;
}

// ---- node, nodes, messages ------------------------------------------------

struct node_change {
    long status = -1, user = -1, action = -1, arg = -1;
    uint16_t set = 0, clear = 0;
};

int cmd_node(const std::string& dir, int node, const node_change& c) {
    int fd = open_node_dab(dir, node);
    if (fd < 0) return 1;
    bool ok = update_record(fd, node, [&](node_rec* r) {
        if (c.status >= 0) r->status = uint8_t(c.status);
        if (c.user >= 0) r->user_number = uint16_t(c.user);
        if (c.action >= 0) r->action = uint8_t(c.action);
        if (c.arg >= 0) r->action_arg = uint16_t(c.arg);
        r->misc_flags = uint16_t((r->misc_flags | c.set) & ~c.clear);
        return true;
    });
    node_dab_close(fd);
    return ok ? 0 : 1;
}

int cmd_nodes(const std::string& dir) {
    int fd = open_node_dab(dir, 0);
    if (fd < 0) return 1;
    int count = node_dab_count(fd);
    for (int n = 1; n <= count; n++) {
        node_rec r;
        if (!node_dab_read(fd, n, &r)) break;
        std::string name = r.user_number ? user_name_of(dir, r.user_number) : "";
        std::printf("node %3d: status %3u action %3u arg %5u user %5u%s%s%s errors %u rate %u "
                    "flags %04X %s spare %02X %02X %02X %02X\n",
                    n, r.status, r.action, r.action_arg, r.user_number, name.empty() ? "" : " (",
                    name.c_str(), name.empty() ? "" : ")", r.errors, r.connection_rate,
                    r.misc_flags, flag_letters(r.misc_flags).c_str(), r.spare[0], r.spare[1],
                    r.spare[2], r.spare[3]);
    }
    node_dab_close(fd);
    return 0;
}

int cmd_messages(const std::string& dir, int node) {
    int fd = open_node_dab(dir, node); // a node the BBS does not have is refused, as by node
    if (fd < 0) return 1;
    node_dab_close(fd);
    std::string path = message_file_path(layout(dir), node);
    std::string data;
    if (!read_whole(path, &data)) {
        std::fprintf(stderr, "gwick-host: no message file for node %d (%s)\n", node, path.c_str());
        return 0;
    }
    return write_all(STDOUT_FILENO, data.data(), data.size()) ? 0 : 1;
}

// ---- command line ---------------------------------------------------------

// A command's own exit code, or this when its command line was wrong: the
// command's usage follows what was wrong, and the program ends with 2.
constexpr int BAD_USAGE = -1;
constexpr int EXIT_DONE = 0, EXIT_USAGE = 2;

bool say_bad_usage(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
bool say_bad_usage(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::fputs("gwick-host: ", stderr);
    std::vfprintf(stderr, fmt, args);
    std::fputc('\n', stderr);
    va_end(args);
    return false;
}

// The command's words: DIR, and for some a node number after it.
bool has_words(const command_line& cl, size_t count, const char* command) {
    return cl.words.size() == count || say_bad_usage("wrong arguments for '%s'", command);
}

bool node_word(const command_line& cl, long* node) {
    const std::string& word = cl.words[1];
    return parse_number(word.c_str(), 1, MAX_NODES, node) ||
           say_bad_usage("bad node number %s (1 to %d)", word.c_str(), MAX_NODES);
}

// The option's number when it was given (*out is left alone when it was
// not); false, said, when it is no number from low to high.
bool number_value(const command_line& cl, const char* option, long low, long high, long* out) {
    auto it = cl.values.find(option);
    if (it == cl.values.end()) return true;
    return parse_number(it->second.c_str(), low, high, out) ||
           say_bad_usage("bad value for %s: %s (a number from %ld to %ld)", option,
                         it->second.c_str(), low, high);
}

bool flags_value(const command_line& cl, const char* option, uint16_t* out) {
    auto it = cl.values.find(option);
    return it == cl.values.end() || parse_flags(it->second.c_str(), out);
}

int run_setup(const command_line& cl) {
    long nodes = 0;
    if (!has_words(cl, 1, "setup") || !number_value(cl, "--nodes", 1, MAX_NODES, &nodes))
        return BAD_USAGE;
    if (nodes == 0) {
        say_bad_usage("setup needs --nodes N");
        return BAD_USAGE;
    }
    return cmd_setup(cl.words[0], int(nodes), cl.value("--data"));
}

// Which drop file the host writes, and which kind of terminal this is.
bool drop_and_terminal(const command_line& cl, play_options* o) {
    o->door32 = cl.flags.count("--door32") != 0;
    if (cl.values.count("--drop")) {
        std::string name = cl.value("--drop");
        if (!classic_drop_from_name(name, &o->drop))
            return say_bad_usage("bad value for --drop: %s (door.sys, dorinfo or chain)",
                                 name.c_str());
        o->classic = true;
    }
    if (o->door32 && o->classic) return say_bad_usage("--door32 and --drop name two drop files");
    bool utf8 = cl.flags.count("--utf8") != 0, cp437 = cl.flags.count("--cp437") != 0;
    if (utf8 && cp437) return say_bad_usage("--utf8 and --cp437 name two kinds of terminal");
    if (utf8 || cp437) o->utf8 = utf8 ? 1 : 0;
    return true;
}

int run_play(const command_line& cl) {
    play_options o;
    long node = 0, security = o.security, time_left = o.time_left;
    if (!has_words(cl, 1, "play") || !number_value(cl, "--node", 1, MAX_NODES, &node) ||
        !number_value(cl, "--security", 0, 255, &security) ||
        !number_value(cl, "--time", 0, 0x7FFFFFFF, &time_left) || !drop_and_terminal(cl, &o))
        return BAD_USAGE;
    o.node = int(node);
    o.security = int(security);
    o.time_left = time_left;
    o.name = cl.value("--name");
    o.door = cl.value("--door");
    if (o.node == 0 || o.name.empty()) {
        say_bad_usage("play needs --node N and --name NAME");
        return BAD_USAGE;
    }
    return cmd_play(cl.words[0], o);
}

int run_node(const command_line& cl) {
    long node = 0;
    node_change c;
    if (!has_words(cl, 2, "node") || !node_word(cl, &node) ||
        !number_value(cl, "--status", 0, 255, &c.status) ||
        !number_value(cl, "--user", 0, 65535, &c.user) ||
        !number_value(cl, "--action", 0, 255, &c.action) ||
        !number_value(cl, "--arg", 0, 65535, &c.arg) || !flags_value(cl, "--set", &c.set) ||
        !flags_value(cl, "--clear", &c.clear))
        return BAD_USAGE;
    return cmd_node(cl.words[0], int(node), c);
}

int run_nodes(const command_line& cl) {
    return has_words(cl, 1, "nodes") ? cmd_nodes(cl.words[0]) : BAD_USAGE;
}

int run_messages(const command_line& cl) {
    long node = 0;
    if (!has_words(cl, 2, "messages") || !node_word(cl, &node)) return BAD_USAGE;
    return cmd_messages(cl.words[0], int(node));
}

// The commands, each with its words and options as the usage shows them.
const tool_command COMMANDS[] = {
    {"setup", "DIR --nodes N [--data PATH]",
     "Lay out a BBS under DIR (kept and reused when it exists): DIR/GAME (copies of the game "
     "files when missing, from PATH or the installed data), DIR/NODE1..N, DIR/CTRL/NODE.DAB (N "
     "free nodes), DIR/DATA/USER/NAME.DAT (user 1 is the sysop) and DIR/DATA/MSGS/.",
     "--nodes --data", "", run_setup},
    {"play",
     "DIR --node N --name NAME [--door PATH] [--security S] [--time SECONDS] [--door32 | --drop "
     "door.sys|dorinfo|chain] [--utf8 | --cp437]",
     "Log NAME on at node N (a new user is added to NAME.DAT), mark the node in use, write "
     "DIR/NODEN/XTRN.DAT and run the door in this terminal from DIR/GAME. The node is freed when "
     "the door ends; a node already in use is refused, to its own caller too.\n"
     "--door32: as a DOOR32.SYS host instead: DIR/NODEN/door32.sys (and no XTRN.DAT); the door "
     "keeps its own node list in DIR/GAME.\n"
     "--drop: likewise with DIR/NODEN/door.sys, dorinfoN.def (the node in its name) or chain.txt "
     "(the node given with --node N).\n"
     "--utf8 / --cp437: the kind of terminal this is; without either, UTF-8 when the locale's "
     "character set is (the door is then started with --utf8). A NAME in UTF-8 is stored in "
     "CP437.\n"
     "Defaults: the gwick next to this program, security 10, 3600 s.",
     "--node --name --door --security --time --drop", "--door32 --utf8 --cp437", run_play},
    {"node", "DIR N [--status S] [--user U] [--action A] [--arg X] [--set FLAGS] [--clear FLAGS]",
     "Change node N's record in NODE.DAB, keeping the other fields. FLAGS are letters: I "
     "interrupt, P do not disturb, A anonymous, M node message waiting, U user message waiting.\n"
     "Example: gwick-host node DIR 1 --set I (ends node 1's game)",
     "--status --user --action --arg --set --clear", "", run_node},
    {"nodes", "DIR", "Print every node record.", "", "", run_nodes},
    {"messages", "DIR N", "Print node N's message file (DIR/DATA/MSGS/N00N.MSG) as it is.", "", "",
     run_messages},
};

const tool_command* find_command(const std::string& name) {
    for (const tool_command& c : COMMANDS)
        if (name == c.name) return &c;
    return nullptr;
}

void usage(FILE* to) {
    std::fputs("usage: gwick-host COMMAND DIR ...\n"
               "       gwick-host --help [COMMAND] | --version\n"
               "\n"
               "A stand-in for the BBS host, for trying Glimmr Wick locally.\n",
               to);
    for (const tool_command& c : COMMANDS) {
        std::fputc('\n', to);
        print_command(to, "  gwick-host ", c);
    }
    std::fputs("\nExit status: 0 done, 1 the command failed or the door did not end normally,\n"
               "2 a wrong command line.\n",
               to);
}

void usage_of(FILE* to, const tool_command& c) {
    std::fputs("usage:\n", to);
    print_command(to, "  gwick-host ", c);
}

bool unknown_command(const std::string& name) {
    return say_bad_usage("unknown command '%s' (see gwick-host --help)", name.c_str());
}

// --help alone, or --help COMMAND for that command's usage.
int help(const std::vector<std::string>& args) {
    if (args.size() == 1) {
        usage(stdout);
        return EXIT_DONE;
    }
    const tool_command* c = args.size() == 2 ? find_command(args[1]) : nullptr;
    if (c == nullptr) {
        if (args.size() == 2) {
            unknown_command(args[1]);
            return EXIT_USAGE;
        }
        say_bad_usage("--help takes one command at most");
        return EXIT_USAGE;
    }
    usage_of(stdout, *c);
    return EXIT_DONE;
}

int run(const std::vector<std::string>& args) {
    if (args.empty()) {
        usage(stderr);
        return EXIT_USAGE;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") return help(args);
    if (args[0] == "--version") {
        if (args.size() > 1) {
            say_bad_usage("--version takes nothing more");
            return EXIT_USAGE;
        }
        std::printf("gwick-host (%s) %s\n", GAME_NAME, GAME_VERSION);
        return EXIT_DONE;
    }
    const tool_command* c = find_command(args[0]);
    if (c == nullptr) {
        unknown_command(args[0]);
        return EXIT_USAGE;
    }
    command_line cl;
    std::string why;
    std::vector<std::string> rest(args.begin() + 1, args.end());
    int code = BAD_USAGE;
    if (parse_command_line(rest, c->valued, c->alone, &cl, &why))
        code = c->run(cl);
    else
        say_bad_usage("%s", why.c_str());
    if (code != BAD_USAGE) return code;
    usage_of(stderr, *c);
    return EXIT_USAGE;
}

} // namespace

int main(int argc, char** argv) {
    return run(std::vector<std::string>(argv + 1, argv + argc));
}
