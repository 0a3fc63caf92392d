// DOOR32.SYS nodes for the end-to-end tests and the stress run.
#include "door32_rig.h"

#include <filesystem>
#include <vector>

// Each starter creates the node directory, puts the requested node number into a copy of the
// caller, writes the drop file there and passes start_door arguments that replace its default one.
// The default caller_info only fills the XTRN.DAT that start_door still writes in node_dir.
// door32_list_record reads the node list back.
std::string door32_node_dir(const bbs& b, int node) {
    return b.root + "/D32NODE" + std::to_string(node) + "/";
}

bool start_door32(door* d, const bbs& b, int node, const door32_caller& c,
                  const std::string& text) {
    std::string dir = door32_node_dir(b, node);
    std::filesystem::create_directories(dir);
    door32_file f = c;
    f.node = node;
    // A given text goes out unchanged, so the node number set in f has no effect on it.
    write_file(dir + "door32.sys", text.empty() ? door32_file_text(f) : text);
    std::vector<std::string> args = {"N:" + dir};
    return start_door(d, b, node, caller_info{}, &args);
}

std::string classic_node_dir(const bbs& b, classic_drop kind, int node) {
    const char* prefix = kind == classic_drop::door_sys  ? "DSYS"
                         : kind == classic_drop::dorinfo ? "DINF"
                                                         : "CHAIN";
    return b.root + "/" + prefix + "NODE" + std::to_string(node) + "/";
}

bool start_classic(door* d, const bbs& b, int node, classic_drop kind, const classic_caller& c,
                   bool by_file, const std::vector<std::string>& extra) {
    std::string dir = classic_node_dir(b, kind, node);
    std::filesystem::create_directories(dir);
    classic_caller f = c;
    f.node = node;
    if (!write_classic_drop(dir, kind, f)) return false;
    std::vector<std::string> args = {by_file ? dir + classic_drop_name(kind, node) : dir};
    if (kind == classic_drop::chain_txt) args.insert(args.end(), {"--node", std::to_string(node)});
    args.insert(args.end(), extra.begin(), extra.end());
    return start_door(d, b, node, caller_info{}, &args);
}

// n counts from 1 and must not be less: record 1 starts at byte 0, record 3 after two whole
// records. A record cut short by the file's end counts as missing.
door_node door32_list_record(const bbs& b, int n) {
    std::string raw = read_file(b.game_dir + "/" + DOOR_NODE_FILE);
    size_t at = size_t(n - 1) * DOOR_NODE_RECORD_SIZE;
    if (raw.size() < at + DOOR_NODE_RECORD_SIZE) return door_node{};
    return decode_door_node(reinterpret_cast<const uint8_t*>(raw.data() + at));
}
