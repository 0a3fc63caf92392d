// The caller and the node as the host describes them in XTRN.DAT, read once
// at start-up into the one host_session of the run.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct host_session {
    std::string node_dir;  // ends in a backslash, at most 127 characters
    std::string user_name; // at most 25 characters
    std::string bbs_name;  // at most 40
    std::string sysop_name;
    std::string chat_partner_name;
    std::string control_dir; // directory of NODE.DAB
    std::string data_dir;    // holds USER\NAME.DAT and MSGS\ .
    uint8_t node_count = 0;
    uint8_t node_number = 0;
    int32_t time_left = 0; // seconds, counted from session_start
    bool ansi_enabled = false;
    bool color_enabled = false;
    uint8_t screen_rows = 24;
    uint8_t security_level = 0;
    uint16_t user_number = 0;
    int16_t connection_check = 0;
    uint32_t status_word_address = 0;
    uint16_t program_count = 0;
    std::vector<std::string> program_names; // entry k (1-based) is [k - 1]
    int64_t session_start = 0;              // seconds (pf_now_seconds)
    int64_t last_key_time = 0;
    uint16_t desqview_version = 0;
    int node_file = -1;  // NODE.DAB, open for the whole run
    int name_width = 30; // 25 or 30: characters per name in USER\NAME.DAT
};

// Linux always has a scheduler to give time to: the value the session load
// puts in desqview_version, so that every empty poll gives up the processor.
constexpr uint16_t SCHEDULER_VERSION = 0x0100;

// State of the host session, owned by host_session.cpp: the caller and the
// node of the run.
extern host_session gw_session;

// Reads XTRN.DAT (and INTRSBBS.DAT), opens NODE.DAB, probes USER\NAME.DAT.
// False when start-up must end; the message has been shown.
bool load_host_session();

// The whole of one of the host's files, at most max bytes of it, in one
// locked read. False, with the host's message, when it cannot be opened.
bool read_host_file(const std::string& path, long max, std::string* text);

// True when a regular file matches the path.
bool file_exists(const char* path);
