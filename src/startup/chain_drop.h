// CHAIN.TXT, the drop file of WWIV and its kin: 31 or more lines, read into
// the host_session. It names no node: that comes from the command line.
#pragma once
#include <string>

#include "startup/text_drop.h"

constexpr const char* CHAIN_TXT_NAME = "CHAIN.TXT";

// Takes the text of a CHAIN.TXT apart into the session. False when it is
// plainly no CHAIN.TXT; the fault says which line shows it.
bool parse_chain_txt(const std::string& text, drop_fault* fault);
// Reads the CHAIN.TXT at path into the session. False when start-up must
// end; the message has been shown.
bool read_chain_drop(const std::string& path);
