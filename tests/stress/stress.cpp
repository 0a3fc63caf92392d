// Many real doors on one board. Lays out a BBS, runs a gwick on every node
// under a pseudo-terminal and drives each as a scripted caller with its own
// seed: new and returning players, new phrases, play next, numbers, replays,
// listings, reports, who's online, messages to one node and to all, idling,
// time-outs, hang-ups in the middle of a guess and the host interrupting
// sessions. At the end the game files are checked against what the callers
// were seen to do, and the figures are printed.
//
//   gwick_stress [--nodes N] [--seconds S] [--seed X]
//
// Exit status 0 when every check holds.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <random>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "game/phrase_table.h"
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
constexpr int DND_NODE = 3; // a node whose callers do not want to be disturbed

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
};

struct message_sent {
    int sender_node;
    std::set<int> targets;
    double sent_at = 0;
};

// How each session on a node went, to explain a fault.
struct session_note {
    double start, end;
    int user;
    const char* how;
};

struct play_interval {
    int node;
    double start, end;
};

enum class ending { none, quit, hangup, interrupt };

// One node: its door, the caller on it and the driver's view of the screen.
struct node_driver {
    int node = 0;
    door d;
    bool running = false;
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
    // The play under way.
    int phrase = 0;
    double phrase_start = 0;
    int board_before = -1;
    bool guess_sent = false;
    double guess_prompt_at = 0;
    bool time_out_planned = false;
    std::string message_answer; // what was typed at the node prompt
    std::string transcript;     // output and keys interleaved, for GWICK_STRESS_LOG
    size_t transcribed = 0;
};

struct run_state {
    bbs b;
    int nodes = 32;
    double seconds = 40;
    std::vector<node_driver> drivers;
    std::map<int, tally> expected; // by user number
    std::set<int> users_started;
    std::set<int> users_busy;
    int next_new_user = 1;
    int max_user = 0;
    long keys = 0, plays = 0, sessions = 0, interrupts_obeyed = 0, solves = 0;
    int next_message = 1;
    std::map<int, message_sent> messages;
    std::map<std::pair<int, int>, int> shown; // (id, node) -> times seen
    std::map<int, std::vector<play_interval>> intervals;
    std::map<int, std::vector<session_note>> session_notes; // by node
    std::vector<double> latencies_ms;
    std::vector<std::string> faults;
    bool stopping = false;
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

// Updates the host's record of a node under a whole-file lock, as the host
// does, so no door's flag change is lost to it.
void host_update_node(run_state* st, int node, int user, uint16_t set_bits, uint16_t clear_bits) {
    node_rec rec = get_node(st->b, node);
    rec.status = NODE_IN_USE;
    rec.action = 8;
    rec.action_arg = 1;
    if (user >= 0) rec.user_number = uint16_t(user);
    rec.misc_flags = uint16_t((rec.misc_flags | set_bits) & ~clear_bits);
    // set_node writes the record whole under the lock; the flags of this
    // moment are re-read just before, so only the host's own bits change.
    node_rec now = get_node(st->b, node);
    rec.misc_flags = uint16_t((now.misc_flags | set_bits) & ~clear_bits);
    set_node(st->b, node, rec);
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
    if (!start_door(&n->d, st->b, n->node, c)) {
        fault(st, "node %d: the door did not start", n->node);
        return;
    }
    fcntl(n->d.master_fd, F_SETFL, fcntl(n->d.master_fd, F_GETFL) | O_NONBLOCK);
    n->running = true;
    n->scr = screen{};
    n->fed = n->scan = 0;
    n->transcript.clear();
    n->transcribed = 0;
    n->actions_left = pick(n, 4, 30);
    n->planned = pick(n, 0, 99) < 25 ? ending::hangup : ending::quit;
    n->interrupted = n->saw_interrupt_text = false;
    n->phrase = 0;
    n->pending_since = -1;
    n->idle_until = 0;
    n->started_at = now_s();
    n->hung_up_at = -1;
    ++st->sessions;
}

void end_play(run_state* st, node_driver* n) {
    if (n->phrase == 0) return;
    st->intervals[n->phrase].push_back({n->node, n->phrase_start, now_s()});
    n->phrase = 0;
}

void session_ended(run_state* st, node_driver* n) {
    // After a hang-up the door releases its phrase some time before it ends;
    // the hang-up is the earliest moment another door may take it.
    if (n->hung_up_at >= 0 && n->phrase != 0) {
        st->intervals[n->phrase].push_back({n->node, n->phrase_start, n->hung_up_at});
        n->phrase = 0;
    }
    end_play(st, n);
    st->session_notes[n->node].push_back({n->started_at, now_s(), n->user,
                                          n->hung_up_at >= 0      ? "hung up"
                                          : n->saw_interrupt_text ? "interrupted"
                                                                  : "quit"});
    n->running = false;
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

void guess_result(run_state* st, node_driver* n) {
    int letters = n->scr.board_letters();
    if (n->board_before >= 0 && n->guess_sent) {
        int revealed = letters - n->board_before;
        if (revealed < 0) fault(st, "node %d: the board lost letters", n->node);
        st->expected[n->user].score += long(revealed) * SCORE_PER_LETTER;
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
    int fd = open((st->b.game_dir + "/GWGLIMMR.GAM").c_str(), O_RDONLY);
    if (fd < 0) return hidden;
    uint8_t raw[PHRASE_RECORD_SIZE];
    off_t at = PHRASE_HEADER_SIZE + off_t(n->phrase - 1) * PHRASE_RECORD_SIZE;
    bool ok = pread(fd, raw, sizeof raw, at) == PHRASE_RECORD_SIZE;
    close(fd);
    if (!ok) return hidden;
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
}

void menu_action(run_state* st, node_driver* n) {
    if (st->stopping || n->actions_left <= 0) {
        if (n->planned == ending::hangup && !st->stopping) {
            n->hung_up_at = now_s();
            door_hangup(&n->d);
            return;
        }
        send(st, n, "Q");
        return;
    }
    --n->actions_left;
    int r = pick(n, 2, 99);
    if (r < 30)
        send(st, n, pick(n, 0, 1) ? "N" : "n");
    else if (r < 48)
        send(st, n, pick(n, 0, 1) ? "P" : "\r");
    else if (r < 58)
        send(st, n, std::to_string(pick(n, 1, MAX_PHRASES)) + "\r");
    else if (r < 64)
        send(st, n, "R");
    else if (r < 69)
        send(st, n, "L");
    else if (r < 73)
        send(st, n, "D");
    else if (r < 76)
        send(st, n, "S");
    else if (r < 78)
        send(st, n, "C");
    else if (r < 80)
        send(st, n, "X");
    else if (r < 82)
        send(st, n, "?");
    else if (r < 87)
        send(st, n, "\x15");
    else
        send(st, n, "\x10");
}

// Looks for the next thing the caller must react to; true when one was
// handled (there may be more).
bool react(run_state* st, node_driver* n) {
    const std::string& out = n->d.output;
    struct pattern {
        const char* text;
        int id;
    };
    static const pattern patterns[] = {
        {"[Press any key]", 1},
        {"Your Choice > ", 2},
        {"C, ?, #", 3},
        {"Enter your guess: ", 4},
        {"Replay same phrase (Y/n)? ", 5},
        {"uit [", 6},
        {"Message: ", 7},
        {"This phrase is number ", 8},
        {"is an incorrect guess.", 9},
        {"Time is up!", 9},
        {"You've solved it!  Bonus of ", 10},
        {"Solved in one try.  Bonus of ", 11},
        {"Extra Play!", 12},
        {"Sorry, you are being interrupted.", 13},
        {"Could not get file access!", 14},
        {"Error locking File", 14},
        {"Error Unlocking", 14},
        {"Don't bug", 15},
        {"Talk to yourself", 15},
    };
    size_t best = std::string::npos;
    const pattern* hit = nullptr;
    for (const pattern& p : patterns) {
        size_t at = out.find(p.text, n->scan);
        if (at != std::string::npos && at < best) {
            best = at;
            hit = &p;
        }
    }
    if (hit == nullptr) return false;
    size_t after = best + std::strlen(hit->text);
    // Prompts that end further on: wait until their end has arrived.
    if (hit->id == 3 && out.find(" > ", after) == std::string::npos) return false;
    if (hit->id == 6 && out.find("]: ", after) == std::string::npos) return false;
    if (hit->id == 8 && out.find('.', after) == std::string::npos) return false;
    while (n->fed < best) n->scr.put(uint8_t(out[n->fed++]));
    note_messages(st, n, n->scan, after);
    n->scan = after;
    tally& t = st->expected[n->user];
    switch (hit->id) {
    case 1:
        send(st, n, " ");
        break;
    case 2:
    case 3:
        // Now and then the caller sits at the prompt for a few seconds; the
        // prompt is looked at again once that time is over.
        if (n->idle_until == 0 && !st->stopping && n->actions_left > 0 && pick(n, 0, 99) < 3)
            n->idle_until = now_s() + pick(n, 1, 4);
        if (now_s() < n->idle_until) {
            n->scan = best;
            return false;
        }
        n->idle_until = 0;
        menu_action(st, n);
        break;
    case 4: {
        if (n->phrase == 0) break;
        guess_result(st, n);
        if (!st->stopping && n->planned == ending::hangup && n->actions_left <= 0 &&
            pick(n, 0, 2) == 0) {
            n->hung_up_at = now_s();
            door_hangup(&n->d);
            break;
        }
        if (!st->stopping && pick(n, 0, 99) < 2) {
            n->time_out_planned = true; // let the countdown run out
            break;
        }
        {
            std::string hidden = hidden_letters(st, n);
            char guess = choose_letter(n);
            if (!hidden.empty() && pick(n, 0, 99) < 85)
                guess = hidden[size_t(pick(n, 0, int(hidden.size()) - 1))];
            send(st, n, std::string(1, guess));
        }
        n->guess_sent = true;
        break;
    }
    case 5:
        send(st, n, st->stopping || pick(n, 0, 2) == 0 ? "N" : "Y");
        break;
    case 6: {
        int r = pick(n, 0, 99);
        if (r < 15)
            n->message_answer = "A";
        else if (r < 20)
            n->message_answer = "Q";
        else
            n->message_answer = std::to_string(pick(n, 1, st->nodes)) + "\r";
        send(st, n, n->message_answer);
        break;
    }
    case 7: {
        // The node prompt just answered says where the message goes; the
        // refusals (own node, do not disturb) come before this prompt.
        int id = st->next_message;
        send_message(st, n);
        message_sent& m = st->messages[id];
        if (n->message_answer == "A") {
            for (int t2 = 1; t2 <= st->nodes; ++t2)
                if (t2 != n->node && (t2 != DND_NODE || n->sysop)) m.targets.insert(t2);
        } else {
            m.targets.insert(std::atoi(n->message_answer.c_str()));
        }
        break;
    }
    case 8: {
        end_play(st, n);
        n->phrase = std::atoi(out.c_str() + after);
        n->phrase_start = now_s();
        n->board_before = -1;
        n->guess_sent = false;
        ++t.plays;
        ++st->plays;
        break;
    }
    case 9:
        guess_result(st, n);
        end_play(st, n);
        n->time_out_planned = false;
        break;
    case 10:
        guess_result(st, n);
        end_play(st, n);
        t.score += SOLVE_BONUS;
        ++t.solved;
        ++st->solves;
        break;
    case 11:
        t.score += COMPLETE_BONUS;
        ++t.solved_whole;
        break;
    case 12:
        ++t.free_plays;
        break;
    case 13:
        n->saw_interrupt_text = true;
        break;
    case 14:
        fault(st, "node %d printed \"%s\"", n->node, hit->text);
        break;
    case 15:
        break;
    }
    return true;
}

void read_door(run_state* st, node_driver* n) {
    char buf[8192];
    for (;;) {
        ssize_t got = read(n->d.master_fd, buf, sizeof buf);
        if (got > 0) {
            if (n->pending_since >= 0) {
                st->latencies_ms.push_back((now_s() - n->pending_since) * 1000.0);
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

void drive(run_state* st) {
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
                    n.d.exit_code = 1;
                    session_ended(st, &n);
                }
            return;
        }
        // The host interrupts a session now and then.
        if (!st->stopping && t >= next_interrupt) {
            next_interrupt = t + 1.5 + (host_rng() % 1000) / 500.0;
            node_driver& n = st->drivers[host_rng() % st->drivers.size()];
            if (n.running && !n.interrupted) {
                n.interrupted = true;
                host_update_node(st, n.node, -1, NODE_INTERRUPT, 0);
            }
        }
        std::vector<pollfd> fds;
        std::vector<node_driver*> owners;
        bool any = false;
        for (node_driver& n : st->drivers) {
            if (!n.running) continue;
            any = true;
            if (n.d.master_fd >= 0) {
                fds.push_back({n.d.master_fd, POLLIN, 0});
                owners.push_back(&n);
            }
        }
        if (!any && st->stopping) return;
        poll(fds.data(), fds.size(), 20);
        for (size_t i = 0; i < fds.size(); ++i)
            if (fds[i].revents) read_door(st, owners[i]);
        for (node_driver& n : st->drivers) {
            if (!n.running) {
                if (!st->stopping) start_session(st, &n);
                continue;
            }
            while (n.d.master_fd >= 0 && react(st, &n)) {
            }
            int status = 0;
            if (waitpid(n.d.pid, &status, WNOHANG) == n.d.pid) {
                n.d.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
                if (n.d.master_fd >= 0) read_door(st, &n);
                while (n.d.master_fd >= 0 && react(st, &n)) {
                }
                note_messages(st, &n, n.scan, n.d.output.size());
                n.d.pid = -1;
                session_ended(st, &n);
            }
        }
    }
}

void check_players(run_state* st) {
    std::string data = read_file(st->b.game_dir + "/GWUSERS.GAM");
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
    std::set<int> seen;
    long best = 0;
    for (int n = 1; n <= h.player_count; ++n) {
        size_t off = PLAYER_HEADER_SIZE + size_t(n - 1) * PLAYER_RECORD_SIZE;
        if (off + PLAYER_RECORD_SIZE > data.size()) break;
        player_rec p = decode_player_rec(raw(off));
        if (p.record_number != n) fault(st, "player record %d says it is %d", n, p.record_number);
        if (!seen.insert(p.user_number).second) fault(st, "user %d has two records", p.user_number);
        const tally& t = st->expected[p.user_number];
        if (p.score != t.score || p.plays != t.plays || p.solved != t.solved ||
            p.solved_whole != t.solved_whole || p.free_plays != t.free_plays)
            fault(st,
                  "user %d: file has score %d plays %d solved %d whole %d free %d; callers earned "
                  "%ld %d %d %d %d",
                  p.user_number, p.score, p.plays, p.solved, p.solved_whole, p.free_plays, t.score,
                  t.plays, t.solved, t.solved_whole, t.free_plays);
        best = std::max(best, long(p.score));
    }
    if (h.champion_score != best)
        fault(st, "the champion has %d points, the best score saved is %ld", h.champion_score,
              best);
}

void check_messages(run_state* st) {
    for (const auto& [id, m] : st->messages) {
        for (int t = 1; t <= st->nodes; ++t) {
            int times = 0;
            auto it = st->shown.find({id, t});
            if (it != st->shown.end()) times = it->second;
            char tag[16];
            std::snprintf(tag, sizeof tag, "[m%06d]", id);
            std::string file = read_file(st->b.data_dir + "MSGS/N" +
                                         (t < 10    ? "00"
                                          : t < 100 ? "0"
                                                    : "") +
                                         std::to_string(t) + ".MSG");
            if (file.find(tag) != std::string::npos) ++times;
            int want = m.targets.count(t) ? 1 : 0;
            if (times != want) {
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

void check_play_overlaps(run_state* st) {
    for (auto& [phrase, list] : st->intervals) {
        std::sort(list.begin(), list.end(),
                  [](const play_interval& a, const play_interval& b) { return a.start < b.start; });
        for (size_t i = 1; i < list.size(); ++i)
            if (list[i].start < list[i - 1].end)
                fault(st, "phrase %d played on nodes %d and %d at once", phrase, list[i - 1].node,
                      list[i].node);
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
    if (status != 0) fault(st, "gwick-sysop check found faults:\n%s", out.c_str());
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

} // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    run_state st;
    unsigned seed = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--nodes"))
            st.nodes = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--seconds"))
            st.seconds = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--seed"))
            seed = unsigned(std::atoi(argv[i + 1]));
    }
    st.nodes = std::clamp(st.nodes, 4, 250);
    st.b = make_bbs(st.nodes);
    write_game_files(st.b);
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
        st.drivers[size_t(i)].rng.seed(seed * 1000003u + unsigned(i));
    }
    double started = now_s();
    drive(&st);
    double elapsed = now_s() - started;

    check_players(&st);
    check_messages(&st);
    check_play_overlaps(&st);
    check_files_with_sysop_tool(&st);

    std::printf(
        "stress: %d nodes, %ld sessions, %ld plays, %ld solves, %ld keys, %zu messages, %ld "
        "interruptions, %.1f s\n",
        st.nodes, st.sessions, st.plays, st.solves, st.keys, st.messages.size(),
        st.interrupts_obeyed, elapsed);
    std::printf("stress: key to echo: median %.2f ms, p99 %.2f ms over %zu keys\n",
                percentile(st.latencies_ms, 0.5), percentile(st.latencies_ms, 0.99),
                st.latencies_ms.size());
    for (const std::string& f : st.faults) std::printf("FAULT: %s\n", f.c_str());
    if (st.faults.empty()) {
        std::printf("stress: every check holds\n");
        remove_bbs(st.b);
        return 0;
    }
    std::printf("stress: %zu faults; the board is kept in %s\n", st.faults.size(),
                st.b.root.c_str());
    return 1;
}
