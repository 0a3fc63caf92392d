// The whole life of one run of the door on one node: find the node
// directory, load the host session, refuse callers without ANSI, test the
// locks once, read the configuration, show the welcome screen, run the game
// session, say goodbye and hand the node back to the host.
#include "startup/entry.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "game/menu.h"
#include "nodes/door_nodes.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/process.h"
#include "sharedfile/shared_file.h"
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
constexpr size_t NODE_DIR_MAX = 127;

// The last N:path (or n:path) argument wins; an empty one clears it again.
std::string node_dir_from_args(int argc, char** argv) {
    std::string dir;
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        if ((arg[0] == 'N' || arg[0] == 'n') && arg[1] == ':') dir = arg + 2;
    }
    return dir;
}

// --utf8: the caller's terminal takes UTF-8 instead of CP437. The option is
// taken out of the arguments, so nothing after it takes it for a path.
bool take_utf8_option(int* argc, char** argv) {
    bool utf8 = false;
    int kept = 1;
    for (int i = 1; i < *argc; i++) {
        if (std::strcmp(argv[i], "--utf8") == 0)
            utf8 = true;
        else
            argv[kept++] = argv[i];
    }
    *argc = kept;
    return utf8;
}

// --log PATH: where the sysop's log goes instead of GWICK.LOG.
const char* log_path_from_args(int argc, char** argv) {
    const char* path = nullptr;
    for (int i = 1; i + 1 < argc; i++)
        if (std::strcmp(argv[i], "--log") == 0) path = argv[i + 1];
    return path;
}

// A refusal before the host session exists: a plain line, and the log's.
void show_raw_refusal(const char* text) {
    emit_raw_line(text);
    door_log_shown(nullptr, "%s", text);
}

void refuse_without_node_dir() {
    show_raw_refusal("ERROR: Need node directory on command line!");
    emit_raw_line("       List it as N:[d:]path, where d: is an optional drive designation.");
    emit_raw_line("       Be sure there are no spaces between N: and the path, nor within");
    emit_raw_line("       the path.  The node directory may also be specified in the");
    emit_raw_line("       environment variable SBBSNODE.");
    emit_crlf();
    emit_raw_line("       Thank you.");
    emit_crlf();
    console_wait_key_blocking();
}

bool find_node_dir(int argc, char** argv) {
    gw_session.node_dir = node_dir_from_args(argc, argv);
    if (gw_session.node_dir.empty()) {
        const char* env = pf_getenv("SBBSNODE");
        if (env) gw_session.node_dir = env;
    }
    return !gw_session.node_dir.empty();
}

// The host's node directory is a DOS path that may be written with either
// separator; it must end in one before file names are added to it.
void end_with_separator(std::string* dir) {
    char last = dir->back();
    if (last != '\\' && last != '/') dir->push_back('\\');
}

// Node numbers outside 1..node_count have no NODE.DAB record of their own
// (0 would wrap round to record 255), so such a run is not started at all.
bool node_number_valid() {
    if (gw_session.node_number >= 1 && gw_session.node_number <= gw_session.node_count) return true;
    emit_error_fmt_line("ERROR: Node number %d is not between 1 and %d.", gw_session.node_number,
                        gw_session.node_count);
    return false;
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

int end_run() {
    log_session_end();
    gw_session.program_names.clear();
    gw_session.program_names.shrink_to_fit();
    console_close();
    return EXIT_CODE;
}

int refuse_run() {
    set_session_end(END_REFUSED);
    return end_run();
}

} // namespace

int gwick_main(int argc, char** argv) {
    reset_door_state();
    set_door_log_path(log_path_from_args(argc, argv));
    console_open();
    console_set_utf8(take_utf8_option(&argc, argv));
    rng_seed(door_seed());
    install_critical_handler();
    if (!find_node_dir(argc, argv)) {
        refuse_without_node_dir();
        return refuse_run();
    }
    end_with_separator(&gw_session.node_dir);
    if (gw_session.node_dir.size() > NODE_DIR_MAX) {
        show_raw_refusal("ERROR: Node directory is too long (more than 127 characters).");
        return refuse_run();
    }
    if (!load_host_session()) return refuse_run();
    door_log("start: %s, %d of %d nodes, %d s left", GAME_NAME, gw_session.node_number,
             gw_session.node_count, int(gw_session.time_left));
    if (!gw_session.ansi_enabled) {
        show_raw_refusal("Sorry, this door requires ANSI.  Press any key.");
        console_wait_key_blocking();
        return refuse_run();
    }
    if (!node_number_valid()) return refuse_run();
    probe_locking();
    if (refuse_play_without_locks() || !door_node_enter()) return refuse_run();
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
 * with EEXIST or ESTALE while another machine creates or deletes the same
 * name, or a full disk may keep the two bytes from being written. Such an
 * attempt is made again, with a fresh name, and never turns the locks off;
 * a door that never gets an answer keeps its locks on.
 *
 * Only the file system's own word that it has no byte-range locks (ENOLCK,
 * EOPNOTSUPP or EINVAL from the lock call) counts as "no locks"; the
 * platform then makes every transfer without the range lock it would
 * otherwise take, so such a directory plays on one node and is refused on
 * several.
 *
 * Doors started together may still draw the same scratch name and meet on
 * the same file: one may find it truncated under it, or its lock, or its
 * write through a handle without the lock, refused by the other's lock. A
 * refusal proves that locks work just as a granted lock does, and the two
 * bytes are locked by their range rather than by a length the other node may
 * just have cut to 0.
 */
namespace {

constexpr int PROBE_ATTEMPTS = 5;

enum class probe_result { locks_work, no_locks, no_answer };

// A removal that fails for a moment is made once more; one that fails for
// good leaves the file to the next door's clean-up.
void remove_scratch(const char* name) {
    if (pf_unlink(name) != PF_OK && pf_exists(name)) pf_unlink(name);
}

probe_result probe_once() {
    int n = static_cast<int>(static_cast<uint32_t>(rng_next()) * 32000u / 32768u);
    char name[16];
    std::snprintf(name, sizeof name, "FIL%05d.TST", n);
    int fd = pf_open(name, PF_RDWR | PF_CREATE | PF_TRUNC);
    // The truncation is refused while the other node's probe holds its lock:
    // that node's file, still a proof that locks work.
    if (fd == PF_REFUSED) return probe_result::locks_work;
    if (fd < 0) {
        // The file may have been made before the open failed (its truncation,
        // say); it is nobody's to keep.
        remove_scratch(name);
        return probe_result::no_answer;
    }
    probe_result result = probe_result::no_answer;
    const char bytes[2] = {'G', 'W'};
    long wrote = pf_write(fd, bytes, 2);
    if (wrote == PF_REFUSED) {
        result = probe_result::locks_work;
    } else if (wrote == 2) {
        int locked = pf_lock(fd, 0, 2);
        if (locked == PF_OK) pf_unlock(fd, 0, 2);
        if (locked == PF_OK || locked == PF_REFUSED)
            result = probe_result::locks_work;
        else if (pf_locks_unsupported())
            result = probe_result::no_locks;
    }
    pf_close(fd);
    remove_scratch(name);
    return result;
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
   in MSGS) go here, once per start-up, before any game file is opened. */
void probe_locking() {
    locking_works = locks_found();
    pf_remove_left_over_scratch(".");
    if (!gw_session.data_dir.empty())
        pf_remove_left_over_scratch((gw_session.data_dir + "MSGS").c_str());
}

bool refuse_play_without_locks() {
    if (locking_works || gw_session.node_count <= 1) return false;
    emit_error_line("Sorry, file locking does not work in the game directory, and this BBS has "
                    "several nodes: the game cannot be played safely.");
    return true;
}
