// The host imitation for DOOR32.SYS nodes: a node directory of its own with
// only door32.sys in it (no XTRN.DAT), and the real gwick started on it; the
// game's own node list read back.
#pragma once
#include <string>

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
// Node n's record in the game's own GWNODES.DAB (all zero when missing).
door_node door32_list_record(const bbs& b, int n);
