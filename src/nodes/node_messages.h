// One-line messages between nodes, and the node events seen at the menu.
#pragma once
#include <cstdint>
#include <string>

// "%sMSGS\N%3.3u.MSG" and "%sMSGS\%4.4u.MSG" under the data directory.
std::string node_message_path(unsigned node);
std::string user_message_path(unsigned user);

void compose_node_message();
void append_node_message(int n, const char* text);
void show_user_messages(uint16_t user);
void show_node_messages();
void poll_node_events();
// Between keys at the main menu: ends the session, as poll_node_events
// does, once the host has asked to interrupt this node. Looks at most once
// a second.
void watch_for_interrupt();
// The second (node_look_period) in which the own record was last looked
// at for the interrupt; a poll's reading counts as that second's look.
extern int64_t gw_interrupt_looked_at;
