// Status lines of the nodes and the who's-online list.
#include "nodes/node_status.h"

uint8_t message_default_node = 0;

void format_node_status(int, const node_rec*) {}
int show_active_nodes(bool) { return 0; }
