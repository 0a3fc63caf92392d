// DOOR32.SYS nodes for the end-to-end tests and the stress run.
#include "door32_rig.h"

#include <filesystem>
#include <vector>

std::string door32_text(const door32_caller& c, int node) {
    std::string lines[] = {std::to_string(c.comm_type),
                           std::to_string(c.handle),
                           "38400",
                           c.bbs_name,
                           std::to_string(c.user_number),
                           c.real_name,
                           c.alias,
                           std::to_string(c.security),
                           std::to_string(c.minutes),
                           std::to_string(c.emulation),
                           std::to_string(node)};
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    return text;
}

std::string door32_node_dir(const bbs& b, int node) {
    return b.root + "/D32NODE" + std::to_string(node) + "/";
}

bool start_door32(door* d, const bbs& b, int node, const door32_caller& c,
                  const std::string& text) {
    std::string dir = door32_node_dir(b, node);
    std::filesystem::create_directories(dir);
    write_file(dir + "door32.sys", text.empty() ? door32_text(c, node) : text);
    std::vector<std::string> args = {"N:" + dir};
    return start_door(d, b, node, caller_info{}, &args);
}

door_node door32_list_record(const bbs& b, int n) {
    std::string raw = read_file(b.game_dir + "/" + DOOR_NODE_FILE);
    size_t at = size_t(n - 1) * DOOR_NODE_RECORD_SIZE;
    if (raw.size() < at + DOOR_NODE_RECORD_SIZE) return door_node{};
    return decode_door_node(reinterpret_cast<const uint8_t*>(raw.data() + at));
}
