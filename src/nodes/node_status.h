// Who is online: one status line per node, in the host's own wording.
#pragma once
#include "nodes/node_records.h"
#include <cstdint>

extern uint8_t message_default_node;

void format_node_status(int n, const node_rec* rec);
// Status 3 always counts; status 4 (in use quietly) only for a sysop.
bool listed_as_active(const node_rec* rec);
int show_active_nodes(bool include_own);
