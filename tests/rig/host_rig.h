// The host imitation for end-to-end tests: lays out a BBS in a temporary
// directory, starts the real gwick on a node under a pseudo-terminal, types
// keys, reads what the caller would see, and plays the host's part in
// NODE.DAB, USER\NAME.DAT and the message files, through the host library
// that gwick-host uses too (tools/bbs_host.h).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "nodes/node_records.h"

// A BBS laid out under one temporary root:
//   root/GAME/        the game directory (the door's current directory)
//   root/NODE<n>/     node directories with XTRN.DAT
//   root/CTRL/        NODE.DAB
//   root/DATA/        USER/NAME.DAT and MSGS/
struct bbs {
    std::string root;
    std::string game_dir;
    std::string ctrl_dir; // with trailing '/'
    std::string data_dir; // with trailing '/'
    int node_count = 0;
    std::string clock_file; // GWICK_CLOCK_FILE of every door started here
    // The same tree seen through a second path (another mount of a shared
    // file system), or "": the doors of even nodes are given their node,
    // control and data directories under it and run in its GAME directory.
    std::string mirror_root;
};

// What the host writes into XTRN.DAT for a caller.
struct caller_info {
    std::string name = "Test Caller";
    std::string bbs_name = "Test BBS";
    std::string sysop_name = "The Sysop";
    int user_number = 1;
    int security_level = 10;
    long time_left = 3600;
    char terminal = 'Y'; // Y colour ANSI, M monochrome ANSI, N none
    int screen_rows = 24;
    std::vector<std::string> programs = {"Glimmr Wick"};
};

// Lays out a BBS with node_count nodes, all free in NODE.DAB, a 25-wide
// USER/NAME.DAT holding users 1..4 ("Test Caller", "Second Caller", ...),
// and the game files from copy_game_files_from (a directory; "" = none;
// GWICK_SOURCE_DIR "/data" gives the sample files).
// The root is a new directory gwbbsXXXXXX under parent.
bbs make_bbs(int node_count, const std::string& copy_game_files_from = "",
             const std::string& parent = "/tmp");
void remove_bbs(const bbs& b);
// Sends the doors of even nodes through mirror_parent, which shows the same
// directory as the parent the BBS was made in. False (and no mirror) when
// the BBS is not to be seen there.
bool set_bbs_mirror(bbs* b, const std::string& mirror_parent);
// The BBS as the door on a node is told of it: under the mirror for even
// nodes when there is one.
bbs bbs_seen_from(const bbs& b, int node);

std::string node_dir(const bbs& b, int node); // with trailing '/'
std::string xtrn_text(const bbs& b, int node, const caller_info& c);
void write_xtrn(const bbs& b, int node, const caller_info& c);

void set_user_name(const bbs& b, int user, const std::string& name);
node_rec get_node(const bbs& b, int node);
void set_node(const bbs& b, int node, const node_rec& rec);
// One read-modify-write of a node's record under the host's lock.
void update_node(const bbs& b, int node, const std::function<void(node_rec*)>& change);
// Marks a node in use (status 3) by a user doing an action.
void mark_node_in_use(const bbs& b, int node, int user, int action = 0);
void set_node_flags(const bbs& b, int node, uint16_t set_bits, uint16_t clear_bits);

// Moves the wall clock of every door of this BBS (seconds added to now).
void set_bbs_clock(const bbs& b, int64_t offset_seconds);
/* Where the clock file of a tree under root is: alone in a directory of its
   own. Every door watches the clock's directory (inotify) and wakes at each
   change there, so any other file written beside it, a log say, would wake
   every door on the board at each line. */
std::string bbs_clock_file(const std::string& root);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& data);
bool path_exists(const std::string& path);

// One running door under a pseudo-terminal.
struct door {
    pid_t pid = -1;
    int master_fd = -1;
    std::string output; // everything read so far
    size_t mark = 0;    // door_expect searches from here
    int exit_code = -1; // set once the door has ended (-2: killed by a signal)
};

// Starts gwick in the game directory with "N:<node dir>" (plus extra args),
// after writing XTRN.DAT for the caller. args_override, when not empty,
// replaces the whole argument list after the program name.
bool start_door(door* d, const bbs& b, int node, const caller_info& c,
                const std::vector<std::string>* args_override = nullptr,
                const std::vector<std::string>& extra_env = {});
// The same without a new program: the child is a copy of this process that
// runs the door's own entry after prepare(), which may arm a fault in the
// table of file calls or skip the door's pauses for the test, and calls
// finish() when the entry returns.
bool start_door_in_process(door* d, const bbs& b, int node, const caller_info& c,
                           const std::function<void()>& prepare,
                           const std::function<void()>& finish = {});
void door_send(door* d, const std::string& keys);
// Reads until text appears in the output after the mark (then moves the mark
// past it) or timeout_ms passes. False on timeout or when the door ended
// without printing it.
bool door_expect(door* d, const std::string& text, int timeout_ms = 5000);
// Reads whatever arrives within timeout_ms.
void door_drain(door* d, int timeout_ms = 100);
// Waits at most timeout_ms for the door to write more (returning as soon as
// it does); false once its terminal is closed.
bool door_read_more(door* d, int timeout_ms);
// The output after the mark, and the mark moved to the end.
std::string door_take(door* d);
// Closes the terminal: the door sees a hang-up.
void door_hangup(door* d);
void door_signal(door* d, int sig);
// Waits for the door to end; its exit code, or -1 on timeout.
int door_wait_exit(door* d, int timeout_ms = 10000);
// Kills the door if it still runs and closes the terminal.
void door_cleanup(door* d);
// The processor time the door has used so far, in clock ticks (-1 when it
// cannot be read), and ticks in seconds.
long door_cpu_ticks(const door& d);
double door_cpu_seconds(long ticks);
