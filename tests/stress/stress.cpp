// Many real doors on one board. Lays out a BBS, runs a gwick on every node
// under a pseudo-terminal and drives each as a scripted caller with its own
// seed: new and returning players, new phrases, play next, numbers, replays,
// listings, reports, who's online, messages to one node and to all, idling,
// time-outs, hang-ups in the middle of a guess and the host interrupting
// sessions. At the end the game files are checked against what the callers
// were seen to do, and the figures are printed.
//
//   gwick_stress [--nodes N] [--seconds S] [--seed X] [--stalls] [--rollovers N]
//                [--key-bursts] [--dir DIR [--mirror-dir DIR2]] [--door32-every K]
//
//   --stalls         stops random doors (SIGSTOP) for 20 ms to about a second,
//                    at random moments and right after keys that make a door
//                    take a lock, with short stops, CPU burners and random
//                    nice values as scheduling noise besides
//   --rollovers N    moves the doors' clock across the end of a month N times
//                    while they play
//   --key-bursts     types bursts of control keys ahead at the menu and the
//                    guess prompt, split across writes, and checks that a
//                    door left alone afterwards sleeps instead of spinning
//   --dir DIR        lays the BBS out in a new directory under DIR (default /tmp)
//   --mirror-dir DIR2  DIR2 shows the same directory as DIR through a second
//                    path (another mount of a shared file system): the doors
//                    of even nodes reach the BBS through it, odd ones through DIR
//   --door32-every K every K-th node (default 4; 0 none) is a DOOR32.SYS node:
//                    its door keeps the game's own node list; it lists the
//                    nodes there but sends no messages, and the host does not
//                    interrupt it (it has no NODE.DAB record to do it with)
//
// Exit status 0 when every check holds. A fault is reported only when the
// files or a screen show it whatever the timing: where the driver cannot
// know the order of two events (a play saved just before or just after the
// month changed, a phrase taken before or after it), every order is allowed.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <random>
#include <sched.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bbs_host.h"
#include "door32_rig.h"
#include "game/phrase_table.h"
#include "game/sentences.h"
#include "host_rig.h"
#include "players/players.h"

namespace {

using clock_type = std::chrono::steady_clock;

// The game as the stress run configures it: small board (so phrases get
// replaced and callers collide), plays enough for the whole run, and a short
// countdown so some guesses time out.
constexpr int MAX_PHRASES = 24;
constexpr int PLAYS_PER_DAY = 100;
constexpr int SCORE_PER_LETTER = 10;
constexpr int SOLVE_BONUS = 100;
constexpr int COMPLETE_BONUS = 250;
constexpr int EXTRA_PLAY_LETTERS = 4;
constexpr int SECONDS_PER_GUESS = 3;
constexpr int DND_NODE = 3;             // a node whose callers do not want to be disturbed
constexpr double STUCK_DOOR_WAIT_S = 5; // for stuck doors to end after SIGTERM

uint64_t monotonic_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

double now_s() {
    static const clock_type::time_point start = clock_type::now();
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// A small terminal: enough of ANSI to know which letters the board shows.
struct screen {
    static constexpr int ROWS = 25, COLS = 80;
    char cells[ROWS][COLS];
    int row = 0, col = 0;
    int state = 0; // 0 text, 1 after ESC, 2 inside CSI
    std::string params;

    screen() { clear(); }
    void clear() { std::memset(cells, ' ', sizeof cells); }
    void scroll() {
        std::memmove(cells[0], cells[1], sizeof(cells[0]) * (ROWS - 1));
        std::memset(cells[ROWS - 1], ' ', COLS);
        row = ROWS - 1;
    }
    void csi(char final) {
        if (final == 'H' || final == 'f') {
            int r = 1, c = 1;
            std::sscanf(params.c_str(), "%d;%d", &r, &c);
            row = std::clamp(r - 1, 0, ROWS - 1);
            col = std::clamp(c - 1, 0, COLS - 1);
        } else if (final == 'J' && params == "2") {
            clear();
        }
    }
    void put(uint8_t b) {
        if (state == 1) {
            state = b == '[' ? 2 : 0;
            params.clear();
            return;
        }
        if (state == 2) {
            if (b >= 0x40 && b <= 0x7E) {
                csi(char(b));
                state = 0;
            } else {
                params += char(b);
            }
            return;
        }
        if (b == 0x1B)
            state = 1;
        else if (b == '\r')
            col = 0;
        else if (b == '\n') {
            if (++row >= ROWS) scroll();
        } else if (b == '\b') {
            if (col > 0) --col;
        } else if (b >= 0x20) {
            if (col >= COLS) {
                col = 0;
                if (++row >= ROWS) scroll();
            }
            cells[row][col++] = char(b);
        }
    }
    // Letters shown on the board: cell p is at column (p mod 40) * 2 + 1 of
    // screen row (p div 40) * 2 + 3, counting from 1.
    int board_letters() const {
        int n = 0;
        for (int r = 2; r <= 12; r += 2)
            for (int c = 0; c < COLS; c += 2)
                if (std::isalpha(uint8_t(cells[r][c]))) ++n;
        return n;
    }
};

struct tally {
    long score = 0;
    int plays = 0, solved = 0, solved_whole = 0, free_plays = 0;
    bool operator==(const tally&) const = default;
    void add(const tally& o) {
        score += o.score;
        plays += o.plays;
        solved += o.solved;
        solved_whole += o.solved_whole;
        free_plays += o.free_plays;
    }
};

struct message_sent {
    int sender_node;
    std::set<int> targets;
    double sent_at = 0;
    bool unsure = false; // keys had gone astray on the sender's node: where it went is not known
};

// How each session on a node went, to explain a fault.
struct session_note {
    double start, end;
    int user;
    const char* how;
    bool astray; // keys went astray in it: a key waiting may have cut a message display short
};

/* One play as the driver saw it. The door saves a play's points once, after
   it has released the phrase, so the whole tally lands in the month that is
   current at that save. The driver knows the save only within saved_after
   and saved_before, and the taking of the phrase within taken_after and
   seen_at: taken_after is the sending of the key that started the play
   (every key the driver sends answers a prompt the door is waiting at, so it
   is read there), and seen_at the moment "This phrase is number" arrived.
   held_until is a moment the door certainly still held the phrase: the last
   key it is known to have read in the play. */
struct play_note {
    int node = 0, user = 0, phrase = 0;
    tally earned;
    double taken_after = 0, seen_at = 0, held_until = 0;
    double saved_after = 0, saved_before = -1;
    bool timed = true; // false: a key went astray, only the session's bounds hold
};

/* A move of the clock across the end of a month. The door that rolls the
   month over does it at one moment between moved_at and done_at: no door
   can see the new month before the clock file names it, and a door started
   after the move has seen the roll-over done once it greets its caller.
   The player-file header is read once the roll-over is done and before the
   next move, for what the roll-over wrote there. */
struct month_move {
    double moved_at = 0, done_at = -1;
    int month = 0; // the month the clock shows after the move
    bool header_read = false;
    player_file_header header;
};

/* Doors stopped at random moments. A thread of its own, so that stops can be
   a few milliseconds long whatever the driver is doing. A door's process id
   is in live only while it may be signalled: the driver takes it out under
   the same mutex as it reaps the door, so no stop or continue can reach a
   process that has since been given the same number. */
struct stall_control {
    std::mutex m;
    std::vector<pid_t> live; // by node index, 0 when there is no door
    struct stop {
        size_t node;
        pid_t pid;
        double until;
        bool noise;
        char kind; // STOP_KINDS
    };
    std::vector<stop> stopped;
    struct request {
        size_t node;
        double at;
        bool rush; // at a log-in rush: served beyond MAX_STALLS, up to MAX_RUSH_STALLS
    };
    std::vector<request> requests;
    /* A moment the driver cannot see on a screen but in the files: the board
       created on a fresh game directory (watch_month 0), or the player file
       naming the new month (watch_month > 0). When it comes, the door that
       said it rolls the month over and a quarter of the others that have not
       greeted their caller yet are stopped at once: one of them has just
       created the board, or rolled the month over and is yet to clear the
       board, while the rest log in and play beside it. */
    std::string game_dir;
    std::vector<char> logging_in; // by node: its door's greeting is not seen yet
    std::vector<char> rolling;    // by node: its door said it rolls the month over
    /* And after the roll-over, the sentence index emptied: the door clearing
       the game data is stopped there, before the board is emptied too. */
    bool watch_index = false;
    int watch_month = -1; // -1: nothing to watch for
    long watched = 0, watch_stops = 0;
    double month_seen_at = -1; // when the player file was seen naming the new month
    std::atomic<bool> quit{false};
    long stalls = 0, after_lock_keys = 0, short_stops = 0, reniced = 0, in_rushes = 0;
    // When each long stop ended (CLOCK_MONOTONIC ms, as the doors' wait log
    // has it): a long wait that ends just after one waited for that door.
    struct let_go {
        uint64_t ms;
        char kind;
    };
    std::vector<let_go> let_go_ms;
    std::mt19937 rng;
    std::vector<std::thread> threads;
};

enum class ending { none, quit, hangup, interrupt };

// One node: its door, the caller on it and the driver's view of the screen.
struct node_driver {
    int node = 0;
    door d;
    bool running = false;
    // A DOOR32.SYS node: its caller is on the game's own node list, which the
    // host cannot interrupt and the XTRN.DAT nodes do not message.
    bool door32 = false;
    std::mt19937 rng;
    int user = 0;
    bool sysop = false;
    screen scr;
    size_t fed = 0;  // bytes given to the screen
    size_t scan = 0; // bytes examined for prompts
    int actions_left = 0;
    ending planned = ending::none;
    bool interrupted = false; // the host asked, the door has not yet obeyed
    bool saw_interrupt_text = false;
    double idle_until = 0;
    double started_at = 0;
    double hung_up_at = -1;
    double pending_since = -1; // a key sent whose echo is awaited
    size_t pending_len = 0;
    double last_send = 0;     // when the driver last typed on this node
    bool astray = false;      // a key was typed that the door did not read where meant
    bool welcomed = false;    // the log-in greeting has been seen
    bool rolling = false;     // this door rolled the month over at its log-in
    bool hang_up_now = false; // at the next prompt, as the clock has moved
    // The play under way, and the last one until its save is known done.
    int phrase = 0;
    long play = -1;    // index into run_state::play_log
    long unsaved = -1; // a finished play whose save may still be ahead
    int board_before = -1;
    bool guess_sent = false;
    double guess_prompt_at = 0;
    bool time_out_planned = false;
    std::string message_answer; // what was typed at the node prompt
    // Keys typed ahead: writes waiting for their moment, and what was typed.
    std::vector<std::pair<double, std::string>> typing;
    std::string bursts_typed;
    bool idle_next = false; // leave the next prompt alone a while
    long idle_cpu = -1;     // CPU ticks when the caller stopped typing
    double idle_from = 0;
    std::string transcript; // output and keys interleaved, for GWICK_STRESS_LOG
    size_t transcribed = 0;
    bool reaped = false; // the door has ended, with reap_status
    int reap_status = 0;
    // The output is looked at for prompts only when more has come, or when a
    // moment has passed (an idle caller's pause ends by the clock).
    size_t reacted_len = 0;
    double react_again_at = 0;
};

struct run_state {
    bbs b;
    int nodes = 32;
    double seconds = 40;
    std::vector<node_driver> drivers;
    std::vector<play_note> play_log;
    std::set<int> users_started;
    std::set<int> users_busy;
    int next_new_user = 1;
    int max_user = 0;
    long keys = 0, plays = 0, sessions = 0, interrupts_obeyed = 0, solves = 0;
    int next_message = 1;
    std::map<int, message_sent> messages;
    std::map<std::pair<int, int>, int> shown;               // (id, node) -> times seen
    std::map<int, std::vector<session_note>> session_notes; // by node
    std::map<std::string, long> reactions;                  // by the name of the screen met
    std::vector<double> latencies_ms;
    /* The driver's own share of key to echo: how long each turn of its loop
       works outside the wait (a key whose echo comes meanwhile is read only
       at the next wait), and how long after the wait returned each echo was
       read. */
    std::vector<double> loop_work_ms, echo_after_wait_ms;
    double wait_returned = 0;
    std::vector<std::string> faults;
    bool stopping = false;
    // Month roll-overs: the clock shows either the last seconds of one month
    // or the first of the next (the boundary between them is at boundary).
    int rollovers = 0;
    std::vector<month_move> moves;
    int64_t boundary = 0, hold_s = 0, clock_offset = 0;
    bool clock_after = false;
    int month_before = 0, month_after = 0;
    double next_move_at = 0;
    bool stalls = false;
    stall_control stall;
    bool key_bursts = false;
    long bursts = 0, idle_checks = 0, astray_sessions = 0, rush_hangups = 0;
    bool rush_called = false, hold_starts = false; // see log_in_rush
    int terminals = -1; // epoll set of the doors' terminals, by node index
    // The board file as hidden_letters peeks at it, opened once: the file is
    // created once and never replaced, and an open by path on a network
    // mount costs a round trip per directory of the path, time in which the
    // driver reads no door's echo.
    int board_fd = -1;
    int node_handle = -1; // NODE.DAB, as host_update_node changes it
};

// The end of a door's output with control bytes made visible.
std::string printable_tail(const std::string& out) {
    std::string tail;
    for (size_t i = out.size() > 300 ? out.size() - 300 : 0; i < out.size(); ++i) {
        uint8_t b = uint8_t(out[i]);
        if (b >= 0x20 && b < 0x7F)
            tail += char(b);
        else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "<%02X>", b);
            tail += hex;
        }
    }
    return tail;
}

void fault(run_state* st, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void fault(run_state* st, const char* fmt, ...) {
    char line[600];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(line, sizeof line, fmt, args);
    va_end(args);
    if (st->faults.size() < 200) st->faults.push_back(line);
}

void send(run_state* st, node_driver* n, const std::string& keys) {
    if (!n->running || n->d.master_fd < 0) return;
    n->last_send = now_s();
    n->transcript.append(n->d.output, n->transcribed, std::string::npos);
    n->transcribed = n->d.output.size();
    n->transcript += "\n<<<SENT " + printable_tail(keys) + ">>>\n";
    door_send(&n->d, keys);
    st->keys += long(keys.size());
    if (n->pending_since < 0) {
        n->pending_since = now_s();
        n->pending_len = n->d.output.size();
    }
}

int pick(node_driver* n, int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(n->rng);
}

double pick_real(std::mt19937& rng, double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(rng);
}

// ---- Keys typed ahead ----

/* Control keys a prompt reads and ignores, typed ahead of the answer in
   bursts split across writes at random, some pieces less than the 50 ms
   apart within which a terminal's escape sequence is expected to go on. The
   menu ignores these; Enter, Ctrl-C, Ctrl-P, Ctrl-U and 0x1E (which reads
   as Up, the message key too) act there. The guess prompt ignores every key
   but a letter. An ESC is followed by a byte that ends no sequence (not '['
   or 'O'), though sometimes only in the next write. */
constexpr const char* MENU_IGNORES =
    "\x01\x02\x04\x05\x06\x07\x08\x09\x0B\x0C\x0E\x0F\x11\x12\x13\x14\x16\x17\x18\x19\x1A\x1C"
    "\x1D\x1F";
constexpr const char* GUESS_IGNORES =
    "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0B\x0C\x0D\x0E\x0F\x10\x11\x12\x13\x14\x15\x16\x17\x18"
    "\x19\x1A\x1C\x1D\x1E\x1F";
constexpr const char* AFTER_ESC = " ~!"; // besides the prompt's own ignored keys
constexpr int BURST_PERCENT = 35;        // of the answers at those prompts
constexpr int IDLE_AFTER_PERCENT = 40;   // of the bursts: the next prompt is left alone a while
constexpr double IDLE_CPU_LIMIT = 0.05;  // of a processor, for a door nobody types to

std::string burst_piece(std::mt19937& rng, const char* ignores) {
    size_t count = std::strlen(ignores);
    size_t extra = std::strlen(AFTER_ESC);
    if (rng() % 10 >= 3) return std::string(1, ignores[rng() % count]);
    size_t k = rng() % (count + extra);
    return std::string("\x1B") + (k < count ? ignores[k] : AFTER_ESC[k - count]);
}

/* Writes a burst and then the answer, or only the answer. The pieces are
   written by type_ahead as their moments come, all within within_s; the
   driver looks at the door's next prompt only once the answer is written. */
void answer(run_state* st, node_driver* n, const std::string& keys, const char* ignores,
            double within_s = 2.0) {
    if (!st->key_bursts || pick(n, 0, 99) >= BURST_PERCENT) {
        send(st, n, keys);
        return;
    }
    std::vector<std::string> writes(1);
    int pieces = pick(n, 2, 10);
    for (int i = 0; i < pieces; ++i) {
        std::string piece = burst_piece(n->rng, ignores);
        if (piece.size() == 2 && pick(n, 0, 1)) {
            writes.back() += piece[0]; // the ESC ends one write, its follower starts the next
            writes.push_back(piece.substr(1));
        } else {
            writes.back() += piece;
        }
        if (i + 1 < pieces && pick(n, 0, 99) < 40) writes.emplace_back();
    }
    writes.push_back(keys);
    std::vector<double> gaps(writes.size(), 0);
    double total = 0;
    for (size_t i = 1; i < gaps.size(); ++i) {
        gaps[i] =
            pick(n, 0, 99) < 70 ? pick_real(n->rng, 0.001, 0.045) : pick_real(n->rng, 0.050, 0.120);
        total += gaps[i];
    }
    double at = now_s();
    std::string shown = "\"";
    for (size_t i = 0; i < writes.size(); ++i) {
        if (i > 0) {
            double gap = total > within_s ? gaps[i] * within_s / total : gaps[i];
            at += gap;
            char ms[24];
            std::snprintf(ms, sizeof ms, "\" %.0f ms \"", gap * 1000);
            shown += ms;
        }
        n->typing.push_back({at, writes[i]});
        shown += printable_tail(writes[i]);
    }
    n->bursts_typed = (n->bursts_typed.size() > 400 ? "" : n->bursts_typed + " ") + shown + "\"";
    n->idle_next = pick(n, 0, 99) < IDLE_AFTER_PERCENT;
    ++st->bursts;
}

// The pieces of bursts whose moment has come; the time until the next one.
double type_ahead(run_state* st, node_driver* n) {
    while (!n->typing.empty() && n->typing.front().first <= now_s()) {
        send(st, n, n->typing.front().second);
        n->typing.erase(n->typing.begin());
    }
    return n->typing.empty() ? 1.0 : n->typing.front().first - now_s();
}

// The caller sits at a prompt without typing: the door must sleep meanwhile.
void idle_begin(run_state* st, node_driver* n) {
    if (!st->key_bursts || n->d.pid <= 0) return;
    n->idle_cpu = door_cpu_ticks(n->d);
    n->idle_from = now_s();
}

void idle_end(run_state* st, node_driver* n, const char* where) {
    if (n->idle_cpu < 0) return;
    long used = door_cpu_ticks(n->d) - n->idle_cpu;
    double seconds = now_s() - n->idle_from;
    n->idle_cpu = -1;
    if (seconds < 0.5 || used < 0) return;
    ++st->idle_checks;
    double share = door_cpu_seconds(used) / seconds;
    if (share > IDLE_CPU_LIMIT)
        fault(st,
              "node %d: the door used %.0f%% of a processor over %.1f s at \"%s\" while nobody "
              "typed; typed before:%s",
              n->node, share * 100, seconds, where,
              n->bursts_typed.empty() ? " no bursts" : n->bursts_typed.c_str());
}

// ---- Stalls and scheduling noise ----

constexpr int MAX_STALLS = 4;           // doors stopped at once
constexpr double STALL_EVERY_S = 0.030; // a new stop about this often
constexpr double STALL_SHORTEST_S = 0.020;
constexpr double STALL_LONGEST_S = 1.0;
constexpr int LOCK_KEY_STALL_PERCENT = 30; // of the keys that make a door take a lock
// Around a move of the clock (and at the run's start, on a game directory
// with no game data yet) many doors log in at once, and the first of them
// rolls the month over (or creates the board). Doors starting then are
// stopped at random moments of their log-in and opening of the game data, up
// to this many at once besides the ordinary stops.
constexpr int MAX_RUSH_STALLS = 16;
constexpr double RUSH_S = 2.0;          // a door started this soon after a move is in the rush
constexpr double LOG_IN_S = 0.300;      // how long a door takes to log in and open the game data
constexpr int RUSH_HANGUP_PERCENT = 50; // of the running doors, hung up as the clock moves
constexpr double RUSH_LEAD_S = 1.5;     // they are told to hang up this long before the move

// Stop lengths spread evenly over their logarithm: short and long stops come
// about equally often.
double stall_length(std::mt19937& rng) {
    return STALL_SHORTEST_S *
           std::exp(pick_real(rng, 0, std::log(STALL_LONGEST_S / STALL_SHORTEST_S)));
}

bool stall_is_stopped(const stall_control* sc, size_t node) {
    for (const stall_control::stop& s : sc->stopped)
        if (s.node == node) return true;
    return false;
}

// Stops the door on a node (the mutex held); false when there is none or it
// is stopped already.
bool stall_stop(stall_control* sc, size_t node, double length, bool noise, char kind = 'a') {
    pid_t pid = sc->live[node];
    if (pid <= 0 || stall_is_stopped(sc, node) || kill(pid, SIGSTOP) != 0) return false;
    sc->stopped.push_back({node, pid, now_s() + length, noise, kind});
    return true;
}

// A node with a door that is not stopped, or SIZE_MAX.
size_t stall_pick_node(stall_control* sc) {
    for (int tries = 0; tries < 8; ++tries) {
        size_t node = sc->rng() % sc->live.size();
        if (sc->live[node] > 0 && !stall_is_stopped(sc, node)) return node;
    }
    return SIZE_MAX;
}

void stall_watch_index(stall_control* sc, int long_stops) {
    if (!sc->watch_index) return;
    struct stat about = {};
    if (stat((sc->game_dir + "/" + INDEX_FILE).c_str(), &about) != 0 || about.st_size != 0) return;
    sc->watch_index = false;
    ++sc->watched;
    for (size_t node = 0; node < sc->live.size(); ++node)
        if (sc->rolling[node] && long_stops < MAX_STALLS + MAX_RUSH_STALLS &&
            stall_stop(sc, node, pick_real(sc->rng, 0.2, STALL_LONGEST_S), false, 'm')) {
            ++long_stops;
            ++sc->stalls;
            ++sc->watch_stops;
        }
}

// The player file's header as the file holds it now; false when the file is
// missing or shorter than a header.
bool read_player_header(const std::string& game_dir, player_file_header* h) {
    int fd = open((game_dir + "/" + PLAYER_FILE).c_str(), O_RDONLY);
    uint8_t raw[PLAYER_HEADER_SIZE] = {};
    bool ok = fd >= 0 && pread(fd, raw, sizeof raw, 0) == PLAYER_HEADER_SIZE;
    if (fd >= 0) close(fd);
    if (ok) *h = decode_player_header(raw);
    return ok;
}

bool stall_watch_came(const stall_control* sc) {
    if (sc->watch_month == 0)
        return access((sc->game_dir + "/" + PHRASE_TABLE_FILE).c_str(), F_OK) == 0;
    player_file_header h;
    return read_player_header(sc->game_dir, &h) && h.score_month == sc->watch_month;
}

void stall_watch(stall_control* sc, int long_stops) {
    if (sc->watch_month < 0 || !stall_watch_came(sc)) return;
    if (sc->watch_month > 0) {
        sc->month_seen_at = now_s();
        sc->watch_index = true;
    }
    sc->watch_month = -1;
    ++sc->watched;
    for (size_t node = 0; node < sc->live.size(); ++node)
        if (sc->logging_in[node] && (sc->rolling[node] || sc->rng() % 4 == 0) &&
            long_stops < MAX_STALLS + MAX_RUSH_STALLS &&
            stall_stop(sc, node, pick_real(sc->rng, 0.2, STALL_LONGEST_S), false, 'm')) {
            ++long_stops;
            ++sc->stalls;
            ++sc->watch_stops;
        }
}

// Watches for the board being created or the month rolled over from now on.
void stall_watch_for(run_state* st, int month) {
    if (!st->stalls) return;
    std::lock_guard<std::mutex> hold(st->stall.m);
    st->stall.watch_month = month;
    st->stall.watch_index = false;
    st->stall.month_seen_at = -1;
}

/* Once the player file names the new month, the roll-over is done: the new
   month and the cleared board appear to the other doors as one change, so
   no door takes a phrase of last month's board after that moment. Seen in
   the file, it is often well before any greeting on a screen. */
void note_month_seen(run_state* st) {
    if (!st->stalls || st->moves.empty()) return;
    std::lock_guard<std::mutex> hold(st->stall.m);
    month_move& m = st->moves.back();
    double seen = st->stall.month_seen_at;
    if (seen >= 0 && (m.done_at < 0 || seen < m.done_at)) m.done_at = seen;
}

void stall_thread(stall_control* sc) {
    double next_stall = now_s(), next_short = now_s();
    while (!sc->quit) {
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        std::lock_guard<std::mutex> hold(sc->m);
        double t = now_s();
        int long_stops = 0;
        for (size_t i = 0; i < sc->stopped.size();) {
            stall_control::stop& s = sc->stopped[i];
            if (t >= s.until) {
                if (sc->live[s.node] == s.pid) kill(s.pid, SIGCONT);
                if (!s.noise) sc->let_go_ms.push_back({monotonic_ms(), s.kind});
                sc->stopped.erase(sc->stopped.begin() + long(i));
                continue;
            }
            if (!s.noise) ++long_stops;
            ++i;
        }
        // Stops asked for by the driver just after a key that takes a lock.
        for (size_t i = 0; i < sc->requests.size();) {
            const stall_control::request& r = sc->requests[i];
            if (r.at > t) {
                ++i;
                continue;
            }
            if (long_stops < (r.rush ? MAX_STALLS + MAX_RUSH_STALLS : MAX_STALLS) &&
                stall_stop(sc, r.node, stall_length(sc->rng), false, r.rush ? 'r' : 'k')) {
                ++sc->stalls;
                ++sc->after_lock_keys;
                if (r.rush) ++sc->in_rushes;
                ++long_stops;
            }
            sc->requests.erase(sc->requests.begin() + long(i));
        }
        stall_watch(sc, long_stops);
        stall_watch_index(sc, long_stops);
        if (t >= next_stall) {
            next_stall = t + pick_real(sc->rng, STALL_EVERY_S / 2, STALL_EVERY_S * 1.5);
            size_t node = stall_pick_node(sc);
            if (long_stops < MAX_STALLS && node != SIZE_MAX &&
                stall_stop(sc, node, stall_length(sc->rng), false))
                ++sc->stalls;
        }
        // Noise: stops of a few milliseconds, as a busy scheduler gives.
        if (t >= next_short) {
            next_short = t + pick_real(sc->rng, 0.005, 0.020);
            size_t node = stall_pick_node(sc);
            if (node != SIZE_MAX && stall_stop(sc, node, pick_real(sc->rng, 0.001, 0.005), true))
                ++sc->short_stops;
        }
    }
    std::lock_guard<std::mutex> hold(sc->m);
    for (const stall_control::stop& s : sc->stopped)
        if (sc->live[s.node] == s.pid) kill(s.pid, SIGCONT);
    sc->stopped.clear();
}

// More noise: a thread that takes a processor in short bursts, giving it up
// now and then in the middle of one.
void burner_thread(stall_control* sc, unsigned seed) {
    std::mt19937 rng(seed);
    while (!sc->quit) {
        double until = now_s() + pick_real(rng, 0.001, 0.010);
        while (now_s() < until)
            if (rng() % 64 == 0) sched_yield();
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 35000 + 5000));
    }
}

void stalls_begin(run_state* st, unsigned seed) {
    if (!st->stalls) return;
    stall_control* sc = &st->stall;
    sc->live.assign(size_t(st->nodes), 0);
    sc->logging_in.assign(size_t(st->nodes), 0);
    sc->rolling.assign(size_t(st->nodes), 0);
    sc->game_dir = st->b.game_dir;
    sc->watch_month = 0; // the game directory has no board yet
    sc->rng.seed(seed ^ 0x5eed5u);
    sc->threads.emplace_back(stall_thread, sc);
    for (unsigned i = 0; i < 2; ++i) sc->threads.emplace_back(burner_thread, sc, seed + i);
}

void stalls_end(run_state* st) {
    st->stall.quit = true;
    for (std::thread& t : st->stall.threads) t.join();
    st->stall.threads.clear();
}

// A new door may be stopped from now on; a third of them also run at a lower
// priority.
void stall_register(run_state* st, node_driver* n) {
    if (!st->stalls) return;
    std::lock_guard<std::mutex> hold(st->stall.m);
    st->stall.live[size_t(n->node - 1)] = n->d.pid;
    st->stall.logging_in[size_t(n->node - 1)] = 1;
    st->stall.rolling[size_t(n->node - 1)] = 0;
    if (st->stall.rng() % 3 == 0 &&
        setpriority(PRIO_PROCESS, id_t(n->d.pid), int(st->stall.rng() % 10) + 1) == 0)
        ++st->stall.reniced;
}

void stall_forget_locked(stall_control* sc, size_t node) {
    sc->live[node] = 0;
    for (size_t i = 0; i < sc->stopped.size();)
        if (sc->stopped[i].node == node)
            sc->stopped.erase(sc->stopped.begin() + long(i));
        else
            ++i;
}

// The door on this node is no longer signalled (it is about to be killed).
void stall_forget(run_state* st, node_driver* n) {
    if (!st->stalls) return;
    std::lock_guard<std::mutex> hold(st->stall.m);
    stall_forget_locked(&st->stall, size_t(n->node - 1));
}

// Set by SIGCHLD: some child has ended since the last sweep.
volatile std::sig_atomic_t child_ended = 1;

void note_child_ended(int) {
    child_ended = 1;
}

/* Reaps every door that has ended, in one sweep of waitpid for any child
   rather than one call per node each time round the loop: the doors are
   the only children while the callers are driven. Under the stall mutex
   (see stall_control), so no stop can reach a reaped door's number. */
void reap_doors(run_state* st) {
    // Only after SIGCHLD: the kernel looks through every child at each call.
    if (!child_ended) return;
    child_ended = 0;
    std::unique_lock<std::mutex> hold(st->stall.m, std::defer_lock);
    if (st->stalls) hold.lock();
    int status = 0;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
        for (node_driver& n : st->drivers) {
            if (!n.running || n.d.pid != pid) continue;
            n.reaped = true;
            n.reap_status = status;
            if (st->stalls) stall_forget_locked(&st->stall, size_t(n.node - 1));
        }
    }
}

// Now and then the door is stopped a moment after a key that makes it take a
// lock (a phrase chosen, a guess), or as it starts or rolls the month over,
// so that stops land inside locked steps.
void stall_after_lock_key(run_state* st, node_driver* n, int percent = LOCK_KEY_STALL_PERCENT,
                          int within_ms = 10, bool rush = false) {
    if (!st->stalls || pick(n, 0, 99) >= percent) return;
    double at = now_s() + pick(n, 0, within_ms) / 1000.0;
    std::lock_guard<std::mutex> hold(st->stall.m);
    st->stall.requests.push_back({size_t(n->node - 1), at, rush});
}

/* A door starting in a log-in rush is stopped once or twice at random
   moments of its log-in: between the roll-over's steps, between finding the
   game data missing and creating it, between opening it and drawing on it. */
void stall_log_in(run_state* st, node_driver* n) {
    int stops = pick(n, 1, 2);
    for (int i = 0; i < stops; ++i) stall_after_lock_key(st, n, 100, int(LOG_IN_S * 1000), true);
}

// ---- The month rolling over ----

int month_of(int64_t seconds) {
    time_t t = time_t(seconds);
    struct tm local = {};
    localtime_r(&t, &local);
    return local.tm_mon + 1;
}

void set_door_clock(run_state* st, int64_t offset) {
    st->clock_offset = offset;
    set_bbs_clock(st->b, offset);
}

int64_t door_time(const run_state* st) {
    return int64_t(time(nullptr)) + st->clock_offset;
}

// The moves are spread over the run, the last a few seconds before its end.
double move_spacing(const run_state* st) {
    return std::max(1.0, (st->seconds - 6) / st->rollovers);
}

/* The clock of the doors shows either the last seconds of a month (held
   there, short of its end) or the first of the next, and each move jumps
   between the two: a few seconds forward across the end of the month, or
   back across it. Jumps of seconds, not weeks, so that no caller's time
   runs out and nobody seems asleep. */
void plan_rollovers(run_state* st) {
    if (st->rollovers <= 0) return;
    time_t now = time(nullptr);
    struct tm local = {};
    localtime_r(&now, &local);
    struct tm first = {};
    first.tm_year = local.tm_year;
    first.tm_mon = local.tm_mon + 1;
    first.tm_mday = 1;
    first.tm_isdst = -1;
    st->boundary = int64_t(mktime(&first));
    st->hold_s = int64_t(move_spacing(st)) + 15;
    st->month_before = month_of(st->boundary - 1);
    st->month_after = month_of(st->boundary);
    set_door_clock(st, st->boundary - st->hold_s - int64_t(now));
    st->next_move_at = move_spacing(st) / 2;
}

void read_roll_header(run_state* st, month_move* m) {
    if (!read_player_header(st->b.game_dir, &m->header)) {
        fault(st, "GWUSERS.GAM has no header after the month rolled over");
        return;
    }
    m->header_read = true;
}

/* With stalls, a move of the clock comes with a log-in rush: many callers
   hang up just before it and their nodes take new callers all at once as
   the clock moves, so that many doors log in together just after the month
   changed. The first of them
   rolls the month over while the others log in and play beside it, and the
   doors still playing draw and take phrases meanwhile. A caller hangs up at
   the next prompt, where the driver knows what the door has done. */
void log_in_rush(run_state* st) {
    if (!st->stalls) return;
    for (node_driver& n : st->drivers) {
        if (!n.running || n.d.master_fd < 0 || n.hung_up_at >= 0 ||
            pick(&n, 0, 99) >= RUSH_HANGUP_PERCENT)
            continue;
        n.planned = ending::hangup;
        n.actions_left = 0;
        n.hang_up_now = true;
        ++st->rush_hangups;
    }
}

// One move when it is due: the last one is done and the spacing has passed.
void move_clock(run_state* st) {
    if (st->rollovers <= 0) return;
    note_month_seen(st);
    // Held before the end of the month, the clock must not reach it by
    // itself: roll-overs come only at moments the driver knows.
    if (!st->clock_after && door_time(st) > st->boundary - 3)
        set_door_clock(st, st->clock_offset - st->hold_s / 2);
    double t = now_s();
    bool ready = !st->stopping && int(st->moves.size()) < st->rollovers && t < st->seconds - 5 &&
                 (st->moves.empty() || st->moves.back().done_at >= 0);
    // The callers of a rush hang up in the last moments before the move, and
    // their nodes wait for it to take new callers, all at once.
    if (ready && st->stalls && !st->rush_called && t >= st->next_move_at - RUSH_LEAD_S) {
        log_in_rush(st);
        st->rush_called = st->hold_starts = true;
    }
    if (!ready) st->hold_starts = false;
    if (!ready || t < st->next_move_at) return;
    if (!st->moves.empty()) read_roll_header(st, &st->moves.back());
    month_move m;
    m.moved_at = now_s();
    st->clock_after = !st->clock_after;
    m.month = st->clock_after ? st->month_after : st->month_before;
    st->moves.push_back(m);
    int64_t now = int64_t(time(nullptr));
    set_door_clock(st, st->clock_after ? st->boundary + 1 - now : st->boundary - st->hold_s - now);
    st->next_move_at = t + move_spacing(st);
    stall_watch_for(st, m.month);
    st->rush_called = st->hold_starts = false;
}

// A door started after the last move greets its caller: the roll-over is done.
void note_greeting(run_state* st, node_driver* n) {
    n->welcomed = true;
    if (st->stalls) {
        std::lock_guard<std::mutex> hold(st->stall.m);
        st->stall.logging_in[size_t(n->node - 1)] = 0;
    }
    if (st->moves.empty()) return;
    month_move& m = st->moves.back();
    if (m.done_at < 0 && n->started_at > m.moved_at) m.done_at = now_s();
}

// After the run: a last move whose roll-over nobody was seen to finish either
// happened at some moment before the end or not at all; the month in the
// header says which.
void finish_moves(run_state* st) {
    if (st->moves.empty()) return;
    note_month_seen(st);
    month_move& last = st->moves.back();
    read_roll_header(st, &last);
    if (last.done_at >= 0 || !last.header_read) return;
    int before = st->moves.size() > 1 ? st->moves[st->moves.size() - 2].month : st->month_before;
    if (last.header.score_month == last.month)
        last.done_at = now_s();
    else if (last.header.score_month == before)
        st->moves.pop_back();
    else
        fault(st, "GWUSERS.GAM names month %d; the clock showed month %d, before that %d",
              last.header.score_month, last.month, before);
}

// The months a moment known only to lie between after and before may belong
// to: the number of roll-overs certainly before it, and possibly before it.
std::pair<int, int> months_between(const run_state* st, double after, double before) {
    int lo = 0, hi = 0;
    for (const month_move& m : st->moves) {
        if (m.done_at >= 0 && m.done_at <= after) ++lo;
        if (m.moved_at < before) ++hi;
    }
    return {lo, hi};
}

// The host's record of a node changes under the host's lock, read and
// written in one step, so no door's flag change is lost to it. NODE.DAB is
// opened once for the run: it is changed in place and never replaced, and
// an open by path on a network mount is a round trip per directory of the
// path, in which the driver reads no door's echo.
void host_update_node(run_state* st, int node, int user, uint16_t set_bits, uint16_t clear_bits) {
    if (st->node_handle < 0) {
        const bbs_paths paths = {st->b.root, st->b.game_dir, st->b.ctrl_dir, st->b.data_dir};
        st->node_handle = node_dab_open(node_dab_path(paths));
    }
    if (st->node_handle >= 0)
        node_dab_update(
            st->node_handle, node,
            [&](node_rec* rec) {
                rec->status = NODE_IN_USE;
                rec->action = 8;
                rec->action_arg = 1;
                if (user >= 0) rec->user_number = uint16_t(user);
                rec->misc_flags = uint16_t((rec->misc_flags | set_bits) & ~clear_bits);
                return true;
            },
            true);
}

int choose_user(run_state* st, node_driver* n) {
    std::vector<int> returning;
    for (int u : st->users_started)
        if (!st->users_busy.count(u)) returning.push_back(u);
    bool fresh = returning.empty() || (st->next_new_user <= st->max_user && pick(n, 0, 99) < 40);
    if (fresh && st->next_new_user <= st->max_user) return st->next_new_user++;
    if (returning.empty()) return 0;
    return returning[size_t(pick(n, 0, int(returning.size()) - 1))];
}

void start_session(run_state* st, node_driver* n) {
    int user = choose_user(st, n);
    if (user == 0) return;
    n->user = user;
    n->sysop = user % 7 == 0;
    st->users_busy.insert(user);
    st->users_started.insert(user);
    host_update_node(st, n->node, user, 0, NODE_INTERRUPT);
    caller_info c;
    c.name = "Stress User " + std::to_string(user);
    c.user_number = user;
    c.security_level = n->sysop ? 95 : 20;
    c.time_left = 7200;
    door32_caller c32;
    c32.alias = c.name;
    c32.user_number = user;
    c32.security_level = c.security_level;
    c32.minutes_left = c.time_left / 60;
    if (n->door32 ? !start_door32(&n->d, st->b, n->node, c32)
                  : !start_door(&n->d, st->b, n->node, c)) {
        fault(st, "node %d: the door did not start", n->node);
        return;
    }
    fcntl(n->d.master_fd, F_SETFL, fcntl(n->d.master_fd, F_GETFL) | O_NONBLOCK);
    // The terminal leaves the set by itself when it is closed.
    epoll_event watch = {};
    watch.events = EPOLLIN;
    watch.data.u32 = uint32_t(n->node - 1);
    epoll_ctl(st->terminals, EPOLL_CTL_ADD, n->d.master_fd, &watch);
    n->running = true;
    stall_register(st, n);
    n->scr = screen{};
    n->fed = n->scan = 0;
    n->transcript.clear();
    n->transcribed = 0;
    n->actions_left = pick(n, 4, 30);
    n->planned = pick(n, 0, 99) < 25 ? ending::hangup : ending::quit;
    n->interrupted = n->saw_interrupt_text = false;
    n->phrase = 0;
    n->play = n->unsaved = -1;
    n->astray = n->welcomed = n->rolling = n->hang_up_now = false;
    n->typing.clear();
    n->bursts_typed.clear();
    n->idle_next = false;
    n->idle_cpu = -1;
    n->pending_since = -1;
    n->idle_until = 0;
    n->reaped = false;
    n->reacted_len = 0;
    n->react_again_at = 0;
    n->started_at = n->last_send = now_s();
    // Opening the game files takes locks; the doors that start just after the
    // clock moved roll the month over, one of them for all, and those that
    // start together on a fresh game directory create its files.
    double since = st->moves.empty() ? n->started_at : n->started_at - st->moves.back().moved_at;
    if (since < RUSH_S)
        stall_log_in(st, n);
    else
        stall_after_lock_key(st, n, LOCK_KEY_STALL_PERCENT, 40);
    n->hung_up_at = -1;
    ++st->sessions;
}

// The play under way, or the one that has just ended (its bonuses are
// printed after the solve).
play_note* current_play(run_state* st, node_driver* n) {
    long i = n->play >= 0 ? n->play : n->unsaved;
    return i >= 0 ? &st->play_log[size_t(i)] : nullptr;
}

// The play on this node is over as far as the screen tells; the door saves
// it after the last key it read in the play, and before its next prompt.
void end_play(run_state* st, node_driver* n) {
    if (n->play < 0) return;
    play_note& p = st->play_log[size_t(n->play)];
    p.saved_after = p.held_until;
    n->unsaved = n->play;
    n->play = -1;
    n->phrase = 0;
}

void play_saved(run_state* st, node_driver* n) {
    if (n->unsaved < 0) return;
    st->play_log[size_t(n->unsaved)].saved_before = now_s();
    n->unsaved = -1;
}

void session_ended(run_state* st, node_driver* n) {
    end_play(st, n); // a hang-up or an interruption in the middle of a play
    play_saved(st, n);
    st->session_notes[n->node].push_back({n->started_at, now_s(), n->user,
                                          n->hung_up_at >= 0      ? "hung up"
                                          : n->saw_interrupt_text ? "interrupted"
                                                                  : "quit",
                                          n->astray});
    n->running = false;
    if (n->astray) ++st->astray_sessions;
    stall_forget(st, n);
    st->users_busy.erase(n->user);
    if (n->d.exit_code != 1)
        fault(st, "node %d: the door ended with %d (user %d)", n->node, n->d.exit_code, n->user);
    if (n->saw_interrupt_text && !n->interrupted)
        fault(st, "node %d: interrupted though the host never asked", n->node);
    if (n->saw_interrupt_text) ++st->interrupts_obeyed;
    door_cleanup(&n->d);
    if (const char* dir = std::getenv("GWICK_STRESS_LOG")) {
        char name[512];
        std::snprintf(name, sizeof name, "%s/node%02d-session%04ld-user%d.log", dir, n->node,
                      st->sessions, n->user);
        n->transcript.append(n->d.output, n->transcribed, std::string::npos);
        write_file(name, n->transcript);
    }
    host_update_node(st, n->node, 0, 0, NODE_INTERRUPT);
}

// Counts the message identifiers a caller was shown.
void note_messages(run_state* st, node_driver* n, size_t from, size_t to) {
    const std::string& out = n->d.output;
    size_t at = from;
    while ((at = out.find("[m", at)) != std::string::npos && at + 9 <= to) {
        if (out[at + 8] == ']') {
            int id = std::atoi(out.substr(at + 2, 6).c_str());
            auto it = st->messages.find(id);
            // The sender's own typing echoes the text: not a delivery.
            if (it != st->messages.end() && it->second.sender_node != n->node)
                ++st->shown[{id, n->node}];
        }
        at += 2;
    }
}

// Letters the board gained since the last prompt of this play score.
void guess_result(run_state* st, node_driver* n) {
    int letters = n->scr.board_letters();
    play_note* p = current_play(st, n);
    if (n->board_before >= 0 && p != nullptr) {
        int revealed = letters - n->board_before;
        if (revealed < 0) fault(st, "node %d: the board lost letters", n->node);
        p->earned.score += long(revealed) * SCORE_PER_LETTER;
    }
    n->board_before = letters;
    n->guess_sent = false;
}

// The letters still hidden on the board of the phrase this node plays. The
// caller peeks at the board file for them (the text of a phrase being played
// does not change), so that plays end in solves often enough to test the
// bonuses and the extra plays.
std::string hidden_letters(run_state* st, node_driver* n) {
    std::string hidden;
    if (st->board_fd < 0)
        st->board_fd = open((st->b.game_dir + "/" + PHRASE_TABLE_FILE).c_str(), O_RDONLY);
    if (st->board_fd < 0) return hidden;
    uint8_t raw[PHRASE_RECORD_SIZE];
    off_t at = PHRASE_HEADER_SIZE + off_t(n->phrase - 1) * PHRASE_RECORD_SIZE;
    if (pread(st->board_fd, raw, sizeof raw, at) != PHRASE_RECORD_SIZE) return hidden;
    phrase_rec rec = decode_phrase_rec(raw);
    for (int p = 0; rec.phrase_text[p] && p < 240; ++p) {
        char c = rec.phrase_text[p];
        if (is_letter(c) && n->scr.cells[(p / 40) * 2 + 2][(p % 40) * 2] == '_')
            hidden += char(std::toupper(uint8_t(c)));
    }
    return hidden;
}

char choose_letter(node_driver* n) {
    static const char common[] = "ETAOINSHRDLUCMFWYPVBGKJQXZ";
    int r = pick(n, 0, 99);
    int i = r < 60 ? pick(n, 0, 9) : r < 90 ? pick(n, 10, 18) : pick(n, 19, 25);
    char c = common[i];
    return pick(n, 0, 1) ? c : char(std::tolower(c));
}

void send_message(run_state* st, node_driver* n) {
    int id = st->next_message++;
    char text[40];
    std::snprintf(text, sizeof text, "hello [m%06d] from %d", id, n->node);
    send(st, n, std::string(text) + "\r");
    message_sent& m = st->messages[id];
    m.sender_node = n->node;
    m.sent_at = now_s();
    m.unsure = n->astray;
}

void menu_action(run_state* st, node_driver* n) {
    if (st->stopping || n->actions_left <= 0) {
        if (n->planned == ending::hangup && !st->stopping) {
            n->hung_up_at = now_s();
            door_hangup(&n->d);
            return;
        }
        answer(st, n, "Q", MENU_IGNORES);
        return;
    }
    --n->actions_left;
    int r = pick(n, 2, 99);
    std::string keys;
    if (r < 30)
        keys = pick(n, 0, 1) ? "N" : "n";
    else if (r < 48)
        keys = pick(n, 0, 1) ? "P" : "\r";
    else if (r < 58)
        keys = std::to_string(pick(n, 1, MAX_PHRASES)) + "\r";
    else if (r < 64)
        keys = "R";
    else if (r < 69)
        keys = "L";
    else if (r < 73)
        keys = "D";
    else if (r < 76)
        keys = "S";
    else if (r < 78)
        keys = "C";
    else if (r < 80)
        keys = "X";
    else if (r < 82)
        keys = "?";
    else if (r < 87 || n->door32)
        keys = "\x15";
    else
        keys = "\x10";
    answer(st, n, keys, MENU_IGNORES);
    if (r < 64) stall_after_lock_key(st, n); // a phrase is taken or drawn
}

// ---- What the caller reacts to ----

// Where a screen's text was found in a door's output.
struct sighting {
    const char* text; // the text the table looks for
    size_t after;     // the offset in the output just past it
};

// The caller's reaction to one screen or prompt; false while the caller sits
// at the prompt without answering, and the prompt is looked at again later.
using reaction = bool (*)(run_state*, node_driver*, const sighting&);

bool press_any_key(run_state* st, node_driver* n, const sighting&) {
    send(st, n, " ");
    return true;
}

// Now and then the caller sits at the menu for a few seconds (and after a
// burst, when the burst said so): true while that time lasts.
bool sits_at_menu(run_state* st, node_driver* n) {
    if (n->idle_until == 0 && !st->stopping && n->actions_left > 0 &&
        (pick(n, 0, 99) < 3 || n->idle_next)) {
        n->idle_until = now_s() + (n->idle_next ? 1.5 : pick(n, 1, 4));
        n->idle_next = false;
        idle_begin(st, n);
    }
    return now_s() < n->idle_until;
}

// The caller got up from the prompt: a door left alone must have slept.
void stops_sitting(run_state* st, node_driver* n, const char* where) {
    if (n->idle_until != 0) idle_end(st, n, where);
    n->idle_until = 0;
}

bool choose_at_menu(run_state* st, node_driver* n, const sighting& s) {
    if (sits_at_menu(st, n)) return false;
    stops_sitting(st, n, s.text);
    play_saved(st, n);
    menu_action(st, n);
    return true;
}

// After a burst the caller may think a while before guessing: true while
// that time lasts.
bool thinks_before_guessing(run_state* st, node_driver* n) {
    if (n->idle_until == 0 && n->idle_next && !st->stopping) {
        n->idle_until = now_s() + 0.8;
        n->idle_next = false;
        idle_begin(st, n);
    }
    return now_s() < n->idle_until;
}

// A caller who means to hang up does it in the middle of a guess now and
// then, or at once when the clock has moved.
bool hangs_up_at_guess(run_state* st, node_driver* n) {
    if (st->stopping || n->planned != ending::hangup || n->actions_left > 0) return false;
    if (!n->hang_up_now && pick(n, 0, 2) != 0) return false;
    n->hung_up_at = now_s();
    door_hangup(&n->d);
    return true;
}

// Mostly a letter still hidden, so that plays end in solves often enough. A
// burst typed here must be over well before the countdown ends: what is left
// of it would go to the prompts after.
void type_guess(run_state* st, node_driver* n, bool thought) {
    std::string hidden = hidden_letters(st, n);
    char guess = choose_letter(n);
    if (!hidden.empty() && pick(n, 0, 99) < 85)
        guess = hidden[size_t(pick(n, 0, int(hidden.size()) - 1))];
    if (thought)
        send(st, n, std::string(1, guess));
    else
        answer(st, n, std::string(1, guess), GUESS_IGNORES, 0.3);
    stall_after_lock_key(st, n);
}

bool guess_a_letter(run_state* st, node_driver* n, const sighting& s) {
    if (n->play < 0) return true;
    if (thinks_before_guessing(st, n)) return false;
    bool thought = n->idle_until != 0;
    stops_sitting(st, n, s.text);
    guess_result(st, n);
    // The door prompts again only once it has read the last key.
    if (!n->astray) st->play_log[size_t(n->play)].held_until = n->last_send;
    if (hangs_up_at_guess(st, n)) return true;
    if (!st->stopping && pick(n, 0, 99) < 2) {
        n->time_out_planned = true; // let the countdown run out
        idle_begin(st, n);
        return true;
    }
    type_guess(st, n, thought);
    n->guess_sent = true;
    return true;
}

bool answer_replay(run_state* st, node_driver* n, const sighting&) {
    play_saved(st, n);
    bool again = !st->stopping && pick(n, 0, 2) != 0;
    send(st, n, again ? "Y" : "N");
    if (again) stall_after_lock_key(st, n);
    return true;
}

// All nodes, quit, or one node (any number, the caller's own too).
bool choose_node(run_state* st, node_driver* n, const sighting&) {
    int r = pick(n, 0, 99);
    if (r < 15)
        n->message_answer = "A";
    else if (r < 20)
        n->message_answer = "Q";
    else
        n->message_answer = std::to_string(pick(n, 1, st->nodes)) + "\r";
    send(st, n, n->message_answer);
    return true;
}

// The node prompt just answered says where the message goes; the refusals
// (own node, do not disturb) come before this prompt.
bool type_message(run_state* st, node_driver* n, const sighting&) {
    int id = st->next_message;
    send_message(st, n);
    message_sent& m = st->messages[id];
    if (n->message_answer == "A") {
        for (int t2 = 1; t2 <= st->nodes; ++t2)
            if (t2 != n->node && (t2 != DND_NODE || n->sysop)) m.targets.insert(t2);
    } else {
        m.targets.insert(std::atoi(n->message_answer.c_str()));
    }
    return true;
}

bool note_play_start(run_state* st, node_driver* n, const sighting& s) {
    end_play(st, n);
    play_saved(st, n);
    play_note p;
    p.node = n->node;
    p.user = n->user;
    p.phrase = n->phrase = std::atoi(n->d.output.c_str() + s.after);
    p.earned.plays = 1;
    p.seen_at = now_s();
    // The key that started the play was the last one typed, unless a key has
    // gone astray in this session: then only the session's start is known to
    // come before.
    p.timed = !n->astray;
    p.taken_after = p.held_until = n->astray ? n->started_at : n->last_send;
    n->play = long(st->play_log.size());
    st->play_log.push_back(p);
    n->board_before = -1;
    n->guess_sent = false;
    ++st->plays;
    return true;
}

bool note_play_lost(run_state* st, node_driver* n, const sighting&) {
    if (n->play < 0) return true;
    if (n->time_out_planned) idle_end(st, n, "Enter your guess: ");
    guess_result(st, n);
    if (!n->astray) st->play_log[size_t(n->play)].held_until = n->last_send;
    end_play(st, n);
    n->time_out_planned = false;
    return true;
}

// The countdown ran out with a guess typed: that key is read at some later
// prompt instead.
bool note_time_up(run_state* st, node_driver* n, const sighting& s) {
    if (n->play >= 0 && n->guess_sent) n->astray = true;
    return note_play_lost(st, n, s);
}

bool note_solve(run_state* st, node_driver* n, const sighting&) {
    if (n->play < 0) return true;
    guess_result(st, n);
    play_note& p = st->play_log[size_t(n->play)];
    if (!n->astray) p.held_until = n->last_send;
    p.earned.score += SOLVE_BONUS;
    ++p.earned.solved;
    ++st->solves;
    end_play(st, n);
    return true;
}

bool note_one_try_bonus(run_state* st, node_driver* n, const sighting&) {
    if (play_note* p = current_play(st, n)) {
        p->earned.score += COMPLETE_BONUS;
        ++p->earned.solved_whole;
    }
    return true;
}

bool note_extra_play(run_state* st, node_driver* n, const sighting&) {
    if (play_note* p = current_play(st, n)) ++p->earned.free_plays;
    return true;
}

bool note_interruption(run_state*, node_driver* n, const sighting&) {
    n->saw_interrupt_text = true;
    return true;
}

bool fault_on_screen(run_state* st, node_driver* n, const sighting& s) {
    fault(st, "node %d printed \"%s\"", n->node, s.text);
    return true;
}

bool read_on(run_state*, node_driver*, const sighting&) {
    return true;
}

// Past the log-in: a door that has just rolled the month over goes on to
// the board; so do the others of a rush.
bool note_welcome(run_state* st, node_driver* n, const sighting&) {
    note_greeting(st, n);
    if (n->rolling) stall_after_lock_key(st, n, 100, 3, true);
    return true;
}

// The door rolling the month over: stopped while it holds the player file,
// or later, between the new month and the cleared board.
bool note_rolling_over(run_state* st, node_driver* n, const sighting&) {
    n->rolling = true;
    if (st->stalls) {
        std::lock_guard<std::mutex> hold(st->stall.m);
        st->stall.rolling[size_t(n->node - 1)] = 1;
    }
    stall_after_lock_key(st, n, 50, 5, true);
    return true;
}

// Stopped between emptying the index and emptying the board.
bool stall_while_clearing(run_state* st, node_driver* n, const sighting&) {
    stall_after_lock_key(st, n, 100, 2, true);
    return true;
}

/* The screens and prompts the caller knows, as the door prints them, and
   what the caller does on each. Of those in the output not yet looked at,
   the one that starts first is taken (at one offset, the earlier row). A
   prompt whose text ends further on is taken only once its end (ends_with)
   has arrived. Rows that share a name are counted together in the summary. */
struct screen_reaction {
    const char* name;      // in the run's summary
    const char* text;      // what the door prints
    const char* ends_with; // or nullptr: the text is the whole of it
    reaction react;
};

const screen_reaction REACTIONS[] = {
    {"any key", "[Press any key]", nullptr, press_any_key},
    {"menu", "Your Choice > ", nullptr, choose_at_menu},
    {"expert menu", "C, ?, #", " > ", choose_at_menu},
    {"guess", "Enter your guess: ", nullptr, guess_a_letter},
    {"replay", "Replay same phrase (Y/n)? ", nullptr, answer_replay},
    {"node prompt", "uit [", "]: ", choose_node},
    {"message", "Message: ", nullptr, type_message},
    {"play", "This phrase is number ", ".", note_play_start},
    {"miss", "is an incorrect guess.", nullptr, note_play_lost},
    {"time up", "Time is up!", nullptr, note_time_up},
    {"solve", "You've solved it!  Bonus of ", nullptr, note_solve},
    {"one try", "Solved in one try.  Bonus of ", nullptr, note_one_try_bonus},
    {"extra play", "Extra Play!", nullptr, note_extra_play},
    {"interrupted", "Sorry, you are being interrupted.", nullptr, note_interruption},
    {"file failure", "Could not get file access!", nullptr, fault_on_screen},
    {"file failure", "Error locking File", nullptr, fault_on_screen},
    {"file failure", "Error Unlocking", nullptr, fault_on_screen},
    {"refused", "Don't bug", nullptr, read_on},
    {"refused", "Talk to yourself", nullptr, read_on},
    {"welcome", "Welcome back, ", nullptr, note_welcome},
    {"welcome", "Welcome to Glimmr Wick, ", nullptr, note_welcome},
    {"roll-over", "updating monthly data", nullptr, note_rolling_over},
    {"clearing", "Clearing Game Data!", nullptr, stall_while_clearing},
};

// The row whose text comes first in the output from `from` on, or nullptr.
const screen_reaction* first_screen(const std::string& out, size_t from, size_t* at) {
    const screen_reaction* first = nullptr;
    *at = std::string::npos;
    for (const screen_reaction& r : REACTIONS) {
        size_t found = out.find(r.text, from);
        if (found != std::string::npos && found < *at) {
            *at = found;
            first = &r;
        }
    }
    return first;
}

// Looks for the next thing the caller must react to; true when one was
// handled (there may be more).
bool react(run_state* st, node_driver* n) {
    const std::string& out = n->d.output;
    size_t best = 0;
    const screen_reaction* hit = first_screen(out, n->scan, &best);
    if (hit == nullptr) return false;
    size_t after = best + std::strlen(hit->text);
    if (hit->ends_with != nullptr && out.find(hit->ends_with, after) == std::string::npos)
        return false;
    while (n->fed < best) n->scr.put(uint8_t(out[n->fed++]));
    note_messages(st, n, n->scan, after);
    n->scan = after;
    if (!hit->react(st, n, {hit->text, after})) {
        n->scan = best; // the caller still sits there: look again later
        return false;
    }
    ++st->reactions[hit->name];
    return true;
}

// How often the callers met each screen, in the table's order.
void print_reactions(const run_state& st) {
    std::string line = "stress: reacted to";
    std::set<std::string> shown;
    for (const screen_reaction& r : REACTIONS) {
        if (!shown.insert(r.name).second) continue;
        auto it = st.reactions.find(r.name);
        std::string item = " " + std::string(r.name) + " " +
                           std::to_string(it == st.reactions.end() ? 0 : it->second) + ",";
        if (line.size() + item.size() > 100) {
            std::printf("%s\n", line.c_str());
            line = "stress:  ";
        }
        line += item;
    }
    line.pop_back();
    std::printf("%s\n", line.c_str());
}

void read_door(run_state* st, node_driver* n) {
    char buf[8192];
    for (;;) {
        ssize_t got = read(n->d.master_fd, buf, sizeof buf);
        if (got > 0) {
            if (n->pending_since >= 0) {
                double t = now_s();
                st->echo_after_wait_ms.push_back((t - st->wait_returned) * 1000.0);
                st->latencies_ms.push_back((t - n->pending_since) * 1000.0);
                n->pending_since = -1;
            }
            n->d.output.append(buf, size_t(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got == 0 || (got < 0 && errno != EAGAIN)) door_hangup(&n->d);
        return;
    }
}

// A door that did not finish in time is ended, not left behind: out of the
// stall thread's reach first, then continued (a stopped door takes no
// SIGTERM until it runs again) and told to end. SIGTERM, not SIGKILL: a
// client killed in the middle of a request can jam a GlusterFS mount.
void end_stuck_door(run_state* st, node_driver* n) {
    stall_forget(st, n);
    door_signal(&n->d, SIGCONT);
    door_signal(&n->d, SIGTERM);
}

// Waits at most timeout_ms for output from any door and reads every door
// that has some.
void read_ready_doors(run_state* st, int timeout_ms) {
    epoll_event ready[256];
    int count = epoll_wait(st->terminals, ready, int(std::size(ready)), timeout_ms);
    st->wait_returned = now_s();
    for (int i = 0; i < count; ++i) {
        node_driver& n = st->drivers[ready[i].data.u32];
        if (n.running && n.d.master_fd >= 0) read_door(st, &n);
    }
}

constexpr int DRIVER_NICE = -5;

// How long an unchanged screen is left before its prompt is looked at again.
constexpr double REACT_AGAIN_S = 0.010;

/* The driver stands for the host and the callers' terminals, which on a
   real board do not share one processor's queue with the doors. Its thread
   asks for a better share (it may not be allowed), and how long it waited
   for a processor is printed, so that the key-to-echo figure can be told
   apart from the driver's own waits on a loaded machine. */
struct driver_share {
    bool raised = false;
    pid_t thread = 0;
};

driver_share raise_driver() {
    driver_share d;
    d.thread = gettid();
    // The doors it starts are not raised with it: they start at nice 0.
    sched_param normal = {};
    d.raised = sched_setscheduler(0, SCHED_OTHER | SCHED_RESET_ON_FORK, &normal) == 0 &&
               setpriority(PRIO_PROCESS, id_t(d.thread), DRIVER_NICE) == 0;
    return d;
}

// Seconds the thread has waited for a processor so far (-1: not known).
double waited_for_processor(pid_t thread) {
    std::string stat = read_file("/proc/self/task/" + std::to_string(thread) + "/schedstat");
    unsigned long long ran = 0, waited = 0;
    if (std::sscanf(stat.c_str(), "%llu %llu", &ran, &waited) != 2) return -1;
    return double(waited) / 1e9;
}

void drive(run_state* st) {
    st->terminals = epoll_create1(EPOLL_CLOEXEC);
    double deadline = st->seconds;
    double hard_stop = st->seconds + 180;
    for (node_driver& n : st->drivers) start_session(st, &n);
    double next_interrupt = 2;
    std::mt19937 host_rng(12345);
    for (;;) {
        double t = now_s();
        if (t >= deadline) st->stopping = true;
        if (t >= hard_stop) {
            fault(st, "the doors did not finish within %.0f seconds", hard_stop);
            for (node_driver& n : st->drivers)
                if (n.running) {
                    fault(st, "node %d (user %d) was stuck; its last output: %s", n.node, n.user,
                          printable_tail(n.d.output).c_str());
                    end_stuck_door(st, &n);
                }
            // All were told to end at once, so the wait is a few seconds
            // however many are stuck.
            double wait_until = now_s() + STUCK_DOOR_WAIT_S;
            for (node_driver& n : st->drivers)
                if (n.running) {
                    door_wait_exit(&n.d, std::max(0, int((wait_until - now_s()) * 1000)));
                    n.d.exit_code = 1;
                    session_ended(st, &n);
                }
            return;
        }
        // The host interrupts a session now and then.
        if (!st->stopping && t >= next_interrupt) {
            next_interrupt = t + 1.5 + double(host_rng() % 1000) / 500.0;
            node_driver& n = st->drivers[host_rng() % st->drivers.size()];
            if (n.running && !n.interrupted && !n.door32) {
                n.interrupted = true;
                host_update_node(st, n.node, -1, NODE_INTERRUPT, 0);
            }
        }
        double work_from = now_s();
        bool any = false;
        double next_typing = 0.020;
        for (node_driver& n : st->drivers) {
            if (!n.running) continue;
            any = true;
            next_typing = std::min(next_typing, type_ahead(st, &n));
        }
        if (!any && st->stopping) return;
        move_clock(st);
        double work_s = now_s() - work_from;
        read_ready_doors(st, std::max(1, int(next_typing * 1000)));
        work_from = now_s();
        reap_doors(st);
        for (node_driver& n : st->drivers) {
            if (!n.running) {
                if (st->stopping || st->hold_starts) continue;
                start_session(st, &n);
                // Starting a door takes a while, and many start at once as
                // the month rolls over: the other doors' echoes are read
                // between the starts, not after all of them.
                if (n.running) read_ready_doors(st, 0);
                continue;
            }
            // A prompt is answered only once the answer to the last one is typed.
            if (n.d.master_fd >= 0 && n.typing.empty() &&
                (n.d.output.size() != n.reacted_len || now_s() >= n.react_again_at)) {
                while (n.d.master_fd >= 0 && n.typing.empty() && react(st, &n)) {
                }
                n.reacted_len = n.d.output.size();
                n.react_again_at = now_s() + REACT_AGAIN_S;
            }
            if (n.reaped) {
                int status = n.reap_status;
                n.d.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
                if (n.d.master_fd >= 0) read_door(st, &n);
                while (n.d.master_fd >= 0 && react(st, &n)) {
                }
                note_messages(st, &n, n.scan, n.d.output.size());
                n.d.pid = -1;
                session_ended(st, &n);
            }
        }
        st->loop_work_ms.push_back((work_s + now_s() - work_from) * 1000);
    }
}

// Each user's plays in the order they were saved: a user plays on one node
// at a time, and a session saves its plays one after the other.
std::map<int, std::vector<const play_note*>> plays_by_user(const run_state* st) {
    std::map<int, std::vector<const play_note*>> by_user;
    for (const play_note& p : st->play_log) by_user[p.user].push_back(&p);
    return by_user;
}

/* Where roll-over k (counted from 1; 0 is the run's start) may fall among a
   user's plays: at cut c, plays [0, c) were saved before it and the rest
   after. A play can be saved before the roll-over only if its save may come
   before the roll-over was seen done, and after it only if its save may come
   after the clock moved. */
std::vector<size_t> possible_cuts(const run_state* st, const std::vector<const play_note*>& plays,
                                  size_t k) {
    if (k == 0) return {0};
    if (k > st->moves.size()) return {plays.size()};
    const month_move& m = st->moves[k - 1];
    std::vector<size_t> cuts;
    for (size_t c = 0; c <= plays.size(); ++c) {
        bool fits = true;
        for (size_t i = 0; i < c && fits; ++i) fits = plays[i]->saved_after < m.done_at;
        for (size_t i = c; i < plays.size() && fits; ++i)
            fits = plays[i]->saved_before > m.moved_at;
        if (fits) cuts.push_back(c);
    }
    return cuts;
}

tally sum_plays(const std::vector<const play_note*>& plays, size_t from, size_t to) {
    tally t;
    for (size_t i = from; i < to; ++i) t.add(plays[i]->earned);
    return t;
}

// The scores a user may have had when roll-over k cleared them.
std::set<long> month_scores(const run_state* st, const std::vector<const play_note*>& plays,
                            size_t k) {
    std::set<long> scores;
    for (size_t from : possible_cuts(st, plays, k - 1))
        for (size_t to : possible_cuts(st, plays, k))
            if (from <= to) scores.insert(sum_plays(plays, from, to).score);
    if (scores.empty()) scores.insert(0);
    return scores;
}

/* What roll-over k wrote into the header: last month's best score and its
   record (the lowest record on a tie, nobody when nobody scored). */
void check_month_best(run_state* st, const std::map<int, std::vector<const play_note*>>& by_user,
                      const std::map<int, int>& record_of, size_t k) {
    const month_move& m = st->moves[k - 1];
    if (!m.header_read) return;
    const player_file_header& h = m.header;
    if (h.score_month != m.month)
        fault(st, "after the clock moved into month %d, GWUSERS.GAM names month %d", m.month,
              h.score_month);
    long best = h.last_month_score;
    bool best_found = best == 0 && h.last_month_record == 0;
    for (const auto& [user, plays] : by_user) {
        std::set<long> scores = month_scores(st, plays, k);
        auto rec = record_of.find(user);
        int record = rec == record_of.end() ? 0 : rec->second;
        if (*scores.begin() > best)
            fault(st,
                  "roll-over %zu: user %d had at least %ld points, the best of the month is %ld", k,
                  user, *scores.begin(), best);
        if (best > 0 && record != 0 && record < h.last_month_record && *scores.begin() >= best)
            fault(st, "roll-over %zu: record %d had %ld points before record %d", k, record,
                  *scores.begin(), int(h.last_month_record));
        if (best > 0 && record == h.last_month_record && scores.count(best)) best_found = true;
    }
    if (!best_found)
        fault(st,
              "roll-over %zu named record %d with %ld points as the month's best; no caller "
              "could have had that",
              k, int(h.last_month_record), best);
}

void check_players(run_state* st) {
    std::string data = read_file(st->b.game_dir + "/" + PLAYER_FILE);
    if (data.size() < size_t(PLAYER_HEADER_SIZE)) {
        fault(st, "GWUSERS.GAM is missing or short");
        return;
    }
    auto raw = [&](size_t off) { return reinterpret_cast<const uint8_t*>(data.data()) + off; };
    player_file_header h = decode_player_header(raw(0));
    if (h.player_count != st->users_started.size())
        fault(st, "GWUSERS.GAM holds %u players, %zu played", unsigned(h.player_count),
              st->users_started.size());
    if (data.size() != PLAYER_HEADER_SIZE + size_t(h.player_count) * PLAYER_RECORD_SIZE)
        fault(st, "GWUSERS.GAM is %zu bytes for %u players", data.size(), unsigned(h.player_count));
    auto by_user = plays_by_user(st);
    std::set<int> seen;
    std::map<int, int> record_of;
    long best = 0;
    for (int n = 1; n <= h.player_count; ++n) {
        size_t off = PLAYER_HEADER_SIZE + size_t(n - 1) * PLAYER_RECORD_SIZE;
        if (off + PLAYER_RECORD_SIZE > data.size()) break;
        player_rec p = decode_player_rec(raw(off));
        if (p.record_number != n) fault(st, "player record %d says it is %d", n, p.record_number);
        if (!seen.insert(p.user_number).second) fault(st, "user %d has two records", p.user_number);
        record_of[p.user_number] = n;
        // The counters hold what was saved since the last roll-over.
        tally file{p.score, p.plays, p.solved, p.solved_whole, p.free_plays};
        const std::vector<const play_note*>& plays = by_user[p.user_number];
        std::vector<size_t> cuts = possible_cuts(st, plays, st->moves.size());
        bool matches = false;
        for (size_t c : cuts) matches = matches || sum_plays(plays, c, plays.size()) == file;
        if (!matches) {
            tally t = sum_plays(plays, cuts.empty() ? 0 : cuts.front(), plays.size());
            fault(st,
                  "user %d: file has score %d plays %d solved %d whole %d free %d; callers earned "
                  "%ld %d %d %d %d%s",
                  p.user_number, p.score, p.plays, p.solved, p.solved_whole, p.free_plays, t.score,
                  t.plays, t.solved, t.solved_whole, t.free_plays,
                  cuts.size() > 1 ? " (or less: plays saved as the month changed)" : "");
        }
        best = std::max(best, long(p.score));
    }
    for (size_t k = 1; k <= st->moves.size(); ++k) {
        check_month_best(st, by_user, record_of, k);
        if (st->moves[k - 1].header_read)
            best = std::max(best, long(st->moves[k - 1].header.last_month_score));
    }
    // The champion is the best score ever saved: a month's best is saved
    // before its roll-over, and scores only grow within a month.
    if (h.champion_score != best)
        fault(st, "the champion has %d points, the best score saved is %ld", h.champion_score,
              best);
    if (!st->moves.empty() && h.score_month != st->moves.back().month)
        fault(st, "GWUSERS.GAM names month %d at the end; the clock shows month %d", h.score_month,
              st->moves.back().month);
}

/* Every message reaches each node it was sent to once: shown to a caller
   there, or still in the node's file. Keys that went astray (typed for a
   guess whose time ran out) change what the driver can know: the sender's
   answers may have landed in other fields, and a key waiting stops a message
   display, which then empties the file all the same (a key stops any text
   the door shows). Such messages, and deliveries to such sessions, are not
   counted. */
void check_messages(run_state* st) {
    const bbs_paths paths = {st->b.root, st->b.game_dir, st->b.ctrl_dir, st->b.data_dir};
    // Each node's file read once, not once per message: on a network mount
    // every open is a round trip per directory of the path.
    std::vector<std::string> files(size_t(st->nodes) + 1);
    for (int t = 1; t <= st->nodes; ++t) files[size_t(t)] = read_file(message_file_path(paths, t));
    for (const auto& [id, m] : st->messages) {
        if (m.unsure) continue;
        for (int t = 1; t <= st->nodes; ++t) {
            int times = 0;
            auto it = st->shown.find({id, t});
            if (it != st->shown.end()) times = it->second;
            char tag[16];
            std::snprintf(tag, sizeof tag, "[m%06d]", id);
            if (files[size_t(t)].find(tag) != std::string::npos) ++times;
            int want = m.targets.count(t) ? 1 : 0;
            bool may_be_cut = false;
            for (const session_note& sn : st->session_notes[t])
                may_be_cut = may_be_cut || (sn.astray && m.sent_at < sn.end);
            if (times != want && !(times == 0 && may_be_cut)) {
                std::string sessions;
                for (const session_note& sn : st->session_notes[t]) {
                    char one[96];
                    std::snprintf(one, sizeof one, " [%.2f-%.2f user %d %s]", sn.start, sn.end,
                                  sn.user, sn.how);
                    sessions += one;
                }
                fault(st,
                      "message %d from node %d at %.2f: seen %d times on node %d, expected %d;%s",
                      id, m.sender_node, m.sent_at, times, t, want, sessions.c_str());
            }
        }
    }
}

/* Two doors on one phrase at once. A door holds its phrase at least from the
   moment "This phrase is number" arrived to the last key it read in the play.
   A phrase number names the same phrase only within one month: a door still
   playing last month's phrase may meet a new phrase in the same slot. So
   plays are compared only when both were certainly taken in the same month. */
void check_play_overlaps(run_state* st) {
    std::map<int, std::vector<const play_note*>> by_phrase;
    for (const play_note& p : st->play_log)
        if (p.timed && p.held_until > p.seen_at) by_phrase[p.phrase].push_back(&p);
    for (auto& [phrase, list] : by_phrase) {
        std::sort(list.begin(), list.end(),
                  [](const play_note* a, const play_note* b) { return a->seen_at < b->seen_at; });
        for (size_t i = 0; i < list.size(); ++i) {
            auto month_i = months_between(st, list[i]->taken_after, list[i]->seen_at);
            for (size_t j = i + 1; j < list.size() && list[j]->seen_at < list[i]->held_until; ++j) {
                auto month_j = months_between(st, list[j]->taken_after, list[j]->seen_at);
                if (month_i.first == month_i.second && month_i == month_j)
                    fault(st, "phrase %d played on nodes %d and %d at once", phrase, list[i]->node,
                          list[j]->node);
            }
        }
    }
}

void check_files_with_sysop_tool(run_state* st) {
    std::string cmd = "cd '" + st->b.game_dir + "' && '" GWICK_TOOLS_DIR "/gwick-sysop' check";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        fault(st, "gwick-sysop could not be run");
        return;
    }
    char line[512];
    while (std::fgets(line, sizeof line, p)) out += line;
    int status = pclose(p);
    if (status == 0) return;
    // One fault per line, so that a long report is not cut short.
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        fault(st, "gwick-sysop check: %s", out.substr(at, end - at).c_str());
        at = end + 1;
    }
    if (out.empty()) fault(st, "gwick-sysop check failed and said nothing");
}

void write_game_files(const bbs& b) {
    write_file(b.game_dir + "/GWICK.CFG",
               "Glimmr Wick stress run\r\nnot used\r\n" + std::to_string(MAX_PHRASES) + "\r\n" +
                   std::to_string(PLAYS_PER_DAY) + "\r\n" + std::to_string(PLAYS_PER_DAY * 20) +
                   "\r\n" + std::to_string(SCORE_PER_LETTER) + "\r\n" +
                   std::to_string(SOLVE_BONUS) + "\r\n" + std::to_string(COMPLETE_BONUS) + "\r\n" +
                   std::to_string(EXTRA_PLAY_LETTERS) + "\r\n" + std::to_string(SECONDS_PER_GUESS) +
                   "\r\n");
    // Short sentences, so plays end in solves often enough.
    write_file(b.game_dir + "/GWSOURCE.TXT", read_file(GWICK_SOURCE_DIR "/data/GWSOURCE.TXT"));
    write_file(b.game_dir + "/GWWELCOM.SCR", "\x01HWelcome to the stress run.\x01N\r\n");
    write_file(b.game_dir + "/GWICK.HLP", "Help.\r\n");
}

double percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

/* The doors' wait log (GWICK_WAIT_LOG): a line per wait for a file another
   door held, "<ms> <1 if had> <file>", a line per lock held 2 ms or longer,
   "hold <ms> <file>", and per door as it ended "locks <asked> <waited>".
   Printed as the share of lock requests that had to wait, the median, 99th
   percentile and worst of the waits, and then per file the waits and the
   long holds that caused them. */
struct file_waits {
    std::vector<double> waits, holds;
};

// How many of the waits over LONG_WAIT_MS ended within LET_GO_MS after a
// door the stress had stopped for long was let go on: those waited for a
// stopped door (or for the doors queued behind it), not for the locking.
constexpr double LONG_WAIT_MS = 250;
constexpr uint64_t LET_GO_MS = 20;

// The kinds of long stop, as stall_stop is told them.
constexpr struct {
    char kind;
    const char* what;
} STOP_KINDS[] = {
    {'k', "after a locking key"},
    {'r', "in a log-in rush"},
    {'m', "as the board was made or the month rolled over"},
    {'a', "at random"},
};

void print_waits_behind_stops(const std::vector<std::pair<double, uint64_t>>& waits,
                              std::vector<stall_control::let_go> let_go) {
    auto earlier = [](const stall_control::let_go& a, const stall_control::let_go& b) {
        return a.ms < b.ms;
    };
    std::sort(let_go.begin(), let_go.end(), earlier);
    long long_waits = 0, behind = 0;
    std::map<char, long> by_kind;
    for (const auto& [ms, ended] : waits) {
        if (ms <= LONG_WAIT_MS) continue;
        ++long_waits;
        stall_control::let_go from{ended - std::min(ended, LET_GO_MS), 0};
        auto at = std::lower_bound(let_go.begin(), let_go.end(), from, earlier);
        if (at == let_go.end() || at->ms > ended) continue;
        ++behind;
        ++by_kind[at->kind];
    }
    std::printf("stress:   %ld waits over %.0f ms, %ld of them ended within %llu ms of a stopped "
                "door let go on",
                long_waits, LONG_WAIT_MS, behind, static_cast<unsigned long long>(LET_GO_MS));
    for (const auto& k : STOP_KINDS)
        if (by_kind[k.kind] > 0) std::printf(", %ld stopped %s", by_kind[k.kind], k.what);
    std::printf("\n");
}

void print_lock_waits(const std::string& path, const std::vector<stall_control::let_go>& let_go) {
    std::vector<std::pair<double, uint64_t>> ended_at; // each wait and when it ended
    std::vector<double> waits;
    std::map<std::string, file_waits> by_file;
    long asked = 0, waited = 0, given_up = 0, doors = 0;
    std::istringstream log(read_file(path));
    for (std::string line; std::getline(log, line);) {
        long a = 0, w = 0;
        double ms = 0;
        int had = 0;
        char name[64] = "?";
        unsigned long long when = 0;
        auto file = [&name] {
            // Every node's message file on one line.
            std::string n = name;
            bool message = n.size() > 5 && n[0] == 'N' && n.compare(n.size() - 4, 4, ".MSG") == 0;
            return message ? std::string("N*.MSG") : n;
        };
        if (std::sscanf(line.c_str(), "locks %ld %ld", &a, &w) == 2) {
            asked += a;
            waited += w;
            ++doors;
        } else if (std::sscanf(line.c_str(), "hold %lf %63s", &ms, name) >= 1) {
            by_file[file()].holds.push_back(ms);
        } else if (std::sscanf(line.c_str(), "%lf %d %63s %llu", &ms, &had, name, &when) >= 2) {
            waits.push_back(ms);
            ended_at.push_back({ms, uint64_t(when)});
            by_file[file()].waits.push_back(ms);
            if (!had) ++given_up;
        }
    }
    std::printf("stress: lock waits: %ld of %ld locks waited (%.1f%%, %ld doors counted); %zu "
                "waits, median %.0f ms, p99 %.0f ms, worst %.0f ms, %ld given up\n",
                waited, asked, asked > 0 ? 100.0 * double(waited) / double(asked) : 0.0, doors,
                waits.size(), percentile(waits, 0.5), percentile(waits, 0.99), percentile(waits, 1),
                given_up);
    if (!let_go.empty()) print_waits_behind_stops(ended_at, let_go);
    for (auto& [name, f] : by_file)
        std::printf("stress:   %-12s %zu waits (median %.0f, p99 %.0f ms), %zu holds of 2 ms or "
                    "more (median %.0f, p99 %.0f, worst %.0f ms)\n",
                    name.c_str(), f.waits.size(), percentile(f.waits, 0.5),
                    percentile(f.waits, 0.99), f.holds.size(), percentile(f.holds, 0.5),
                    percentile(f.holds, 0.99), percentile(f.holds, 1));
}

} // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    struct sigaction ended = {};
    ended.sa_handler = note_child_ended;
    ended.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigaction(SIGCHLD, &ended, nullptr);
    run_state st;
    unsigned seed = 1;
    std::string dir = "/tmp", mirror_dir;
    int door32_every = 4;
    for (int i = 1; i < argc; ++i) {
        bool has_value = i + 1 < argc;
        if (!std::strcmp(argv[i], "--nodes") && has_value)
            st.nodes = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--seconds") && has_value)
            st.seconds = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--seed") && has_value)
            seed = unsigned(std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--stalls"))
            st.stalls = true;
        else if (!std::strcmp(argv[i], "--rollovers") && has_value)
            st.rollovers = std::max(0, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--key-bursts"))
            st.key_bursts = true;
        else if (!std::strcmp(argv[i], "--dir") && has_value)
            dir = argv[++i];
        else if (!std::strcmp(argv[i], "--mirror-dir") && has_value)
            mirror_dir = argv[++i];
        else if (!std::strcmp(argv[i], "--door32-every") && has_value)
            door32_every = std::max(0, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr,
                         "usage: gwick_stress [--nodes N] [--seconds S] [--seed X] [--stalls] "
                         "[--rollovers N] [--key-bursts] [--dir DIR [--mirror-dir DIR2]] "
                         "[--door32-every K]\n");
            return 2;
        }
    }
    st.nodes = std::clamp(st.nodes, 4, 255);
    st.b = make_bbs(st.nodes, "", dir);
    if (!mirror_dir.empty() && !set_bbs_mirror(&st.b, mirror_dir)) {
        std::fprintf(stderr, "gwick_stress: %s does not show the BBS made in %s\n",
                     mirror_dir.c_str(), st.b.root.c_str());
        remove_bbs(st.b);
        return 2;
    }
    write_game_files(st.b);
    // Every door adds its waits to one log: the one the caller names (the
    // benchmark does), or a new one on the local disk. Never on the board:
    // on a network mount each line would cost the doors round trips of
    // their own, which is not what is measured.
    const char* named_log = std::getenv("GWICK_WAIT_LOG");
    std::string wait_log = named_log && *named_log ? named_log : "";
    bool own_log = wait_log.empty();
    if (own_log) {
        char made[] = "/tmp/gwwaitsXXXXXX";
        int fd = mkstemp(made);
        if (fd >= 0) close(fd);
        wait_log = fd >= 0 ? made : st.b.root + "/WAITS.LOG";
    }
    setenv("GWICK_WAIT_LOG", wait_log.c_str(), 1);
    st.max_user = st.nodes * 3;
    for (int u = 1; u <= st.max_user; ++u)
        set_user_name(st.b, u, "Stress User " + std::to_string(u));
    for (int node = 1; node <= st.nodes; ++node) {
        mark_node_in_use(st.b, node, 0, 8);
        if (node == DND_NODE) set_node_flags(st.b, node, NODE_DO_NOT_DISTURB, 0);
    }
    st.drivers.resize(size_t(st.nodes));
    for (int i = 0; i < st.nodes; ++i) {
        st.drivers[size_t(i)].node = i + 1;
        st.drivers[size_t(i)].door32 = door32_every > 0 && (i + 1) % door32_every == 0;
        st.drivers[size_t(i)].rng.seed(seed * 1000003u + unsigned(i));
    }
    plan_rollovers(&st);
    double started = now_s();
    stalls_begin(&st, seed);
    driver_share share = raise_driver();
    double driver_waited = waited_for_processor(share.thread);
    drive(&st);
    driver_waited = waited_for_processor(share.thread) - driver_waited;
    close(st.terminals);
    if (st.board_fd >= 0) close(st.board_fd);
    if (st.node_handle >= 0) node_dab_close(st.node_handle);
    stalls_end(&st);
    double elapsed = now_s() - started;
    finish_moves(&st);

    check_players(&st);
    check_messages(&st);
    check_play_overlaps(&st);
    check_files_with_sysop_tool(&st);

    std::printf(
        "stress: %d nodes (%d on DOOR32.SYS), %ld sessions, %ld plays, %ld solves, %ld keys, "
        "%zu messages, %ld interruptions, %.1f s\n",
        st.nodes, door32_every > 0 ? st.nodes / door32_every : 0, st.sessions, st.plays, st.solves,
        st.keys, st.messages.size(), st.interrupts_obeyed, elapsed);
    print_reactions(st);
    if (st.stalls)
        std::printf("stress: %ld stalls injected (%ld right after a locking key, %ld of them in "
                    "log-in rushes), %ld short stops, %ld doors at a lower priority, %ld "
                    "callers hung up as the clock moved\n",
                    st.stall.stalls, st.stall.after_lock_keys, st.stall.in_rushes,
                    st.stall.short_stops, st.stall.reniced, st.rush_hangups);
    if (st.stalls)
        std::printf("stress: %ld doors stopped as the board was created or the month rolled over "
                    "(%ld such moments)\n",
                    st.stall.watch_stops, st.stall.watched);
    if (st.rollovers > 0)
        std::printf("stress: the month rolled over %zu times (%d asked for)\n", st.moves.size(),
                    st.rollovers);
    if (st.key_bursts)
        std::printf("stress: %ld key bursts typed ahead, %ld idle doors timed\n", st.bursts,
                    st.idle_checks);
    if (st.astray_sessions > 0)
        std::printf("stress: %ld sessions where a guess's time ran out with keys typed (their "
                    "later timing and messages not judged)\n",
                    st.astray_sessions);
    if (!st.b.mirror_root.empty())
        std::printf("stress: odd nodes played in %s, even nodes in %s\n", st.b.root.c_str(),
                    st.b.mirror_root.c_str());
    std::printf("stress: key to echo: median %.2f ms, p99 %.2f ms over %zu keys\n",
                percentile(st.latencies_ms, 0.5), percentile(st.latencies_ms, 0.99),
                st.latencies_ms.size());
    print_lock_waits(wait_log, st.stall.let_go_ms);
    std::printf("stress: the driver's loop: work median %.2f ms, p99 %.2f ms, worst %.0f ms over "
                "%zu turns; echoes read a median %.2f ms, p99 %.2f ms after the wait that saw "
                "them\n",
                percentile(st.loop_work_ms, 0.5), percentile(st.loop_work_ms, 0.99),
                percentile(st.loop_work_ms, 1), st.loop_work_ms.size(),
                percentile(st.echo_after_wait_ms, 0.5), percentile(st.echo_after_wait_ms, 0.99));
    std::printf("stress: the driver waited %.1f s for a processor in %.1f s (%s %d)\n",
                driver_waited, elapsed, share.raised ? "at nice" : "not allowed nice", DRIVER_NICE);
    for (const std::string& f : st.faults) std::printf("FAULT: %s\n", f.c_str());
    if (st.faults.empty()) {
        std::printf("stress: every check holds\n");
        remove_bbs(st.b);
        if (own_log) unlink(wait_log.c_str());
        return 0;
    }
    std::printf("stress: %zu faults; the board is kept in %s, the wait log in %s\n",
                st.faults.size(), st.b.root.c_str(), wait_log.c_str());
    return 1;
}
