// The host imitation for end-to-end tests.
#include "host_rig.h"

bbs make_bbs(int, const std::string&) {
    return {};
}
void remove_bbs(const bbs&) {}
std::string node_dir(const bbs&, int) {
    return "";
}
std::string xtrn_text(const bbs&, int, const caller_info&) {
    return "";
}
void write_xtrn(const bbs&, int, const caller_info&) {}
void set_user_name(const bbs&, int, const std::string&) {}
node_rec get_node(const bbs&, int) {
    return {};
}
void set_node(const bbs&, int, const node_rec&) {}
void mark_node_in_use(const bbs&, int, int, int) {}
void set_node_flags(const bbs&, int, uint16_t, uint16_t) {}
void set_bbs_clock(const bbs&, int64_t) {}
std::string read_file(const std::string&) {
    return "";
}
void write_file(const std::string&, const std::string&) {}
bool path_exists(const std::string&) {
    return false;
}
bool start_door(door*, const bbs&, int, const caller_info&, const std::vector<std::string>*,
                const std::vector<std::string>&) {
    return false;
}
void door_send(door*, const std::string&) {}
bool door_expect(door*, const std::string&, int) {
    return false;
}
void door_drain(door*, int) {}
std::string door_take(door*) {
    return "";
}
void door_hangup(door*) {}
void door_signal(door*, int) {}
int door_wait_exit(door*, int) {
    return -1;
}
void door_cleanup(door*) {}
