// The game's own node list (GWNODES.DAB) and its MSGS directory, for hosts
// that give the door a DOOR32.SYS and keep no NODE.DAB for it. The records
// go through the same node_fetch / node_store and whole-file lock as the
// host's; this file adds the record's name, the way in and out of a door,
// and the freeing of records that dead doors left in use.
#include "nodes/door_nodes.h"

#include <cstdlib>
#include <cstring>

#include "nodes/node_messages.h"
#include "platform/directories.h"
#include "platform/files.h"
#include "sharedfile/byte_order.h"
#include "sharedfile/shared_file.h"
#include "startup/door_log.h"
#include "startup/game_name.h"
#include "startup/host_session.h"
#include "startup/text_helpers.h"
#include "startup/waiting.h"
#include "terminal/output.h"

static_assert(DOOR_NODE_RECORD_SIZE == NODE_RECORD_SIZE + DOOR_NODE_NAME_SIZE);

namespace {

constexpr uint8_t ACTION_RUNNING_PROGRAM = 8; // "running " + program entry
constexpr uint16_t OWN_PROGRAM_ENTRY = 1;     // the game, the only entry
constexpr int ALIVE_ATTEMPTS = 5;
constexpr uint16_t ALIVE_WAIT_MS = 110;
constexpr int TOOL_LOCK_ATTEMPTS = 50;
constexpr long LIST_MAX = long(DOOR_NODE_RECORD_SIZE) * 256;

bool g_active = false;
int g_entered_node = 0; // the node this door has set in use, 0 when none
bool g_exit_hook = false;

int64_t record_at(int n) {
    return node_offset(n, DOOR_NODE_RECORD_SIZE);
}

// The whole record, name and all, under the whole-file lock of the list.
void store_whole_record(int n, const door_node& d) {
    uint8_t raw[DOOR_NODE_RECORD_SIZE];
    encode_door_node(d, raw);
    region_lock(gw_session.node_file);
    if (pf_seek(gw_session.node_file, record_at(n), 0) >= 0)
        share_write(gw_session.node_file, raw, DOOR_NODE_RECORD_SIZE);
    region_unlock(gw_session.node_file);
}

/* The byte that says this node's door is alive. Only a door on the same
   node number, or the sysop tool looking at it that moment, can hold it, so
   a refusal that outlasts a few tries is a second door on this node. A file
   system without locks cannot tell the living from the dead: the door then
   runs anyway, as every other lock of the game lets it. */
bool alive_byte_lock(int n) {
    for (int attempt = 0; attempt < ALIVE_ATTEMPTS; attempt++) {
        int r = pf_lock(gw_session.node_file, DOOR_NODE_ALIVE_BASE + n, 1);
        if (r != PF_REFUSED) return true;
        idle_wait(ALIVE_WAIT_MS);
    }
    return false;
}

// Empties the node's message file of whatever the last door on the node
// left in it, whether that door died there or left with messages unread.
void drop_stale_messages(int n) {
    std::string path = node_message_path(unsigned(n));
    if (!pf_exists(path.c_str())) return;
    int fd = pf_open(path.c_str(), PF_RDWR);
    if (fd < 0) return;
    pf_truncate(fd, 0);
    pf_close(fd);
}

void leave_at_exit() {
    door_node_leave();
}

// The sysop tool's lock over the whole list; a door holds it only briefly.
bool tool_lock(int fd, int64_t length) {
    for (int attempt = 0; attempt < TOOL_LOCK_ATTEMPTS; attempt++) {
        int r = pf_lock(fd, 0, length);
        if (r == PF_OK) return true;
        if (r != PF_REFUSED) return false;
        idle_wait(ALIVE_WAIT_MS);
    }
    return false;
}

// The list from its start, at most LIST_MAX bytes of it: data is sized to
// what the file holds and the count read is returned, -1 when the file could
// not be measured or rewound. A door reads through share_read, retried while
// another node writes a record; the sysop tool holds the lock over the whole
// list itself and reads it directly.
long read_list_head(int fd, bool through_share, std::string* data) {
    data->clear();
    int64_t length = pf_length(fd);
    if (length < 0 || pf_seek(fd, 0, 0) < 0) return -1;
    data->assign(size_t(length < LIST_MAX ? length : LIST_MAX), '\0');
    if (data->empty()) return 0;
    if (through_share) return share_read(fd, data->data(), int(data->size()));
    return pf_read(fd, data->data(), long(data->size()));
}

// The whole list for the sysop tool; false when any of it could not be read.
bool read_list(int fd, std::string* data) {
    return read_list_head(fd, false, data) == long(data->size());
}

} // namespace

void encode_door_node(const door_node& d, uint8_t out[DOOR_NODE_RECORD_SIZE]) {
    encode_node_rec(d.rec, out);
    std::memset(out + NODE_RECORD_SIZE, 0, DOOR_NODE_NAME_SIZE);
    size_t len = d.name.size() < size_t(DOOR_NODE_NAME_SIZE) ? d.name.size() : DOOR_NODE_NAME_SIZE;
    std::memcpy(out + NODE_RECORD_SIZE, d.name.data(), len);
}

door_node decode_door_node(const uint8_t in[DOOR_NODE_RECORD_SIZE]) {
    door_node d;
    d.rec = decode_node_rec(in);
    const char* name = reinterpret_cast<const char*>(in + NODE_RECORD_SIZE);
    d.name.assign(name, strnlen(name, DOOR_NODE_NAME_SIZE));
    strip_control_bytes(d.name);
    return d;
}

bool door_nodes_active() {
    return g_active;
}

// The exit hook stays: it cannot be taken back, and with nothing entered it
// does nothing.
void reset_door_nodes_state() {
    g_active = false;
    g_entered_node = 0;
}

int64_t node_list_offset(int n) {
    return g_active ? record_at(n) : node_offset(n);
}

bool open_door_node_list() {
    int fd = pf_open(DOOR_NODE_FILE, PF_RDWR | PF_CREATE);
    if (fd < 0) {
        emit_crlf();
        emit_fmt_line("\aError opening %s", DOOR_NODE_FILE);
        door_log_shown(pf_error_text(), "Error opening %s", DOOR_NODE_FILE);
        return false;
    }
    gw_session.node_file = fd;
    g_active = true;
    // The node and user message files live under the game directory.
    gw_session.control_dir.clear();
    gw_session.data_dir.clear();
    if (!pf_make_dir("MSGS")) {
        emit_crlf();
        emit_error_fmt_line("\aError making directory MSGS");
        return false;
    }
    // The one program such a host tells the game about: the game itself, so
    // every node in the list reads "running Glimmr Wick".
    gw_session.program_names.assign(1, GAME_NAME);
    gw_session.program_count = 1;
    refresh_door_node_count();
    return true;
}

void refresh_door_node_count() {
    if (!g_active) return;
    int64_t length = pf_length(gw_session.node_file);
    int64_t records = length > 0 ? length / DOOR_NODE_RECORD_SIZE : 0;
    if (records > 255) records = 255;
    if (records < gw_session.node_number) records = gw_session.node_number;
    gw_session.node_count = uint8_t(records);
}

bool door_node_enter() {
    if (!g_active || g_entered_node != 0) return true;
    int n = gw_session.node_number;
    if (!alive_byte_lock(n)) {
        emit_error_fmt_line("ERROR: Node %d is in use by another copy of the game.", n);
        return false;
    }
    door_node d{};
    d.rec.status = NODE_IN_USE;
    d.rec.action = ACTION_RUNNING_PROGRAM;
    d.rec.action_arg = OWN_PROGRAM_ENTRY;
    d.rec.user_number = gw_session.user_number;
    d.name = gw_session.user_name;
    drop_stale_messages(n);
    store_whole_record(n, d);
    g_entered_node = n;
    if (!g_exit_hook) {
        std::atexit(leave_at_exit);
        g_exit_hook = true;
    }
    refresh_door_node_count();
    return true;
}

void door_node_leave() {
    if (!g_active || g_entered_node == 0) return;
    int n = g_entered_node;
    g_entered_node = 0;
    store_whole_record(n, door_node{});
    pf_unlock(gw_session.node_file, DOOR_NODE_ALIVE_BASE + n, 1);
}

// A read for display: no lock, as every look at another node's record.
std::string door_node_user_name(uint16_t user) {
    std::string data;
    long got = read_list_head(gw_session.node_file, true, &data);
    data.resize(got > 0 ? size_t(got) : 0);
    for (size_t at = 0; at + DOOR_NODE_RECORD_SIZE <= data.size(); at += DOOR_NODE_RECORD_SIZE) {
        door_node d = decode_door_node(reinterpret_cast<const uint8_t*>(data.data() + at));
        if (node_in_use(d.rec) && d.rec.user_number == user && !d.name.empty()) return d.name;
    }
    return "UNKNOWN USER";
}

/* A record in use whose door no longer holds its byte is a dead door's. The
   list stays locked from the look at the first byte to the last write, and a
   door takes its byte before it waits for that lock to set its record, so a
   door starting meanwhile is either seen alive or writes its record after
   this pass is over. */
int door_nodes_free_stale(int fd, std::vector<uint16_t>* live_users,
                          std::vector<int>* freed_nodes) {
    int64_t length = pf_length(fd);
    int64_t lock_length = length > 0 ? length : 1;
    if (length < 0 || !tool_lock(fd, lock_length)) return -1;
    std::string data;
    int freed = 0;
    bool ok = read_list(fd, &data);
    for (size_t at = 0; ok && at + DOOR_NODE_RECORD_SIZE <= data.size();
         at += DOOR_NODE_RECORD_SIZE) {
        int n = int(at / DOOR_NODE_RECORD_SIZE) + 1;
        door_node d = decode_door_node(reinterpret_cast<const uint8_t*>(data.data() + at));
        if (!node_in_use(d.rec)) continue;
        if (pf_lock(fd, DOOR_NODE_ALIVE_BASE + n, 1) != PF_OK) {
            live_users->push_back(d.rec.user_number);
            continue;
        }
        pf_unlock(fd, DOOR_NODE_ALIVE_BASE + n, 1);
        if (!freed_nodes) continue;
        uint8_t raw[DOOR_NODE_RECORD_SIZE];
        encode_door_node(door_node{}, raw);
        ok = pf_seek(fd, int64_t(at), 0) >= 0 &&
             pf_write(fd, raw, DOOR_NODE_RECORD_SIZE) == DOOR_NODE_RECORD_SIZE;
        if (!ok) break;
        freed_nodes->push_back(n);
        freed++;
    }
    pf_unlock(fd, 0, lock_length);
    return ok ? freed : -1;
}
