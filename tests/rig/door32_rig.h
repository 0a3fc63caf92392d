// The host imitation for DOOR32.SYS nodes: a node directory of its own with
// only door32.sys in it (no XTRN.DAT), and the real gwick started on it; the
// game's own node list read back.
#pragma once
#include <string>

#include "host_rig.h"
#include "nodes/door_nodes.h"

// What such a host writes into DOOR32.SYS for a caller.
struct door32_caller {
    int comm_type = 0; // 0 local (stdio), 2 telnet with the socket in handle
    int handle = 0;
    std::string bbs_name = "Mystic BBS v1.12";
    int user_number = 1;
    std::string real_name = "Arthur Dent";
    std::string alias = "Test Caller";
    int security = 10;
    int minutes = 60;
    int emulation = 1; // 0 ASCII, 1 ANSI
};

std::string door32_text(const door32_caller& c, int node);
// root/D32NODE<n>/, with its trailing '/'.
std::string door32_node_dir(const bbs& b, int node);
// Writes door32.sys (text instead, when not empty) and starts the door on
// that node directory under a pseudo-terminal, from the game directory.
bool start_door32(door* d, const bbs& b, int node, const door32_caller& c,
                  const std::string& text = "");
// Node n's record in the game's own GWNODES.DAB (all zero when missing).
door_node door32_list_record(const bbs& b, int n);
