// The game's own node list, for hosts that keep no NODE.DAB for their doors
// (the DOOR32.SYS hosts): GWNODES.DAB in the game directory, one record per
// node in the NODE.DAB layout followed by the caller's name, with a MSGS
// directory of the game's own beside it. Each door sets its record in use on
// entry and frees it on every way out; while it runs it holds a lock on one
// byte of its own far past the records, so a record in use whose byte is
// free belongs to a door that has died.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "nodes/node_records.h"

constexpr const char* DOOR_NODE_FILE = "GWNODES.DAB";
constexpr int DOOR_NODE_NAME_SIZE = 25; // NUL-padded
constexpr int DOOR_NODE_RECORD_SIZE = NODE_RECORD_SIZE + DOOR_NODE_NAME_SIZE;
// Node n's door holds the byte at DOOR_NODE_ALIVE_BASE + n while it runs.
constexpr int64_t DOOR_NODE_ALIVE_BASE = int64_t(1) << 30;

struct door_node {
    node_rec rec;
    std::string name;
};

void encode_door_node(const door_node& d, uint8_t out[DOOR_NODE_RECORD_SIZE]);
door_node decode_door_node(const uint8_t in[DOOR_NODE_RECORD_SIZE]);

// True when this run keeps its node records in the game's own list.
bool door_nodes_active();
// Back to the host's NODE.DAB layout with no record entered, as at start-up
// (for reset_door_state).
void reset_door_nodes_state();
// Where node n's record starts in the node file of this run: in the game's
// own list when it is active, in NODE.DAB otherwise.
int64_t node_list_offset(int n);

// Opens the game's own list (created when missing) as the session's node
// file, makes the MSGS directory and points the session's data directory at
// the game directory. False when start-up must end; the message has been
// shown.
bool open_door_node_list();
// The node count of the game's own list: its records, but never fewer than
// the caller's own node. Does nothing for the host's NODE.DAB.
void refresh_door_node_count();
// Sets the caller's record in use (a record a dead door left there is
// simply taken over) and has it freed when the program ends, whichever way.
// Every entry empties the node's message file first, whoever left the
// messages there. True at once for the host's NODE.DAB. False (and nothing
// touched) when another door is running on the same node number; the
// message has been shown.
bool door_node_enter();
// Frees the caller's record; safe to call more than once.
void door_node_leave();
// The name of the caller with this user number on a node of the list in
// use, or "UNKNOWN USER".
std::string door_node_user_name(uint16_t user);

// For the sysop tool: frees, in the list open on fd, every record in use
// whose door is gone, and gives the user numbers of the doors still
// running. Returns the number of records freed, or -1 when the list could
// not be locked, read or written. With freed_nodes nullptr it only looks:
// nothing is freed or written (the sysop tool's status).
int door_nodes_free_stale(int fd, std::vector<uint16_t>* live_users, std::vector<int>* freed_nodes);
