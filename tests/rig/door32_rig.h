// The host imitation for the nodes that keep the game's own node list: a
// node directory of its own with only door32.sys (or door.sys, dorinfoN.def,
// chain.txt) in it, and the real gwick started on it; the game's own node
// list read back.
#pragma once
#include <string>
#include <vector>

#include "bbs_host.h"
#include "host_rig.h"
#include "nodes/door_nodes.h"

// What such a host writes into DOOR32.SYS for a caller; its node is the one
// the door is started on.
using door32_caller = door32_file;

// root/D32NODE<n>/, with its trailing '/'.
std::string door32_node_dir(const bbs& b, int node);
// Writes door32.sys (text instead, when not empty) and starts the door on
// that node directory under a pseudo-terminal, from the game directory.
bool start_door32(door* d, const bbs& b, int node, const door32_caller& c,
                  const std::string& text = "");
// root/<kind>NODE<n>/ (DSYS, DINF, CHAIN), with its trailing '/'.
std::string classic_node_dir(const bbs& b, classic_drop kind, int node);
// Writes the node's drop file and starts the door on it from the game
// directory: on the node directory, or with by_file on the drop file itself.
// CHAIN.TXT names no node, so --node goes with it; extra arguments follow.
bool start_classic(door* d, const bbs& b, int node, classic_drop kind, const classic_caller& c,
                   bool by_file = false, const std::vector<std::string>& extra = {});
// Node n's record in the game's own GWNODES.DAB (all zero when missing).
door_node door32_list_record(const bbs& b, int n);
