// DORINFO#.DEF, the thirteen-line drop file of the QuickBBS and RBBS family:
// DORINFO1.DEF to DORINFO9.DEF for nodes 1 to 9, DORINFO0.DEF for node 10 and
// DORINFOA.DEF to DORINFOZ.DEF for nodes 11 to 36. It names the node only
// by the file's name, and carries no user number.
#pragma once
#include <string>

#include "startup/text_drop.h"

constexpr const char* DORINFO_KIND = "DORINFO#.DEF";
constexpr int DORINFO_NODE_MAX = 36;

// The node a DORINFO file name stands for (any case, no directory), or 0
// when the name is no DORINFO#.DEF.
int dorinfo_node_of(const std::string& file_name);
// The file name for node 1 to 36 ("DORINFO1.DEF"), "" for any other node.
std::string dorinfo_name_for(int node);

// Takes the text of a DORINFO#.DEF apart into the session (the node is set
// by the caller, from the name). False when it is plainly no DORINFO#.DEF.
bool parse_dorinfo(const std::string& text, drop_fault* fault);
// Reads the DORINFO#.DEF at path into the session; the node comes from the
// file's name. False when start-up must end; the message has been shown.
bool read_dorinfo_drop(const std::string& path);
