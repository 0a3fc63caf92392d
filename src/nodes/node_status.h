// Who is online: one status line per node, in the host's own wording.
#pragma once
#include "nodes/node_records.h"
#include <cstdint>

// State of the node lists, owned by node_status.cpp.
// message_default_node: the node the message prompt offers. Cleared by the
// host-session load; set by the who's-online list to the first node it
// shows and by the message dialogue to the node last written to; cleared by
// the dialogue when that node has gone.
extern uint8_t message_default_node;

void format_node_status(int n, const node_rec* rec);
// Status 3 always counts; status 4 (in use quietly) only for a sysop.
bool listed_as_active(const node_rec* rec);
int show_active_nodes(bool include_own);
