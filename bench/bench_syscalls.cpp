// What the real door asks of the system, counted by strace: lock calls for a
// short session, system calls for a draw and for an echoed key, wake-ups
// while a caller sits idle at the menu and at a guess, and start-up to the
// menu against a program that only replays the same bytes. On a network file
// system every lock and every uncached read is a round trip to the server,
// and idle doors are the common case, so these are the figures that decide
// how many nodes a BBS can share one game directory with.
//
//   bench_syscalls [--strace PATH] [--show] [--boards] [--nodes N] [--keep]
//   (--keep: the BBS and traces stay; --show: each call counted on the
//   boards' paths, on stderr, to see where a figure comes from; --boards:
//   the boards' table alone; --nodes N: one board of N nodes only)
//   bench_syscalls --replay FILE   (the stand-in that start-up is timed against)
//
// Each figure is printed beside its goal. Exit status 0 when every figure
// could be measured (met or not), 1 when the door or strace could not run.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <system_error>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "game/phrase_table.h"
#include "game/sentences.h"
#include "game_board.h"
#include "host_rig.h"

namespace {

const std::string SAMPLE_DATA = std::string(GWICK_SOURCE_DIR) + "/data";
const char* const MENU_PROMPT = "Your Choice > ";
const char* const GUESS_PROMPT = "Enter your guess: ";
const char* const PAUSE = "[Press any key]";

// Where the traces and the replayed bytes go: a directory of their own, away
// from the BBS, whose clock file's directory the door watches: a trace
// written there would wake the door for every line strace writes.
std::string g_work_dir;

double wall_now() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void sleep_s(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// Starts argv (argv[0] a path) under a pseudo-terminal of 80x24 in the game
// directory with the BBS's clock file, as the rig starts the door, after
// writing the caller's XTRN.DAT for node 1.
bool start_program(door* d, const bbs& b, const std::vector<std::string>& argv) {
    write_xtrn(b, 1, caller_info{});
    *d = door{};
    struct winsize ws = {};
    ws.ws_row = 24;
    ws.ws_col = 80;
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0) return false;
    if (pid == 0) {
        if (chdir(b.game_dir.c_str()) != 0) _exit(126);
        unsetenv("SBBSNODE");
        setenv("GWICK_CLOCK_FILE", b.clock_file.c_str(), 1);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    d->pid = pid;
    d->master_fd = master;
    return true;
}

std::vector<std::string> door_argv(const bbs& b) {
    return {GWICK_BINARY, "N:" + node_dir(b, 1)};
}

std::vector<std::string> traced_argv(const std::string& strace, const std::string& out,
                                     const bbs& b) {
    std::vector<std::string> argv = {strace, "-f", "-y", "-ttt", "-o", out, "--"};
    for (const std::string& a : door_argv(b)) argv.push_back(a);
    return argv;
}

// Ends whatever still runs under the terminal: the traced door first (a
// killed strace would leave it running on its own), then the program itself.
void end_program(door* d) {
    if (d->pid > 0 && d->exit_code == -1) {
        std::ifstream children("/proc/" + std::to_string(d->pid) + "/task/" +
                               std::to_string(d->pid) + "/children");
        pid_t child = 0;
        while (children >> child) kill(child, SIGKILL);
    }
    door_cleanup(d);
}

// A letter that the phrase being played does not hold, so the guess is
// wrong; read from the phrase table, whose slot the door has just marked.
char wrong_letter(const bbs& b) {
    std::string table = read_file(b.game_dir + "/" + PHRASE_TABLE_FILE);
    for (size_t at = PHRASE_HEADER_SIZE; at + PHRASE_RECORD_SIZE <= table.size();
         at += PHRASE_RECORD_SIZE) {
        phrase_rec rec = decode_phrase_rec(reinterpret_cast<const uint8_t*>(table.data() + at));
        if (rec.being_played == 0) continue;
        for (char c = 'Z'; c >= 'A'; --c)
            if (!std::strchr(rec.phrase_text, c) && !std::strchr(rec.phrase_text, c + 32)) return c;
    }
    return 0;
}

// At a guess prompt: a wrong letter, the two-second pause, no replay.
bool guess_wrong_and_decline(door* d, const bbs& b) {
    char letter = wrong_letter(b);
    if (letter == 0) return false;
    door_send(d, std::string(1, letter));
    if (!reach(d, "incorrect guess")) return false;
    if (!reach(d, "Replay same phrase")) return false;
    door_send(d, "n");
    return reach(d, MENU_PROMPT);
}

bool quit(door* d) {
    door_send(d, "Q");
    return door_wait_exit(d, 10000) >= 0;
}

// One system call of a trace: when it was entered, its name, and the rest
// of the line (arguments and result).
struct traced_call {
    double at = 0;
    std::string name;
    std::string rest;
};

std::vector<traced_call> read_trace(const std::string& path) {
    std::vector<traced_call> calls;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string first, second;
        fields >> first;
        // With -f the line starts with the process id.
        if (first.find('.') == std::string::npos) fields >> first;
        std::getline(fields, second);
        size_t start = second.find_first_not_of(' ');
        if (start == std::string::npos) continue;
        second = second.substr(start);
        size_t paren = second.find('(');
        if (paren == std::string::npos || second.compare(0, 3, "---") == 0 ||
            second.compare(0, 3, "+++") == 0)
            continue;
        traced_call c;
        c.at = std::atof(first.c_str());
        c.name = second.substr(0, paren);
        c.rest = second.substr(paren + 1);
        calls.push_back(c);
    }
    return calls;
}

bool is_lock_call(const traced_call& c) {
    return c.name == "fcntl" && c.rest.find("LK") != std::string::npos &&
           (c.rest.find("F_OFD_SETLK") != std::string::npos ||
            c.rest.find("F_OFD_GETLK") != std::string::npos ||
            c.rest.find("F_SETLK") != std::string::npos ||
            c.rest.find("F_GETLK") != std::string::npos);
}

bool is_write_call(const traced_call& c) {
    return c.name == "write" || c.name == "pwrite64" || c.name == "writev";
}

// A call that sleeps until something happens: each return is one wake-up.
// A read of the terminal counts too, since nothing else reads it while the
// caller types nothing.
bool is_wait_call(const traced_call& c) {
    static const char* const waits[] = {"poll",        "ppoll",        "epoll_wait",
                                        "epoll_pwait", "epoll_pwait2", "select",
                                        "pselect6",    "nanosleep",    "clock_nanosleep"};
    for (const char* w : waits)
        if (c.name == w) return true;
    return c.name == "read" && c.rest.compare(0, 2, "0<") == 0;
}

/* What the door does on its own clock, keys or no keys: the wait that runs
   out and the once-a-second look at its node record that follows, and the
   test clock's own calls. Taken out
   of the typing by name, not by the rate seen while idle, so that the calls
   per key are counted, not estimated: an estimate off by a call in two
   hundred keys would read 3.00 and fail a goal of 3. */
bool is_periodic_call(const traced_call& c) {
    if (c.name == "pread64" && c.rest.find("NODE.DAB>") != std::string::npos) return true;
    // A call on the test clock's watch of the rig's clock file (its handle
    // first), which a door on a real BBS does not have.
    if (c.rest.find("<anon_inode:inotify>") <= 4) return true;
    return is_wait_call(c) && c.rest.find("= 0 (Timeout)") != std::string::npos;
}

struct window {
    double from = 0, to = 0;
};

template <typename Pred> long count_in(const std::vector<traced_call>& calls, window w, Pred pred) {
    long n = 0;
    for (const traced_call& c : calls)
        if (c.at >= w.from && c.at < w.to && pred(c)) ++n;
    return n;
}

long count_all(const std::vector<traced_call>& calls, window w) {
    return count_in(calls, w, [](const traced_call&) { return true; });
}

// The file of a call's first argument as strace -y shows it: "3</x/GWICK.CFG>".
std::string file_of(const traced_call& c) {
    size_t open = c.rest.find('<');
    size_t close = c.rest.find('>', open);
    if (open == std::string::npos || close == std::string::npos || open > 4) return "?";
    std::string path = c.rest.substr(open + 1, close - open - 1);
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct figures {
    long session_locks = -1, session_calls = -1;
    std::map<std::string, long> locks_by_file;
    double draw_calls = -1, full_draw_calls = -1;
    long full_draw_window_calls = -1, full_draw_window_writes = -1;
    long draw_window_calls = -1, draw_window_writes = -1, number_window_calls = -1,
         number_window_writes = -1;
    double menu_wakeups_per_s = -1, guess_wakeups_per_s = -1;
    double key_calls = -1;
    double startup_ratio = -1, startup_door_ms = -1, startup_replay_ms = -1;
    double menu_switches_per_s = -1;
};

void fail(const char* what, const door& d) {
    std::fprintf(stderr, "bench_syscalls: %s\n--- the door showed:\n%s\n", what,
                 d.output.substr(d.output.size() > 2000 ? d.output.size() - 2000 : 0).c_str());
}

// The warm-up: a first session on the fresh BBS builds the sentence index and
// the caller's record, so the measured sessions are those of a returning
// caller on a running board.
bool warm_up(const bbs& b) {
    door d;
    bool ok = start_program(&d, b, door_argv(b)) && reach(&d, MENU_PROMPT);
    if (ok) {
        door_send(&d, "N");
        ok = reach(&d, GUESS_PROMPT) && guess_wrong_and_decline(&d, b) && quit(&d);
    }
    if (!ok) fail("the warm-up session did not get through", d);
    end_program(&d);
    return ok;
}

// A traced session of start-up, one draw (the N key), one wrong guess and
// quit: its calls, and the window from the N key to the first guess prompt.
bool draw_session(const bbs& b, const std::string& strace, const std::string& name,
                  std::vector<traced_call>* calls, window* draw) {
    std::string out = g_work_dir + "/" + name + ".trace";
    door d;
    bool ok = start_program(&d, b, traced_argv(strace, out, b)) && reach(&d, MENU_PROMPT);
    if (ok) {
        door_take(&d);
        draw->from = wall_now();
        door_send(&d, "N");
        ok = reach(&d, GUESS_PROMPT);
        draw->to = wall_now();
    }
    ok = ok && guess_wrong_and_decline(&d, b) && quit(&d);
    if (!ok) fail(("the " + name + " session did not get through").c_str(), d);
    end_program(&d);
    if (ok) *calls = read_trace(out);
    return ok;
}

// The short session: the lock calls of all of it, and its draw.
bool short_session(const bbs& b, const std::string& strace, figures* f) {
    std::vector<traced_call> calls;
    window draw;
    if (!draw_session(b, strace, "short", &calls, &draw)) return false;
    window all = {0, 1e300};
    f->session_calls = count_all(calls, all);
    f->session_locks = count_in(calls, all, is_lock_call);
    for (const traced_call& c : calls)
        if (is_lock_call(c)) f->locks_by_file[file_of(c)]++;
    f->draw_window_calls = count_all(calls, draw);
    f->draw_window_writes = count_in(calls, draw, is_write_call);
    return true;
}

// Marks every sentence of the index in use but one in fifty, as on a board
// whose sentence file is nearly used up: random probes mostly miss.
void mark_index_nearly_full(const bbs& b) {
    std::string path = b.game_dir + "/" + INDEX_FILE;
    std::string index = read_file(path);
    int n = 0;
    for (size_t at = INDEX_HEADER_SIZE; at + INDEX_RECORD_SIZE <= index.size();
         at += INDEX_RECORD_SIZE, ++n) {
        uint8_t* bytes = reinterpret_cast<uint8_t*>(&index[at]);
        sentence_index_rec rec = decode_index_rec(bytes);
        if (n % 50 != 0) rec.in_use = -1;
        encode_index_rec(rec, bytes);
    }
    write_file(path, index);
}

// The same session on a nearly used-up index.
bool full_index_session(const bbs& b, const std::string& strace, figures* f) {
    mark_index_nearly_full(b);
    std::vector<traced_call> calls;
    window draw;
    if (!draw_session(b, strace, "full-index", &calls, &draw)) return false;
    f->full_draw_window_calls = count_all(calls, draw);
    f->full_draw_window_writes = count_in(calls, draw, is_write_call);
    return true;
}

// Wake-ups per second in a window where nothing but the door's own clock
// can wake it.
double wakeups_per_s(const std::vector<traced_call>& calls, window w) {
    return double(count_in(calls, w, is_wait_call)) / (w.to - w.from);
}

// Playing an existing phrase by its number (the same road as the draw, less
// the draw itself), idling at its guess with the countdown running, idling
// at the menu, then typing: a digit and its backspace, over and over.
bool idle_session(const bbs& b, const std::string& strace, figures* f) {
    const double guess_idle = 10, menu_idle = 20;
    const int key_pairs = 100;
    std::string out = g_work_dir + "/idle.trace";
    door d;
    bool ok = start_program(&d, b, traced_argv(strace, out, b)) && reach(&d, MENU_PROMPT);
    window number, at_guess, at_menu, typing;
    if (ok) {
        door_send(&d, "1");
        ok = door_expect(&d, "1", 3000);
        door_take(&d);
        number.from = wall_now();
        door_send(&d, "\r");
        ok = ok && reach(&d, GUESS_PROMPT);
        number.to = wall_now();
    }
    if (ok) {
        // The first second of the countdown is already on screen.
        at_guess.from = wall_now() + 0.5;
        sleep_s(guess_idle + 0.5);
        at_guess.to = wall_now();
        ok = guess_wrong_and_decline(&d, b);
    }
    if (ok) {
        // Past whatever the menu does when it is first shown.
        sleep_s(2);
        at_menu.from = wall_now();
        sleep_s(menu_idle);
        at_menu.to = wall_now();
        door_take(&d);
        typing.from = wall_now();
        for (int i = 0; ok && i < key_pairs; ++i) {
            door_send(&d, "1");
            ok = door_expect(&d, "1", 3000);
            door_send(&d, "\b");
            ok = ok && door_expect(&d, "\b \b", 3000);
        }
        sleep_s(0.05);
        typing.to = wall_now();
    }
    ok = ok && quit(&d);
    if (!ok) fail("the idle session did not get through", d);
    end_program(&d);
    if (!ok) return false;
    std::vector<traced_call> calls = read_trace(out);
    f->number_window_calls = count_all(calls, number);
    f->number_window_writes = count_in(calls, number, is_write_call);
    long baseline = f->number_window_calls - f->number_window_writes;
    f->draw_calls = double(f->draw_window_calls - f->draw_window_writes - baseline);
    f->guess_wakeups_per_s = wakeups_per_s(calls, at_guess);
    f->menu_wakeups_per_s = wakeups_per_s(calls, at_menu);
    double typing_calls =
        double(count_all(calls, typing)) - double(count_in(calls, typing, is_periodic_call));
    f->key_calls = typing_calls / (2.0 * key_pairs);
    return true;
}

long voluntary_switches(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (in >> key) {
        long value = 0;
        if (key == "voluntary_ctxt_switches:" && in >> value) return value;
    }
    return -1;
}

// Milliseconds from the start of a program to the menu prompt on its screen.
double ms_to_menu(const bbs& b, const std::vector<std::string>& argv, std::string* shown, door* d) {
    double t0 = wall_now();
    if (!start_program(d, b, argv) || !reach(d, MENU_PROMPT, 10000)) return -1;
    double ms = (wall_now() - t0) * 1000.0;
    if (shown) *shown = d->output.substr(0, d->mark);
    return ms;
}

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The simplest program that does what the door's start-up shows: it takes
// the terminal's keys one at a time, writes the bytes the door wrote, and
// waits for a key wherever the door paused. Same libraries as the door.
int replay(const char* path) {
    std::string bytes = read_file(path);
    struct termios saved, raw;
    bool tty = tcgetattr(0, &saved) == 0;
    if (tty) {
        raw = saved;
        raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
        tcsetattr(0, TCSANOW, &raw);
    }
    size_t from = 0;
    while (from < bytes.size()) {
        size_t pause = bytes.find(PAUSE, from);
        size_t to = pause == std::string::npos ? bytes.size() : pause + std::strlen(PAUSE);
        if (write(1, bytes.data() + from, to - from) < 0) break;
        from = to;
        char key;
        if (pause != std::string::npos && read(0, &key, 1) != 1) break;
    }
    if (tty) tcsetattr(0, TCSADRAIN, &saved);
    return 0;
}

// Start-up to the menu, untraced, against the replay writing the same bytes
// to the same kind of terminal; and, on one of the doors, the voluntary
// context switches (each one a sleep and a wake-up) of 10 s idle at the menu.
bool startup_against_replay(const bbs& b, const char* self, figures* f) {
    const int runs = 15;
    std::string bytes;
    door first;
    if (ms_to_menu(b, door_argv(b), &bytes, &first) < 0) {
        fail("the door did not reach its menu", first);
        end_program(&first);
        return false;
    }
    sleep_s(2);
    long before = voluntary_switches(first.pid);
    sleep_s(10);
    long after = voluntary_switches(first.pid);
    if (before >= 0 && after >= 0) f->menu_switches_per_s = double(after - before) / 10.0;
    quit(&first);
    end_program(&first);
    std::string replay_file = g_work_dir + "/startup.bytes";
    write_file(replay_file, bytes);
    // Door and replay take turns, so a busy moment of the machine falls on
    // both alike.
    std::vector<double> door_ms, replay_ms;
    for (int i = 0; i < runs; ++i) {
        door d, r;
        double ms = ms_to_menu(b, door_argv(b), nullptr, &d);
        door_hangup(&d);
        door_wait_exit(&d, 5000);
        end_program(&d);
        double replay_ms_now = ms_to_menu(b, {self, "--replay", replay_file}, nullptr, &r);
        door_wait_exit(&r, 5000);
        end_program(&r);
        if (ms < 0 || replay_ms_now < 0) return false;
        door_ms.push_back(ms);
        replay_ms.push_back(replay_ms_now);
    }
    f->startup_door_ms = median(door_ms);
    f->startup_replay_ms = median(replay_ms);
    f->startup_ratio = f->startup_door_ms / f->startup_replay_ms;
    return true;
}

void row(const char* what, double value, const char* unit, const char* goal, bool met) {
    std::printf("  %-46s %10.3f %-12s goal %-14s %s\n", what, value, unit, goal,
                met ? "met" : "NOT MET");
}

void print(const figures& f) {
    std::printf("System calls of the real door (strace -f -y -ttt), each against its goal:\n");
    row("lock calls (fcntl), short session", double(f.session_locks), "calls", "<= 100",
        f.session_locks <= 100);
    row("system calls per draw, besides the writes", f.draw_calls, "calls", "<= 10",
        f.draw_calls <= 10);
    row("  the same, 49 of 50 sentences in use", f.full_draw_calls, "calls", "<= 10",
        f.full_draw_calls <= 10);
    row("wake-ups idle at the main menu", f.menu_wakeups_per_s, "per s", "<= 1.5 per s",
        f.menu_wakeups_per_s <= 1.5);
    row("wake-ups idle at a guess, countdown running", f.guess_wakeups_per_s, "per s",
        "<= 2.5 per s", f.guess_wakeups_per_s <= 2.5);
    row("system calls per echoed key", f.key_calls, "calls", "<= 3", f.key_calls <= 3);
    row("start-up to the menu, against a replay", f.startup_ratio, "times", "<= 2",
        f.startup_ratio <= 2);
    std::printf("Details:\n");
    std::printf("  short session (start-up, a draw, a wrong guess, quit): %ld system calls\n",
                f.session_calls);
    std::printf("  its lock calls by file:");
    for (const auto& [file, n] : f.locks_by_file) std::printf(" %s %ld;", file.c_str(), n);
    std::printf("\n");
    std::printf("  N key to the guess prompt: %ld calls (%ld writes); a phrase by its number: "
                "%ld calls (%ld writes); the draw is the difference of the two less their "
                "writes\n",
                f.draw_window_calls, f.draw_window_writes, f.number_window_calls,
                f.number_window_writes);
    std::printf("  N key to the guess prompt, 49 of 50 sentences in use: %ld calls (%ld writes)\n",
                f.full_draw_window_calls, f.full_draw_window_writes);
    std::printf("  wake-ups per idle minute: %.0f at the menu, %.0f at a guess\n",
                f.menu_wakeups_per_s * 60, f.guess_wakeups_per_s * 60);
    if (f.menu_switches_per_s >= 0)
        std::printf("  untraced, idle at the menu: %.2f voluntary context switches per s\n",
                    f.menu_switches_per_s);
    std::printf("  start-up to the menu: door %.1f ms, replay %.1f ms (medians)\n",
                f.startup_door_ms, f.startup_replay_ms);
}

// ---- Round trips per path on boards of 16, 64 and 255 nodes ----

// A call that reaches the file system holding the BBS: one round trip each
// on a network mount. Calls on the BBS's files by handle (strace -y names
// them), and calls by path that are not the loader's or the system's own.
// lseek and the descriptor-flag calls stay in this machine's kernel.
// The rig's clock file is the test clock's, which a door on a real BBS does
// not have: its calls are not counted.
bool reaches_file_system(const traced_call& c, const std::string& root,
                         const std::string& clock_file) {
    if (c.name == "lseek" || c.name == "_llseek") return false;
    if (!clock_file.empty() && c.rest.find(clock_file) != std::string::npos) return false;
    if (c.name == "fcntl" && !is_lock_call(c)) return false;
    size_t lt = c.rest.find('<');
    if (lt != std::string::npos && lt <= 4) return c.rest.compare(lt + 1, root.size(), root) == 0;
    static const char* const by_path[] = {
        "openat",    "open",       "stat",   "newfstatat", "statx",   "lstat",
        "access",    "faccessat2", "unlink", "unlinkat",   "rename",  "renameat",
        "renameat2", "link",       "linkat", "mkdir",      "mkdirat", "statfs"};
    bool path_call = false;
    for (const char* n : by_path) path_call = path_call || c.name == n;
    if (!path_call) return false;
    size_t quote = c.rest.find('"');
    if (quote == std::string::npos) return false;
    std::string path = c.rest.substr(quote + 1, c.rest.find('"', quote + 1) - quote - 1);
    for (const char* sys : {"/usr/", "/lib", "/etc/", "/proc/", "/dev/", "/sys/"})
        if (path.compare(0, std::strlen(sys), sys) == 0) return false;
    return true;
}

bool g_show_calls = false;

// Lists the calls that a board's path counted, under the path's name.
template <typename Pred>
void show_calls(const char* path, int nodes, const std::vector<traced_call>& calls, window w,
                Pred pred) {
    if (!g_show_calls) return;
    std::fprintf(stderr, "--- %s, %d nodes:\n", path, nodes);
    for (const traced_call& c : calls)
        if (c.at >= w.from && c.at < w.to && pred(c))
            std::fprintf(stderr, "  %s(%.150s\n", c.name.c_str(), c.rest.c_str());
}

struct board_figures {
    int nodes = 0;
    long session_start = -1, whos_online = -1, message_to_all = -1, message_again = -1;
    double idle_second = -1;
};

// A board of n nodes, every other node in use by a user of its own number
// (named in NAME.DAT), the caller on node 1.
bbs make_full_board(int nodes) {
    bbs b = make_bbs(nodes, SAMPLE_DATA);
    for (int n = 2; n <= nodes; ++n) {
        set_user_name(b, n, "Caller " + std::to_string(n));
        mark_node_in_use(b, n, n);
    }
    return b;
}

// Ctrl-P at the menu, All, and a message: the window from the key to the
// menu prompt again.
bool message_everyone(door* d, const std::string& text, window* w) {
    door_take(d);
    w->from = wall_now();
    door_send(d, "\x10");
    bool ok = reach(d, "uit [", 30000);
    door_send(d, "A");
    ok = ok && reach(d, "Message: ");
    door_send(d, text + "\r");
    ok = ok && reach(d, MENU_PROMPT, 30000);
    w->to = wall_now();
    return ok;
}

bool board_session(const std::string& strace, int nodes, board_figures* f) {
    f->nodes = nodes;
    bbs b = make_full_board(nodes);
    bool ok = warm_up(b);
    std::string out = g_work_dir + "/board" + std::to_string(nodes) + ".trace";
    door d;
    window start{0, 0}, idle, list, message, again;
    ok = ok && start_program(&d, b, traced_argv(strace, out, b)) && reach(&d, MENU_PROMPT);
    start.to = wall_now();
    if (ok) {
        sleep_s(2);
        idle.from = wall_now();
        sleep_s(5);
        idle.to = wall_now();
        door_take(&d);
        list.from = wall_now();
        door_send(&d, "\x15");
        ok = reach(&d, MENU_PROMPT, 30000);
        list.to = wall_now();
    }
    ok = ok && message_everyone(&d, "hello", &message);
    // The same once every node's message file is there, as on a board
    // that has been running: the first message to a node makes its file.
    ok = ok && message_everyone(&d, "again", &again);
    ok = ok && quit(&d);
    if (!ok) fail("the board session did not get through", d);
    end_program(&d);
    if (ok) {
        std::vector<traced_call> calls = read_trace(out);
        std::string root = b.root;
        auto fs = [&](const traced_call& c) { return reaches_file_system(c, root, b.clock_file); };
        f->session_start = count_in(calls, start, fs);
        f->idle_second = double(count_in(calls, idle, fs)) / (idle.to - idle.from);
        f->whos_online = count_in(calls, list, fs);
        f->message_to_all = count_in(calls, message, fs);
        f->message_again = count_in(calls, again, fs);
        show_calls("session start", nodes, calls, start, fs);
        show_calls("message to all, first", nodes, calls, message, fs);
        show_calls("message to all, files there", nodes, calls, again, fs);
    }
    remove_bbs(b);
    return ok;
}

void board_row(const char* path, int nodes, double now, double least) {
    std::printf("  %-28s %4d nodes %10.1f   least %7.0f   %s\n", path, nodes, now, least,
                now <= 2 * least ? "within 2x" : "OVER 2x");
}

void print_boards(const std::vector<board_figures>& boards) {
    std::printf("Calls that reach the file system (one round trip each on a network mount):\n");
    for (const board_figures& f : boards) {
        board_row("idle second", f.nodes, f.idle_second, 1);
        board_row("session start", f.nodes, double(f.session_start), 30);
        board_row("who's online", f.nodes, double(f.whos_online), 4);
        board_row("message to all, first", f.nodes, double(f.message_to_all),
                  3.0 * (f.nodes - 1) + 4);
        board_row("message to all, files there", f.nodes, double(f.message_again),
                  3.0 * (f.nodes - 1) + 4);
    }
}

// Proportional and private memory of a process, in KB, from smaps_rollup.
struct memory_kb {
    long pss = -1, private_kb = -1;
};

memory_kb memory_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    memory_kb m;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key;
        long value = 0;
        if (!(fields >> key >> value)) continue;
        if (key == "Pss:") m.pss = value;
        if (key == "Private_Clean:" || key == "Private_Dirty:")
            m.private_kb = (m.private_kb < 0 ? 0 : m.private_kb) + value;
    }
    return m;
}

// A door idle at its menu against a cat under the same terminal.
bool door_memory(memory_kb* door_mem, memory_kb* cat_mem) {
    bbs b = make_bbs(4, SAMPLE_DATA);
    door d, c;
    bool ok = warm_up(b) && start_program(&d, b, door_argv(b)) && reach(&d, MENU_PROMPT);
    if (ok) {
        sleep_s(1);
        *door_mem = memory_of(d.pid);
        ok = quit(&d);
    }
    end_program(&d);
    if (ok && start_program(&c, b, {"/bin/cat"})) {
        sleep_s(0.5);
        *cat_mem = memory_of(c.pid);
    }
    end_program(&c);
    remove_bbs(b);
    return ok;
}

// This program's own path, for starting it again as the replay.
std::string self_path() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

} // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    std::string strace = "/usr/bin/strace";
    bool keep = false, boards_only = false;
    std::vector<int> board_sizes = {16, 64, 255};
    for (int i = 1; i < argc; i++) {
        bool has_value = i + 1 < argc;
        if (has_value && !std::strcmp(argv[i], "--strace"))
            strace = argv[++i];
        else if (has_value && !std::strcmp(argv[i], "--replay"))
            return replay(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--keep"))
            keep = true;
        else if (!std::strcmp(argv[i], "--show"))
            g_show_calls = true;
        else if (!std::strcmp(argv[i], "--boards"))
            boards_only = true;
        else if (has_value && !std::strcmp(argv[i], "--nodes"))
            board_sizes = {std::atoi(argv[++i])};
    }
    if (access(strace.c_str(), X_OK) != 0) {
        std::printf("bench_syscalls: %s is missing; install strace to count system calls\n",
                    strace.c_str());
        return 1;
    }
    char work[] = "/tmp/gwtraceXXXXXX";
    if (!mkdtemp(work)) {
        std::perror("bench_syscalls: mkdtemp");
        return 1;
    }
    g_work_dir = work;
    bbs b = make_bbs(4, SAMPLE_DATA);
    figures f;
    bool ok = boards_only || (warm_up(b) && short_session(b, strace, &f) &&
                              idle_session(b, strace, &f) && full_index_session(b, strace, &f) &&
                              startup_against_replay(b, self_path().c_str(), &f));
    if (ok && !boards_only) {
        f.full_draw_calls = double(f.full_draw_window_calls - f.full_draw_window_writes -
                                   (f.number_window_calls - f.number_window_writes));
        print(f);
    }
    std::vector<board_figures> boards;
    for (int nodes : board_sizes) {
        board_figures bf;
        if (ok && board_session(strace, nodes, &bf)) boards.push_back(bf);
    }
    if (ok) print_boards(boards);
    memory_kb door_mem, cat_mem;
    if (ok && !boards_only && door_memory(&door_mem, &cat_mem))
        std::printf("Memory of a door idle at the menu: PSS %ld KB, private %ld KB "
                    "(a cat under the same terminal: PSS %ld KB, private %ld KB)\n",
                    door_mem.pss, door_mem.private_kb, cat_mem.pss, cat_mem.private_kb);
    if (ok && !keep) {
        remove_bbs(b);
        std::error_code ignored;
        std::filesystem::remove_all(g_work_dir, ignored);
    } else {
        std::fprintf(stderr, "bench_syscalls: the BBS is kept in %s, the traces in %s\n",
                     b.root.c_str(), g_work_dir.c_str());
    }
    return ok ? 0 : 1;
}
