// The host's side of the files a BBS shares with its doors, for the host
// imitations: gwick-host (a local BBS to play on), the test rig and the
// stress run. One layout, one drop file, one NAME.DAT and one NODE.DAB, and
// one lock rule, the door's own: a record changes only under a lock of the
// whole file, taken through the door's platform layer.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "nodes/node_records.h"

// ---- The layout ----
// A BBS under one root:
//   root/GAME/     the game directory, where the door runs
//   root/NODE<n>/  the node directories, each with its XTRN.DAT
//   root/CTRL/     NODE.DAB
//   root/DATA/     USER/NAME.DAT and MSGS/
struct bbs_paths {
    std::string root;
    std::string game_dir; // no trailing '/'
    std::string ctrl_dir; // with trailing '/'
    std::string data_dir; // with trailing '/'
};

bbs_paths bbs_paths_under(const std::string& root);
std::string bbs_node_dir(const std::string& root, int node); // with trailing '/'
// Makes whatever directories are missing; false, naming the directory that
// could not be made, on failure.
bool bbs_make_dirs(const bbs_paths& p, int nodes, std::string* failed);
// The host's files, found case-blind as the door finds them.
std::string node_dab_path(const bbs_paths& p);
std::string name_dat_path(const bbs_paths& p);
std::string message_file_path(const bbs_paths& p, int node);

// ---- The drop file, XTRN.DAT ----
struct drop_file {
    std::string user_name = "Test Caller";
    std::string bbs_name = "Test BBS";
    std::string sysop_name = "The Sysop";
    std::string ctrl_dir, data_dir; // as the door is to read them (absolute or relative)
    int node_count = 1;
    int node = 1;
    long time_left = 3600;
    char terminal = 'Y'; // Y colour ANSI, M monochrome ANSI, N none
    int screen_rows = 24;
    int security_level = 10;
    int user_number = 1;
    std::vector<std::string> programs = {"Glimmr Wick"};
};

// The file line by line in the host's layout, CR LF after each line.
std::string drop_file_text(const drop_file& d);

// ---- The drop file of DOOR32.SYS hosts ----
// Eleven lines; a node directory holding it and no XTRN.DAT makes the door
// keep its own node list (GWNODES.DAB) in the game directory.
struct door32_file {
    int comm_type = 0; // 0 local (stdio), 1 serial, 2 telnet on the socket in handle
    int handle = 0;
    long baud = 0;
    std::string bbs_name = "Test BBS";
    int user_number = 1;
    std::string real_name = "Arthur Dent";
    std::string alias = "Test Caller"; // the name the door shows and stores
    int security_level = 10;
    long minutes_left = 60;
    int emulation = 1; // 0 ASCII, 1 ANSI, 2 Avatar, 3 RIP, 4 max graphics
    int node = 1;
};

// The file line by line, CR LF after each line.
std::string door32_file_text(const door32_file& d);

// ---- DOOR.SYS, DORINFO#.DEF and CHAIN.TXT ----
// A caller as these hosts describe one; each file takes what its lines hold.
// Such a node directory (and no XTRN.DAT or DOOR32.SYS) makes the door keep
// its own node list, as for DOOR32.SYS.
enum class classic_drop { door_sys, dorinfo, chain_txt };

struct classic_caller {
    std::string alias = "Test Caller";     // DOOR.SYS 36, CHAIN.TXT 2; DORINFO 7 and 8, split
    std::string real_name = "Arthur Dent"; // DOOR.SYS 10, CHAIN.TXT 3
    std::string bbs_name = "Test BBS";     // DORINFO 1, CHAIN.TXT 23 (DOOR.SYS has none)
    std::string sysop_name = "The Sysop";
    int node = 1;        // DOOR.SYS 4 (DORINFO: the file's name; CHAIN.TXT: none)
    int user_number = 1; // DOOR.SYS 26, CHAIN.TXT 1 (DORINFO: none)
    int security_level = 10;
    long seconds_left = 3600;
    bool ansi = true;
    int screen_rows = 24;
};

// The file's text, CR LF after each line: DOOR.SYS in its 52 lines,
// DORINFO#.DEF in 13, CHAIN.TXT in 31.
std::string classic_drop_text(classic_drop kind, const classic_caller& c);
// The name the host gives the file for the node, lower case as Linux hosts
// write it: door.sys, dorinfo3.def, chain.txt.
std::string classic_drop_name(classic_drop kind, int node);
// Parses "door.sys", "dorinfo" or "chain" (as gwick-host --drop takes them).
bool classic_drop_from_name(const std::string& name, classic_drop* kind);
// Writes the node's drop file into node_dir, first removing every other drop
// file the door would find before it (XTRN.DAT, door32.sys and the others).
bool write_classic_drop(const std::string& node_dir, classic_drop kind, const classic_caller& c);

// ---- USER/NAME.DAT ----
// A record is the name padded with 0x03 to the width, then CR LF.
constexpr int NAME_DAT_WIDTH = 25;

std::string name_dat_record(const std::string& name, int width = NAME_DAT_WIDTH);
// The record width of a file's names: 25, unless its first record says 30.
int name_dat_width(const std::string& data);
// The name of user n (from 1) in the file's bytes; "" when there is none.
std::string name_dat_name(const std::string& data, int user);
// Writes user n's name (under the lock), padding the file with empty
// records up to it.
bool name_dat_set(const std::string& path, int user, const std::string& name);
// The user number of a name (compared case-blind), appending a new user when
// nobody has it; -1, said on stderr, when that fails.
int name_dat_find_or_add(const std::string& path, const std::string& name);

// ---- NODE.DAB ----
// A handle from the door's platform layer, or below 0.
int node_dab_open(const std::string& path);
void node_dab_close(int handle);
int node_dab_count(int handle);
// A look at a record, without the lock (as the door's listings look).
bool node_dab_read(int handle, int node, node_rec* rec);
// One change of a record under the lock: read, change (which may refuse by
// returning false, and then nothing is written), write, release. A record
// past the end of the file fails, or reads as a free node when missing_is_free.
bool node_dab_update(int handle, int node, const std::function<bool(node_rec*)>& change,
                     bool missing_is_free = false);
// Writes a record whole under the lock, whatever the file held there.
bool node_dab_write(int handle, int node, const node_rec& rec);
// Adds free records up to the node count, creating the file when missing;
// records that exist stay as they are.
bool node_dab_grow(const std::string& path, int nodes);

// ---- The lock rule ----
// The whole file, never less than its first byte, as the door locks NODE.DAB
// and its other shared files; waits while a door holds it. The length
// locked (to give back to host_unlock_whole), or -1 when the lock did not
// come.
int64_t host_lock_whole(int handle);
void host_unlock_whole(int handle, int64_t length);
