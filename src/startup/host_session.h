// The caller and the node as the host describes them in its drop file
// (XTRN.DAT, DOOR32.SYS, DOOR.SYS, DORINFO#.DEF or CHAIN.TXT), read once at
// start-up into the one host_session of the run.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The drop files the door reads, in the order a node directory is searched.
enum class drop_kind { none, xtrn_dat, door32_sys, door_sys, dorinfo_def, chain_txt };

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
    long node_read = 0;    // the node number as the drop file (or --node) gave it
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
    int node_file = -1;               // NODE.DAB, open for the whole run
    int name_width = 30;              // 25 or 30: characters per name in USER\NAME.DAT
    drop_kind drop = drop_kind::none; // the drop file read, none until found
    std::string drop_path;            // as spelled on disk
};

// Linux always has a scheduler to give time to: the value the session load
// puts in desqview_version, so that every empty poll gives up the processor.
constexpr uint16_t SCHEDULER_VERSION = 0x0100;

// State of the host session, owned by host_session.cpp: the caller and the
// node of the run.
extern host_session gw_session;

// Reads the drop file (drop_path, or the first one found in node_dir), then
// for XTRN.DAT also INTRSBBS.DAT, NODE.DAB and USER\NAME.DAT, for the others
// the game's own node list; applies --node and --bbs-name. False when
// start-up must end; the message has been shown.
bool load_host_session();

// The drop file a file name (no directory, any case) stands for.
drop_kind drop_kind_of_name(const std::string& file_name);
// The first drop file in the directory (ending in a separator), searched in
// the order of drop_kind; with a node number, the DORINFO#.DEF of that node
// comes before the other DORINFO files. kind none when there is none.
drop_kind find_drop_file(const std::string& dir, long node, std::string* path);

// The whole of one of the host's files, at most max bytes of it, in one
// locked read. False, with the host's message, when it cannot be opened.
bool read_host_file(const std::string& path, long max, std::string* text);

// True when a regular file matches the path.
bool file_exists(const char* path);
