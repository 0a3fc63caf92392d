// Messages between nodes and the node events polled at the menu.
#include "nodes/node_messages.h"

std::string node_message_path(unsigned) { return std::string(); }
std::string user_message_path(unsigned) { return std::string(); }
void compose_node_message() {}
void append_node_message(int, const char*) {}
void show_user_messages(uint16_t) {}
void show_node_messages() {}
void poll_node_events() {}
