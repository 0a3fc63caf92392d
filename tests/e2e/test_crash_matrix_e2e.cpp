// The crash-point matrix: one whole scripted session (a draw, a hit, a
// miss, a replay, a solve, a message to another node, quit) is run once to
// count the calls that change files, then again with a fault at each of
// those calls in turn: the process killed there, or the call failing with
// EIO or ENOSPC. Five boards: a fresh directory, a growing table, a steady
// full one, one at the turn of the month, and one whose sentence file was
// changed. After each cut the sysop's check passes (after the remedy it
// names for a killed door), a further session plays, no phrase or sentence
// mark is left stuck, no scratch file stays, and each caller's score is at
// least what was confirmed to the caller and never more than was earned.
//
// Each door is a copy of this test process running the door's own entry
// under a pseudo-terminal, with the fault armed in the table of file calls;
// the boards are made once per test and copied for each cell.
//
// GWICK_CRASH_MATRIX=long (make stress) adds faults on every read, failures
// that last from the chosen call to the end of the session, and writes cut
// short by a disk that fills.
// GWICK_CRASH_MATRIX_AT=N runs only the cells at call N, and
// GWICK_CRASH_MATRIX_SHOW=1 prints the screens of each cell run.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "game/sentences.h"
#include "game_board.h"
#include "platform/clock.h"
#include "platform/file_calls.h"
#include "tool_runner.h"

namespace fs = std::filesystem;

namespace {

// Every sentence has one letter twice and three letters once, and none
// holds MISS: whichever sentence a draw picks, the session guesses and
// scores alike and makes the same calls, but for a draw that picks again
// the sentence of the phrase it replaces (one mark fewer to write), which
// moves the later calls of that run by one.
constexpr const char* SENTENCES = "AAB CD\r\nEEF GH\r\nIIJ KL\r\nMMN OP\r\nQQR ST\r\nUUV WX\r\n";
constexpr const char* CHANGED_SENTENCES =
    "AAB CD\r\nEEF GH\r\nIIJ KL\r\nMMN OP\r\nQQR ST\r\nUUV WX\r\nBBD FH\r\n";
constexpr char MISS = 'Y';
constexpr int LETTER_POINTS = 10;
constexpr int SOLVE_POINTS = 100;
constexpr int ONE_TRY_POINTS = 250;
constexpr const char* MESSAGE_TEXT = "Crash test greetings";
constexpr int CALLER = 1;     // the scripted session's caller, on node 1
constexpr int SETUP_USER = 2; // who made the board
constexpr int MESSAGED = 2;   // the node the message goes to (user 4 is on it)
constexpr int NEXT_USER = 3;  // the further session's caller

// What every failure the door reports contains ("Error ...", "... could
// not ...", "Cannot ...", "There is no room ...").
const char* const FAILURE_WORDS[] = {"rror", "ould not", "annot ", "no room"};

// What the door at the cut writes into memory shared with the test.
struct shared_report {
    uint64_t changing_calls; // counted over the whole session (counting run)
    int struck_kind;         // the kind of call the fault hit, -1 before
};
shared_report* g_report = nullptr; // this worker's own
constexpr int MAX_WORKERS = 16;

void note_strike(pf_call_kind kind) {
    if (g_report) g_report->struck_kind = kind;
}

void skip_pause(int) {}

// Text between the mark and the next of the patterns: which one came first
// (its index), with the mark moved past it; -1 when the door ended or
// nothing came within the time.
int await_any(door* d, const std::vector<std::string>& patterns, int timeout_ms = 8000) {
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        size_t best = std::string::npos;
        int which = -1;
        for (size_t i = 0; i < patterns.size(); ++i) {
            size_t at = d->output.find(patterns[i], d->mark);
            if (at < best) {
                best = at;
                which = int(i);
            }
        }
        if (which >= 0) {
            d->mark = best + patterns[size_t(which)].size();
            return which;
        }
        auto spent = std::chrono::steady_clock::now() - start;
        if (d->exit_code != -1 ||
            std::chrono::duration_cast<std::chrono::milliseconds>(spent).count() > timeout_ms)
            return -1;
        if (!door_read_more(d, 100)) return -1;
    }
}

// A line that reports a failure; the door's notice that it builds a damaged
// index again is a repair, not a failure.
bool shows_failure(const std::string& text) {
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.find("must re-create") != std::string::npos) continue;
        for (const char* w : FAILURE_WORDS)
            if (line.find(w) != std::string::npos) return true;
    }
    return false;
}

// The letters of a phrase, the doubled one first (as every sentence has it).
std::string letters_of(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c >= 'A' && c <= 'Z' && out.find(c) == std::string::npos) out += c;
    return out;
}

int count_of(const std::string& text, char c) {
    int n = 0;
    for (char t : text) n += t == c;
    return n;
}

// One play as the script makes it: solve it in one go, or the doubled
// letter then a miss (and the rest on the replay).
enum class play_plan { solve, hit_then_miss };

struct session_result {
    int earned = 0;    // points the caller's guesses and bonuses came to
    int confirmed = 0; // earned as of the last end of a play that showed no failure
    bool failure_shown = false;
    bool played = false; // at least one guess was asked for
    bool message_sent = false;
    std::string stuck; // what the script waited for in vain
    int exit_code = -1;
};

/*
 * Drives one door through the menu: for each planned play "N" (or "P" when
 * told), the guesses the plan gives, "Y" to a replay after a planned miss,
 * then a message to node MESSAGED when asked for, then Q. It follows the
 * screen, so a fault that ends a step early only moves the script on.
 */
session_result run_session(door* d, const bbs& b, const std::vector<play_plan>& plays,
                           bool send_message, char play_key = 'N') {
    enum ev { MENU, GUESS, NUMBER, REPLAY, PAUSE, NODE_ASK, MESSAGE, SOLVED, ONE_TRY, MISSED };
    const std::vector<std::string> patterns = {"Your Choice > ",
                                               "Enter your guess: ",
                                               "This phrase is number ",
                                               "Replay same phrase",
                                               "[Press any key]",
                                               "Number of node to send message to",
                                               "Message: ",
                                               "You've solved it!",
                                               "Solved in one try.",
                                               "is an incorrect guess."};
    session_result r;
    size_t next_play = 0;
    bool message_asked = false;
    bool quitting = false;
    std::string phrase, guesses, revealed;
    size_t since_confirm = d->mark;
    bool replaying = false;
    // The end of a play saves the caller's record: the next prompt confirms
    // the points unless a failure was shown since the last one.
    bool play_ended = false;
    auto confirm_point = [&] {
        std::string text = d->output.substr(since_confirm, d->mark - since_confirm);
        bool failed = shows_failure(text);
        if (failed)
            r.failure_shown = true;
        else if (play_ended)
            r.confirmed = r.earned;
        if (play_ended || failed) since_confirm = d->mark;
        play_ended = false;
    };
    for (;;) {
        int e = await_any(d, patterns);
        if (e < 0) break;
        switch (e) {
        case MENU:
            confirm_point();
            replaying = false;
            if (next_play < plays.size()) {
                door_send(d, std::string(1, play_key));
                ++next_play;
            } else if (send_message && !message_asked) {
                message_asked = true;
                door_send(d, "\x10");
            } else {
                quitting = true;
                door_send(d, "Q");
            }
            break;
        case NUMBER: {
            // The phrase as the slot holds it: its letters, and those an
            // earlier play showed already, which score nothing again.
            int n = std::atoi(d->output.c_str() + d->mark);
            phrase_rec slot = n > 0 ? stored_phrase(b, n) : phrase_rec{};
            std::string text = slot.phrase_text;
            std::string shown = slot.shown_text;
            if (letters_of(text).size() != 4) text = shown = "AAB CD";
            if (!replaying) {
                phrase = text;
                revealed = letters_of(shown);
            }
            std::string hidden;
            for (char c : letters_of(phrase))
                if (revealed.find(c) == std::string::npos) hidden += c;
            if (hidden.empty()) hidden = letters_of(phrase);
            bool solve = next_play > 0 && plays[next_play - 1] == play_plan::solve;
            if (replaying || solve)
                guesses = hidden;
            else
                guesses = std::string(1, hidden[0]) + MISS;
            break;
        }
        case GUESS: {
            r.played = true;
            char g = guesses.empty() ? MISS : guesses[0];
            if (!guesses.empty()) guesses.erase(0, 1);
            if (revealed.find(g) == std::string::npos) {
                r.earned += LETTER_POINTS * count_of(phrase, g);
                revealed += g;
            }
            door_send(d, std::string(1, g));
            break;
        }
        case REPLAY:
            confirm_point();
            // One replay a play: a phrase whose progress could not be saved
            // would be offered again and again.
            door_send(d, replaying ? "N" : "Y");
            replaying = true;
            break;
        case PAUSE:
            door_send(d, " ");
            break;
        case NODE_ASK:
            door_send(d, std::to_string(MESSAGED) + "\r");
            break;
        case MESSAGE:
            door_send(d, std::string(MESSAGE_TEXT) + "\r");
            r.message_sent = true;
            break;
        case SOLVED:
            r.earned += SOLVE_POINTS;
            play_ended = true;
            break;
        case MISSED:
            play_ended = true;
            break;
        case ONE_TRY:
            r.earned += ONE_TRY_POINTS;
            break;
        }
    }
    r.exit_code = door_wait_exit(d, 10000);
    if (r.exit_code == -1) r.stuck = quitting ? "the door did not end after Q" : "no prompt";
    if (shows_failure(d->output.substr(since_confirm))) r.failure_shown = true;
    return r;
}

// A door on node 1 for the user, as a copy of this process with its pauses
// skipped and, when given, a fault armed.
bool start_test_door(door* d, const bbs& b, int user, const pf_fault* fault) {
    pf_fault armed = fault ? *fault : pf_fault{};
    return start_door_in_process(d, b, 1, numbered_caller(user), [armed] {
        pf_set_sleep_hook(skip_pause);
        pf_reset_call_counts();
        if (armed.calls != 0) pf_set_fault(armed);
    });
}

session_result play_door(const bbs& b, int user, const std::vector<play_plan>& plays, bool message,
                         const pf_fault* fault = nullptr, char play_key = 'N',
                         std::string* screen = nullptr) {
    door_guard g;
    if (!start_test_door(&g.d, b, user, fault)) {
        session_result r;
        r.stuck = "the door did not start";
        return r;
    }
    session_result r = run_session(&g.d, b, plays, message, play_key);
    if (screen) *screen = g.d.output;
    return r;
}

// The sysop tool run in the game directory: its exit status and output.
int run_sysop(const bbs& b, const std::vector<std::string>& args, std::string* out) {
    tool_call call = sysop_tool_call(args);
    call.dir = b.game_dir;
    tool_run t = run_tool(call);
    *out = t.output;
    return t.exit_code;
}

enum class board_kind { fresh, growing, steady, rollover, changed };

const char* board_name(board_kind k) {
    switch (k) {
    case board_kind::fresh:
        return "fresh";
    case board_kind::growing:
        return "growing";
    case board_kind::steady:
        return "steady";
    case board_kind::rollover:
        return "rollover";
    case board_kind::changed:
        return "changed";
    }
    return "?";
}

constexpr int64_t NEXT_MONTH = 32 * 86400;

// The score of the user's record, 0 when there is none.
player_rec player_of(const bbs& b, int user) {
    std::string bytes = read_file(game_file(b, PLAYER_FILE));
    for (size_t at = PLAYER_HEADER_SIZE; at + PLAYER_RECORD_SIZE <= bytes.size();
         at += PLAYER_RECORD_SIZE) {
        player_rec p = decode_player_rec(reinterpret_cast<const uint8_t*>(bytes.data() + at));
        if (p.user_number == user) return p;
    }
    return player_rec{};
}

// The board before the session: made by real doors of SETUP_USER.
struct board {
    bbs b;
    int64_t clock = 0;
    player_rec best{}; // the month's best before the session (the board's maker)
};

board make_board(board_kind kind, int nodes = 4) {
    int max_phrases = kind == board_kind::growing ? 4 : 3;
    board out;
    out.b = make_game_board(nodes, board_config("Crash matrix", max_phrases, 60), SENTENCES);
    std::vector<play_plan> setup;
    if (kind == board_kind::growing) setup = {play_plan::solve, play_plan::hit_then_miss};
    if (kind == board_kind::steady || kind == board_kind::rollover || kind == board_kind::changed)
        setup = {play_plan::solve, play_plan::hit_then_miss, play_plan::solve};
    if (!setup.empty()) {
        session_result r = play_door(out.b, SETUP_USER, setup, false);
        EXPECT_EQ(r.exit_code, 1) << board_name(kind) << ": the board's own session failed";
    }
    if (kind == board_kind::changed)
        write_file(game_file(out.b, "GWSOURCE.TXT"), CHANGED_SENTENCES);
    if (kind == board_kind::rollover) {
        out.clock = NEXT_MONTH;
        set_bbs_clock(out.b, out.clock);
    }
    out.best = player_of(out.b, SETUP_USER);
    if (nodes >= MESSAGED) mark_node_in_use(out.b, MESSAGED, 4);
    return out;
}

// A copy of the board's whole tree for one cell.
bbs copy_board(const board& from) {
    bbs b = from.b;
    std::string templ = from.b.root + "-cellXXXXXX";
    if (!mkdtemp(templ.data())) return b;
    fs::remove(templ);
    fs::copy(from.b.root, templ, fs::copy_options::recursive);
    b.root = templ;
    b.game_dir = templ + "/GAME";
    b.ctrl_dir = templ + "/CTRL/";
    b.data_dir = templ + "/DATA/";
    b.clock_file = bbs_clock_file(templ);
    return b;
}

std::vector<std::string> scratch_left(const bbs& b) {
    std::vector<std::string> out;
    for (const std::string& dir : {b.game_dir, b.data_dir + "MSGS"}) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir, ec)) {
            std::string n = e.path().filename().string();
            bool probe = n.size() == 12 && n.rfind("FIL", 0) == 0 && n.find(".TST") == 8;
            bool create = n.size() > 4 && n.compare(n.size() - 4, 4, ".new") == 0;
            if (probe || create) out.push_back(n);
        }
    }
    return out;
}

// Eleven minutes pass: the locking test's file is old enough to be nobody's,
// and the doors' look for left-overs, made every ten minutes, is due.
void age_probe_scratch(const bbs& b) {
    auto age = [](const fs::path& p) {
        std::error_code ec;
        auto written = fs::last_write_time(p, ec);
        if (!ec) fs::last_write_time(p, written - std::chrono::minutes(11), ec);
    };
    for (const std::string& n : scratch_left(b))
        if (n.rfind("FIL", 0) == 0) age(fs::path(b.game_dir) / n);
    age(fs::path(b.game_dir) / "GWSWEEP.DAT");
}

struct fault_kind {
    const char* name;
    pf_fault_action action;
    int err;
    uint32_t calls;
    uint64_t times;
};

std::string describe(const fault_kind& f, uint64_t at, int kind) {
    char text[96];
    std::snprintf(text, sizeof text, "%s at call %llu (%s)", f.name,
                  static_cast<unsigned long long>(at),
                  kind >= 0 ? pf_call_name(pf_call_kind(kind)) : "not reached");
    return text;
}

/*
 * One cell: the session with the fault, then what a sysop and the next
 * caller find. Returns what went wrong, "" when the cell holds.
 */
std::string run_cell(const board& base, board_kind kind, const fault_kind& f, uint64_t at) {
    bbs b = copy_board(base);
    bbs_guard cleanup{b};
    pf_fault fault;
    fault.calls = f.calls;
    fault.first = at;
    fault.times = f.times;
    fault.action = f.action;
    fault.err = f.err;
    fault.on_strike = note_strike;
    g_report->struck_kind = -1;
    std::string problems;
    auto problem = [&](const std::string& p) { problems += "\n    " + p; };

    std::string screen;
    session_result cut =
        play_door(b, CALLER, {play_plan::hit_then_miss}, true, &fault, 'N', &screen);
    std::string where = describe(f, at, g_report->struck_kind);
    bool killed = cut.exit_code == -2;
    if (!cut.stuck.empty()) problem("the session under the fault: " + cut.stuck);
    if (!killed && cut.exit_code != 1 && cut.exit_code != 0)
        problem("the door under the fault ended with " + std::to_string(cut.exit_code));

    std::string out;
    // A door that died, or whose every write failed from the cut on, could
    // not clear what it held: the host frees the node of a door that died,
    // the sysop frees the phrases of doors that are gone, and the next door
    // comes more than ten minutes later: it sweeps the left-over scratch
    // files then, the locking test's, which carries no maker's name, among
    // them as it is old by then.
    bool lasting = f.times == 0;
    if (killed) {
        node_rec free_node{};
        set_node(b, 1, free_node);
    }
    if (killed || lasting) {
        run_sysop(b, {"release", "--stale", "--ctrl", b.ctrl_dir}, &out);
        age_probe_scratch(b);
    }
    int checked = run_sysop(b, {"check"}, &out);
    std::string first_check = out;

    std::string next_screen;
    session_result next =
        play_door(b, NEXT_USER, {play_plan::solve}, false, nullptr, 'P', &next_screen);
    if (!next.stuck.empty()) problem("the next session: " + next.stuck);
    if (next.exit_code != 1)
        problem("the next session ended with " + std::to_string(next.exit_code));
    if (!next.played) problem("the next session could not play");
    if (next.failure_shown) problem("the next session showed a failure");

    if (run_sysop(b, {"check"}, &out) != 0)
        problem("check fails after the next session:\n" + out +
                (checked != 0 ? "    (right after the cut:\n" + first_check + "    )" : ""));
    for (int n = 1; n <= stored_phrase_header(b).phrase_count; ++n)
        if (stored_phrase(b, n).being_played != 0)
            problem("phrase " + std::to_string(n) + " is still marked as being played");
    for (const std::string& s : scratch_left(b)) problem("scratch file left: " + s);

    int score = player_of(b, CALLER).score;
    if (score < cut.confirmed)
        problem("score " + std::to_string(score) + ", but " + std::to_string(cut.confirmed) +
                " was confirmed");
    if (score > cut.earned)
        problem("score " + std::to_string(score) + ", but only " + std::to_string(cut.earned) +
                " was earned");
    bool told_nothing = !killed && !cut.failure_shown && cut.stuck.empty();
    if (told_nothing && score != cut.earned)
        problem("score " + std::to_string(score) + " of " + std::to_string(cut.earned) +
                " earned, and the caller was told nothing");
    if (told_nothing && cut.message_sent &&
        read_file(b.data_dir + "MSGS/N00" + std::to_string(MESSAGED) + ".MSG").find(MESSAGE_TEXT) ==
            std::string::npos)
        problem("the message was lost, and the caller was told nothing");
    int next_score = player_of(b, NEXT_USER).score;
    if (next_score != next.earned)
        problem("the next caller's score is " + std::to_string(next_score) + " of " +
                std::to_string(next.earned) + " earned");
    int maker_score = player_of(b, SETUP_USER).score;
    if (kind != board_kind::rollover && maker_score != base.best.score)
        problem("the board's maker's score went from " + std::to_string(base.best.score) + " to " +
                std::to_string(maker_score));
    if (kind == board_kind::rollover) {
        player_file_header h = stored_player_header(b);
        if (h.last_month_score != base.best.score || h.last_month_record != base.best.record_number)
            problem("last month's best is record " + std::to_string(h.last_month_record) +
                    " with " + std::to_string(h.last_month_score) + ", not record " +
                    std::to_string(base.best.record_number) + " with " +
                    std::to_string(base.best.score));
    }
    if (std::getenv("GWICK_CRASH_MATRIX_SHOW"))
        std::fprintf(stderr, "==== %s %s\n---- the cut session:\n%s\n---- the next:\n%s\n",
                     board_name(kind), where.c_str(), strip_ansi(screen).c_str(),
                     strip_ansi(next_screen).c_str());
    if (problems.empty()) return "";
    return std::string(board_name(kind)) + ", " + where + ":" + problems;
}

bool long_form() {
    const char* v = std::getenv("GWICK_CRASH_MATRIX");
    return v && std::strcmp(v, "long") == 0;
}

const fault_kind SHORT_KINDS[] = {
    {"SIGKILL", PF_FAULT_KILL, 0, PF_CHANGING_CALLS, 1},
    {"EIO", PF_FAULT_ERRNO, EIO, PF_CHANGING_CALLS, 1},
    {"ENOSPC", PF_FAULT_ERRNO, ENOSPC, PF_CHANGING_CALLS, 1},
};
const fault_kind LONG_KINDS[] = {
    {"EIO on a read", PF_FAULT_ERRNO, EIO, pf_call_bit(PF_CALL_READ) | pf_call_bit(PF_CALL_PREAD),
     1},
    {"ENOSPC from here on", PF_FAULT_ERRNO, ENOSPC, PF_CHANGING_CALLS, 0},
    {"a short write", PF_FAULT_SHORT, 0, PF_CHANGING_CALLS, 1},
};

struct matrix_cell {
    board_kind board;
    int fault; // index into SHORT_KINDS, then LONG_KINDS
};

class CrashMatrix : public testing::TestWithParam<matrix_cell> {
  protected:
    static void SetUpTestSuite() {
        void* page = mmap(nullptr, sizeof(shared_report) * MAX_WORKERS, PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(page, MAP_FAILED);
        g_report = static_cast<shared_report*>(page);
    }
};

// How many calls of the fault's kinds the whole session makes, counted by
// the door itself.
uint64_t calls_in_session(const board& base, uint32_t kinds) {
    bbs b = copy_board(base);
    bbs_guard cleanup{b};
    pf_fault counter;
    counter.calls = kinds;
    counter.first = UINT64_MAX; // counts, never strikes
    counter.times = 1;
    door_guard g;
    g_report->changing_calls = 0;
    bool started = start_door_in_process(
        &g.d, b, 1, numbered_caller(CALLER),
        [counter] {
            pf_set_sleep_hook(skip_pause);
            pf_set_fault(counter);
        },
        [] { g_report->changing_calls = pf_fault_counted(); });
    EXPECT_TRUE(started);
    session_result r = run_session(&g.d, b, {play_plan::hit_then_miss}, true);
    EXPECT_EQ(r.exit_code, 1) << g.d.output;
    EXPECT_FALSE(r.failure_shown) << g.d.output;
    EXPECT_TRUE(r.message_sent);
    EXPECT_EQ(r.earned, 2 * LETTER_POINTS + 3 * LETTER_POINTS + SOLVE_POINTS);
    EXPECT_EQ(player_of(b, CALLER).score, r.earned);
    return g_report->changing_calls;
}

int worker_count() {
    const char* v = std::getenv("GWICK_CRASH_MATRIX_JOBS");
    int n = v ? std::atoi(v) : 4;
    return n < 1 ? 1 : n > MAX_WORKERS ? MAX_WORKERS : n;
}

// A cell is mostly waiting for a door, so several run at once, each worker
// a copy of this process taking every n-th cell; what fails comes back
// through a file per worker.
std::vector<std::string> run_cells(const board& base, board_kind kind, const fault_kind& f,
                                   uint64_t calls) {
    int workers = worker_count();
    std::vector<pid_t> pids;
    std::vector<std::string> results;
    shared_report* first = g_report;
    for (int w = 0; w < workers; ++w) {
        std::string result = base.b.root + "-result" + std::to_string(w);
        results.push_back(result);
        pid_t pid = fork();
        if (pid == 0) {
            g_report = first + w;
            std::string found;
            const char* only = std::getenv("GWICK_CRASH_MATRIX_AT");
            for (uint64_t at = 1 + uint64_t(w); at <= calls; at += uint64_t(workers)) {
                if (only && std::strtoull(only, nullptr, 10) != at) continue;
                std::string p = run_cell(base, kind, f, at);
                if (!p.empty()) found += p + '\f';
            }
            write_file(result, found);
            _exit(0);
        }
        pids.push_back(pid);
    }
    std::vector<std::string> failing;
    for (size_t w = 0; w < pids.size(); ++w) {
        int status = 0;
        waitpid(pids[w], &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "worker " << w << " died";
        std::string found = read_file(results[w]);
        std::remove(results[w].c_str());
        for (size_t at = 0; at < found.size();) {
            size_t end = found.find('\f', at);
            failing.push_back(found.substr(at, end - at));
            at = end + 1;
        }
    }
    return failing;
}

TEST_P(CrashMatrix, EveryCutLeavesFilesTheNextDoorPlaysOn) {
    matrix_cell cell = GetParam();
    int shorts = int(std::size(SHORT_KINDS));
    const fault_kind& f =
        cell.fault < shorts ? SHORT_KINDS[cell.fault] : LONG_KINDS[cell.fault - shorts];
    board base = make_board(cell.board);
    bbs_guard cleanup{base.b};
    uint64_t calls = calls_in_session(base, f.calls);
    ASSERT_GT(calls, 0u);
    std::vector<std::string> failing = run_cells(base, cell.board, f, calls);
    std::printf("[ matrix   ] %s, %s: %llu calls, %zu cells failing\n", board_name(cell.board),
                f.name, static_cast<unsigned long long>(calls), failing.size());
    for (const std::string& p : failing) ADD_FAILURE() << p;
}

std::vector<matrix_cell> all_cells() {
    std::vector<matrix_cell> out;
    int kinds = int(std::size(SHORT_KINDS)) + (long_form() ? int(std::size(LONG_KINDS)) : 0);
    for (board_kind b : {board_kind::fresh, board_kind::growing, board_kind::steady,
                         board_kind::rollover, board_kind::changed})
        for (int k = 0; k < kinds; ++k) out.push_back({b, k});
    return out;
}

std::string cell_name(const testing::TestParamInfo<matrix_cell>& info) {
    static const char* const names[] = {"Sigkill",   "Eio",          "Enospc",
                                        "EioOnRead", "EnospcOnward", "ShortWrite"};
    return std::string(board_name(info.param.board)) + "_" + names[info.param.fault];
}

INSTANTIATE_TEST_SUITE_P(Boards, CrashMatrix, testing::ValuesIn(all_cells()), cell_name);

// A game directory on a file system without byte-range locks: every lock
// the door asks for fails with ENOLCK.
pf_fault no_byte_range_locks() {
    pf_fault f;
    f.calls = pf_call_bit(PF_CALL_LOCK);
    f.times = 0;
    f.err = ENOLCK;
    return f;
}

std::string game_files_of(const bbs& b) {
    std::string all;
    for (const char* name : {PHRASE_TABLE_FILE, PLAYER_FILE, INDEX_FILE})
        all += std::string(name) + ":" + read_file(game_file(b, name)) + "\n";
    return all;
}

class NoByteRangeLocks : public CrashMatrix {};

// Alone on its BBS the door plays without locks: no failed reads, no waits
// for locks that cannot be had, the board and the scores kept.
TEST_F(NoByteRangeLocks, OneNodePlaysWithoutThem) {
    board base = make_board(board_kind::steady, 1);
    bbs_guard cleanup{base.b};
    phrase_header before = stored_phrase_header(base.b);
    ASSERT_EQ(before.phrase_count, 3);
    pf_fault f = no_byte_range_locks();
    std::string screen;
    session_result r =
        play_door(base.b, CALLER, {play_plan::hit_then_miss}, false, &f, 'N', &screen);
    EXPECT_EQ(r.exit_code, 1) << screen;
    EXPECT_TRUE(r.played) << screen;
    EXPECT_FALSE(r.failure_shown) << screen;
    EXPECT_EQ(screen.find("Waiting for file access"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("file locking does not work"), std::string::npos) << screen;
    EXPECT_EQ(player_of(base.b, CALLER).score, r.earned);
    EXPECT_EQ(player_of(base.b, SETUP_USER).score, base.best.score) << "the board's maker kept";
    EXPECT_EQ(stored_phrase_header(base.b).phrase_count, before.phrase_count);
    std::string out;
    EXPECT_EQ(run_sysop(base.b, {"check"}, &out), 0) << out;
}

// Beside other nodes the door refuses to play, and touches no game file.
TEST_F(NoByteRangeLocks, SeveralNodesAreRefusedAndTheBoardKept) {
    board base = make_board(board_kind::steady, 4);
    bbs_guard cleanup{base.b};
    std::string files = game_files_of(base.b);
    pf_fault f = no_byte_range_locks();
    door_guard g;
    ASSERT_TRUE(start_test_door(&g.d, base.b, CALLER, &f));
    EXPECT_TRUE(reach(&g.d, "file locking does not work in the game directory")) << g.d.output;
    EXPECT_EQ(door_wait_exit(&g.d), 1);
    EXPECT_EQ(g.d.output.find("Your Choice > "), std::string::npos) << g.d.output;
    EXPECT_EQ(game_files_of(base.b), files);
}

} // namespace
