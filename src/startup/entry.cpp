// The whole life of one run of the door on one node: find the node
// directory, load the host session, refuse callers without ANSI, test the
// locks once, read the configuration, show the welcome screen, run the game
// session, say goodbye and hand the node back to the host.
#include "startup/entry.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "game/menu.h"
#include "game/sentences.h"
#include "nodes/door_nodes.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/directories.h"
#include "platform/files.h"
#include "platform/lock_wait.h"
#include "platform/process.h"
#include "players/player_lookup.h"
#include "sharedfile/shared_file.h"
#include "startup/command_line.h"
#include "startup/config.h"
#include "startup/door_log.h"
#include "startup/door_state.h"
#include "startup/game_name.h"
#include "startup/host_session.h"
#include "startup/rng.h"
#include "startup/waiting.h"
#include "terminal/input.h"
#include "terminal/output.h"
#include "terminal/text_file.h"

namespace {

constexpr int EXIT_CODE = 1;
constexpr int EXIT_ASKED = 0; // --help and --version
constexpr size_t NODE_DIR_MAX = 127;

void refuse_without_node_dir() {
    emit_raw_error_line("ERROR: Need node directory on command line!");
    emit_raw_line("       List it as N:[d:]path, where d: is an optional drive designation.");
    emit_raw_line("       Be sure there are no spaces between N: and the path, nor within");
    emit_raw_line("       the path.  The node directory may also be specified in the");
    emit_raw_line("       environment variable SBBSNODE.");
    emit_crlf();
    emit_raw_line("       Thank you.");
    emit_crlf();
    console_wait_key_blocking();
}

void print_help() {
    for (const std::string& line : help_lines()) emit_raw_line(line.c_str());
}

void print_version() {
    emit_raw_line((std::string(GAME_NAME) + " " + GAME_VERSION).c_str());
}

/* The N:path form is Synchronet's: the last one wins, and an empty one
   clears the place again so that SBBSNODE is used. A bare argument names
   the place (node directory or drop file) only when it exists: hosts pass
   doors other arguments of their own, and those stay ignored. The last
   place named wins; "" when neither the command line nor SBBSNODE gives
   one. */
std::string place_from_host() {
    std::string place;
    for (const named_place& p : gw_options.places)
        if (p.from_n_colon || file_exists(p.text.c_str()) || pf_dir_exists(p.text.c_str()))
            place = p.text;
    if (!place.empty()) return place;
    const char* env = pf_getenv("SBBSNODE");
    return env ? env : "";
}

// The host's node directory is a DOS path that may be written with either
// separator; it must end in one before file names are added to it.
void end_with_separator(std::string* dir) {
    char last = dir->back();
    if (last != '\\' && last != '/') dir->push_back('\\');
}

/* The place is the node directory, or the drop file itself: a file that
   exists is taken by its name (DOOR.SYS, DORINFO3.DEF, ...), and its
   directory is the node directory. Anything else is taken as a directory,
   and searched when the session is loaded. False when a file names no drop
   file the door knows; the message has been shown. */
bool take_place(const std::string& place) {
    // A place that ends in a separator names a directory: no look at it.
    char last = place.back();
    if (last == '\\' || last == '/' || !file_exists(place.c_str())) {
        gw_session.node_dir = place;
        end_with_separator(&gw_session.node_dir);
        return true;
    }
    size_t slash = place.find_last_of("/\\");
    std::string name = slash == std::string::npos ? place : place.substr(slash + 1);
    gw_session.drop = drop_kind_of_name(name);
    if (gw_session.drop == drop_kind::none) {
        emit_raw_error_line(("ERROR: " + pf_system_path(place.c_str()) +
                             " is no drop file: name the node directory, or its XTRN.DAT, "
                             "DOOR32.SYS, DOOR.SYS, DORINFO#.DEF or CHAIN.TXT.")
                                .c_str());
        return false;
    }
    gw_session.drop_path = pf_system_path(place.c_str());
    gw_session.node_dir = slash == std::string::npos ? "" : place.substr(0, slash + 1);
    return true;
}

/* A door started anywhere but in the game directory would make its files
   there: the player file, the board, the index, the reports and its own
   node list. A directory with neither the configuration nor the sentence
   source is taken for such a place, and nothing is made in it. */
bool in_game_directory() {
    if (read_config_ahead() || file_exists(CONFIG_FILE) || file_exists(SENTENCE_FILE)) return true;
    std::string here = pf_current_dir();
    emit_raw_line(("ERROR: " + std::string(GAME_NAME) + " was started in " + here +
                   ", which holds neither " + CONFIG_FILE + " nor " + SENTENCE_FILE + ".")
                      .c_str());
    emit_raw_line("       Start the door in the game directory.");
    return false;
}

/* Node numbers outside 1..node_count have no node record of their own (0
   would wrap round to record 255); the game's own list holds up to 255. The
   number is shown as the host wrote it, not as its low bits. */
bool node_number_valid() {
    long limit = door_nodes_active() ? 255 : gw_session.node_count;
    long n = gw_session.node_read;
    if (n >= 1 && n <= limit && n == gw_session.node_number) return true;
    emit_error_fmt_line("ERROR: Node number %ld is not between 1 and %ld.", n, limit);
    return false;
}

/* The caller's terminal as the command line gives it (--utf8). Nothing has
   reached the caller yet: whatever the terminal needs is set here, before
   the first screen. */
void apply_terminal_options() {
    console_set_utf8(gw_options.utf8);
}

void normal_colour_and_clear() {
    output_aborted = 0;
    set_color(0);
    set_color(7);
    clear_screen();
}

void show_welcome() {
    output_aborted = 0;
    show_text_file("GWWELCOM.SCR", false);
    if (lines_pending()) press_any_key();
}

void say_goodbye() {
    output_aborted = 0;
    if (check_time()) {
        set_color(7);
        clear_screen();
        cursor_to(1, 12);
        emit_fmt_line("Thanks for playing %s!  Returning you to %s...", GAME_NAME,
                      gw_session.bbs_name.c_str());
    }
    for (int i = 0; i < 10; i++) caller_pause(100);
    if (check_time()) clear_screen();
}

/* How the session ended, for the log's last line: the reasons the session
   gave on the way (time, idleness, the host's interrupt, a refusal) come
   first; otherwise a signal, a line that dropped, or the caller's own quit. */
void log_session_end() {
    int sig = console_lost_signal();
    if (sig != 0 && !console_signal_was_hangup(sig))
        set_session_end(END_SIGNAL, sig);
    else if (sig != 0)
        set_session_end(END_HANGUP);
    else if (console_connection_lost_seen())
        set_session_end(END_HANGUP);
    else
        set_session_end(END_QUIT);
    if (gw_log.end_signal != 0)
        door_log("end: %s (%s)", session_end_text(gw_log.end),
                 console_signal_name(gw_log.end_signal).c_str());
    else
        door_log("end: %s", session_end_text(gw_log.end));
}

// Ends a run that wrote nothing to the log and must not: --help and
// --version, and a door started outside the game directory, where even a
// log file would be a file left behind.
int end_unlogged() {
    gw_session.program_names.clear();
    gw_session.program_names.shrink_to_fit();
    console_close();
    return EXIT_CODE;
}

int end_run() {
    log_session_end();
    return end_unlogged();
}

int refuse_run() {
    set_session_end(END_REFUSED);
    return end_run();
}

} // namespace

int gwick_main(int argc, char** argv) {
    reset_door_state();
    console_open();
    std::string error;
    if (!parse_command_line(argc, argv, &gw_options, &error)) {
        emit_raw_error_line(("ERROR: " + error).c_str());
        return refuse_run();
    }
    set_door_log_path(gw_options.log_path.empty() ? nullptr : gw_options.log_path.c_str());
    if (gw_options.help || gw_options.version) {
        gw_options.help ? print_help() : print_version();
        end_unlogged();
        return EXIT_ASKED;
    }
    apply_terminal_options();
    rng_seed(door_seed());
    install_critical_handler();
    std::string place = place_from_host();
    if (place.empty()) {
        refuse_without_node_dir();
        return refuse_run();
    }
    if (!take_place(place)) return refuse_run();
    if (gw_session.node_dir.size() > NODE_DIR_MAX) {
        emit_raw_error_line("ERROR: Node directory is too long (more than 127 characters).");
        return refuse_run();
    }
    if (!in_game_directory()) return end_unlogged();
    if (!load_host_session()) return refuse_run();
    door_log("start: %s, %d of %d nodes, %d s left", GAME_NAME, gw_session.node_number,
             gw_session.node_count, int(gw_session.time_left));
    if (!gw_session.ansi_enabled) {
        emit_raw_error_line("Sorry, this door requires ANSI.  Press any key.");
        console_wait_key_blocking();
        return refuse_run();
    }
    if (!node_number_valid()) return refuse_run();
    probe_locking();
    if (refuse_play_without_locks() || !find_caller_record() || !door_node_enter())
        return refuse_run();
    load_config_lines();
    normal_colour_and_clear();
    show_welcome();
    normal_colour_and_clear();
    game_session();
    say_goodbye();
    return end_run();
}

/*
 * The locking test decides whether this door may share the game files with
 * other nodes, so only a lock the system cannot take at all counts as "no
 * locks". Anything else that goes wrong is the file system having a bad
 * moment, not proof of anything: a network file system may fail the create
 * with ESTALE while another machine creates or deletes the same name, or a
 * full disk may keep the two bytes from being written. Such an attempt is
 * made again, with a fresh name, and never turns the locks off; a door that
 * never gets an answer keeps its locks on.
 *
 * The file is made new (never an existing one opened or cut), so a name
 * another door is testing with, or anything else that has the name, is
 * left alone and another name drawn. Being the only handle of a file
 * nobody else can have opened yet, it needs no guarding: the two bytes are
 * locked first and written under the lock, and the close lets the lock go.
 * Five calls, each one round trip on a network file system. A file system
 * without byte-range locks (ENOLCK, EOPNOTSUPP or EINVAL from the lock)
 * gets its two bytes all the same: such a directory plays on one node and
 * is refused on several.
 */
namespace {

constexpr int PROBE_ATTEMPTS = 5;
// Names drawn again at once when the one drawn is taken.
constexpr int PROBE_NAMES_PER_ATTEMPT = 4;

enum class probe_result { locks_work, no_locks, no_answer };

// A removal that fails for a moment is made once more; one that fails for
// good leaves the file to the next door's clean-up.
void remove_scratch(const char* name) {
    if (pf_unlink(name) != PF_OK && pf_exists(name)) pf_unlink(name);
}

// A new scratch file under a name drawn from the generator; -1 when none
// could be made.
int open_probe_file(char* name, size_t size) {
    for (int tries = 0; tries < PROBE_NAMES_PER_ATTEMPT; tries++) {
        int n = static_cast<int>(static_cast<uint32_t>(rng_next()) * 32000u / 32768u);
        std::snprintf(name, size, "FIL%05d.TST", n);
        int fd = pf_open_new(name);
        if (fd >= 0) return fd;
    }
    return -1;
}

probe_result probe_once() {
    char name[16];
    int fd = open_probe_file(name, sizeof name);
    if (fd < 0) return probe_result::no_answer;
    const char bytes[2] = {'G', 'W'};
    int locked = pf_lock(fd, 0, 2);
    long wrote = pf_write(fd, bytes, 2);
    pf_close(fd);
    remove_scratch(name);
    if (locked == PF_FAILED) return probe_result::no_locks;
    // Refused: some other handle has the range, so locks work.
    if (locked == PF_REFUSED) return probe_result::locks_work;
    // A lock had but two bytes that would not go down proves nothing about
    // the file system's state; the attempt is made again.
    if (locked == PF_OK && wrote == 2) return probe_result::locks_work;
    return probe_result::no_answer;
}

} // namespace

// The clock's second alone would give every door started in the same second
// the same draws (and the same scratch file for the locking test).
uint32_t door_seed() {
    return static_cast<uint32_t>(pf_now_seconds()) ^ pf_seed_noise();
}

namespace {

bool locks_found() {
    bool refused_for_good = false;
    for (int attempt = 1; attempt <= PROBE_ATTEMPTS; attempt++) {
        probe_result r = probe_once();
        if (r == probe_result::locks_work) return true;
        if (r == probe_result::no_locks) refused_for_good = true;
        if (attempt < PROBE_ATTEMPTS) idle_wait(SHARE_WAIT_MS);
    }
    return !refused_for_good;
}

} // namespace

/* The scratch files of doors that died between making and removing them
   (this test's own, and those of creating opens in the game directory and
   in MSGS) go here, before any game file is opened, when a sweep is due:
   one look at the marker otherwise. */
void probe_locking() {
    locking_works = locks_found();
    // Whether the game directory is on a network mount (the console then
    // sends a key's answer before the step's file calls) is asked once, here
    // among the start-up's other one-off calls, not at the caller's first key.
    pf_working_dir_is_local();
    if (!pf_sweep_due()) return;
    std::vector<std::string> dirs = {"."};
    if (!gw_session.data_dir.empty()) dirs.push_back(gw_session.data_dir + "MSGS");
    pf_sweep_scratch(dirs);
}

bool refuse_play_without_locks() {
    if (locking_works || gw_session.node_count <= 1) return false;
    emit_error_line("Sorry, file locking does not work in the game directory, and this BBS has "
                    "several nodes: the game cannot be played safely.");
    return true;
}
