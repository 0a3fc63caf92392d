// NODE.DAB, the host's node-status file: the 15-byte record of each node,
// encoded field by field, and the fetch/store pair that every change of a
// flag goes through (fetch under the whole-file lock, change, store, release).
#include "nodes/node_records.h"

#include "nodes/door_nodes.h"

#include <algorithm>

#include "platform/files.h"
#include "sharedfile/byte_order.h"
#include "sharedfile/shared_file.h"
#include "startup/host_session.h"

// status, errors, action, then four 16-bit fields and the spare bytes.
static_assert(NODE_RECORD_SIZE == 1 + 1 + 1 + 2 + 2 + 2 + 2 + 4);

void encode_node_rec(const node_rec& r, uint8_t out[NODE_RECORD_SIZE]) {
    out[NODE_STATUS_AT] = r.status;
    out[NODE_ERRORS_AT] = r.errors;
    out[NODE_ACTION_AT] = r.action;
    put_u16(out + NODE_USER_AT, r.user_number);
    put_u16(out + NODE_CONNECTION_RATE_AT, r.connection_rate);
    put_u16(out + NODE_MISC_FLAGS_AT, r.misc_flags);
    put_u16(out + NODE_ACTION_ARG_AT, r.action_arg);
    for (int i = 0; i < NODE_SPARE_SIZE; i++) out[NODE_SPARE_AT + i] = r.spare[i];
}

node_rec decode_node_rec(const uint8_t in[NODE_RECORD_SIZE]) {
    node_rec r{};
    r.status = in[NODE_STATUS_AT];
    r.errors = in[NODE_ERRORS_AT];
    r.action = in[NODE_ACTION_AT];
    r.user_number = get_u16(in + NODE_USER_AT);
    r.connection_rate = get_u16(in + NODE_CONNECTION_RATE_AT);
    r.misc_flags = get_u16(in + NODE_MISC_FLAGS_AT);
    r.action_arg = get_u16(in + NODE_ACTION_ARG_AT);
    for (int i = 0; i < NODE_SPARE_SIZE; i++) r.spare[i] = in[NODE_SPARE_AT + i];
    return r;
}

// Node numbers are held in 8 bits by the host, so node 256 wraps to node 0's
// slot and node 0 to the last one.
int64_t node_offset(int n, int record_size) {
    return int64_t((unsigned(n) - 1u) & 0xFFu) * record_size;
}

/* A fetch without the lock is a look only (polling, listing, deciding what
   to change): one positioned read, with no lock taken around it. Every
   writer of NODE.DAB writes a record in one system call, so a look sees each
   byte as it was before or after, and a flag looked at is one somebody set.
   A fetch with the lock is the read of a read-modify-write, inside the
   whole-file lock that node_store lets go of; a lock not had fails it. */
int node_fetch(int n, node_rec* rec, bool lock) {
    uint8_t raw[NODE_RECORD_SIZE] = {};
    long got = -1;
    if (!lock)
        got = pf_peek_at(gw_session.node_file, node_list_offset(n), raw, NODE_RECORD_SIZE);
    else if (region_lock(gw_session.node_file))
        got = pf_read_at(gw_session.node_file, node_list_offset(n), raw, NODE_RECORD_SIZE);
    // A short read leaves no valid record; hand back an all-zero one (status
    // 0, no flags) so a caller that forgets to test the count sees a free node.
    *rec = got == NODE_RECORD_SIZE ? decode_node_rec(raw) : node_rec{};
    return int(got);
}

void node_store(int n, const node_rec* rec) {
    uint8_t raw[NODE_RECORD_SIZE];
    encode_node_rec(*rec, raw);
    pf_write_at(gw_session.node_file, node_list_offset(n), raw, NODE_RECORD_SIZE);
    region_unlock(gw_session.node_file);
}

int node_list_read(int count, std::vector<node_rec>* recs) {
    recs->assign(size_t(count > 0 ? count : 0), node_rec{});
    if (count < 1) return 0;
    int64_t first = node_list_offset(1);
    int64_t stride = node_list_offset(2) - first;
    std::vector<uint8_t> raw(size_t(stride * count));
    long got = pf_peek_at(gw_session.node_file, first, raw.data(), long(raw.size()));
    int whole = got < NODE_RECORD_SIZE ? 0 : int((got - NODE_RECORD_SIZE) / stride + 1);
    whole = std::min(whole, count);
    for (int i = 0; i < whole; i++) (*recs)[size_t(i)] = decode_node_rec(&raw[size_t(i * stride)]);
    return whole;
}

bool node_change_flags(int n, uint16_t set_bits, uint16_t clear_bits) {
    node_rec rec;
    if (node_fetch(n, &rec, true) != NODE_RECORD_SIZE) {
        // Nothing valid was read, so nothing may be written back over it.
        region_unlock(gw_session.node_file);
        return false;
    }
    rec.misc_flags = uint16_t((rec.misc_flags | set_bits) & ~clear_bits);
    node_store(n, &rec);
    return true;
}
