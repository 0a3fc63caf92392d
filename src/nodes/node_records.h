// NODE.DAB: the host's 15-byte record per node.
#pragma once
#include <cstdint>
#include <vector>

constexpr int NODE_RECORD_SIZE = 15;
// Where each field lies in a record.
constexpr int NODE_STATUS_AT = 0;          // uint8
constexpr int NODE_ERRORS_AT = 1;          // uint8
constexpr int NODE_ACTION_AT = 2;          // uint8
constexpr int NODE_USER_AT = 3;            // uint16
constexpr int NODE_CONNECTION_RATE_AT = 5; // uint16
constexpr int NODE_MISC_FLAGS_AT = 7;      // uint16
constexpr int NODE_ACTION_ARG_AT = 9;      // uint16
constexpr int NODE_SPARE_AT = 11;          // 4 bytes
constexpr int NODE_SPARE_SIZE = 4;
static_assert(NODE_SPARE_AT + NODE_SPARE_SIZE == NODE_RECORD_SIZE);

// misc_flags bits the game acts on.
constexpr uint16_t NODE_ANONYMOUS = 0x0001;
constexpr uint16_t NODE_INTERRUPT = 0x0004;
constexpr uint16_t NODE_USER_MSG = 0x0008;
constexpr uint16_t NODE_DO_NOT_DISTURB = 0x0010;
constexpr uint16_t NODE_NODE_MSG = 0x0800;

constexpr uint8_t NODE_IN_USE = 3;
constexpr uint8_t NODE_QUIET = 4;

struct node_rec {
    uint8_t status;
    uint8_t errors;
    uint8_t action;
    uint16_t user_number;
    uint16_t connection_rate;
    uint16_t misc_flags;
    uint16_t action_arg;
    uint8_t spare[NODE_SPARE_SIZE];
};

// A record in use, whether openly or quietly for a sysop.
inline bool node_in_use(const node_rec& r) {
    return r.status == NODE_IN_USE || r.status == NODE_QUIET;
}

void encode_node_rec(const node_rec& r, uint8_t out[NODE_RECORD_SIZE]);
node_rec decode_node_rec(const uint8_t in[NODE_RECORD_SIZE]);
// Offset of node n's record: ((n - 1) mod 256) * record_size, 15 in
// NODE.DAB; the game's own node list passes its longer record.
int64_t node_offset(int n, int record_size = NODE_RECORD_SIZE);

// Returns what share_read returns (15 on success).
int node_fetch(int n, node_rec* rec, bool lock);
void node_store(int n, const node_rec* rec);
// Nodes 1 to count in one read without the lock, for a list: recs gets count
// records, those past what could be read all zero (free). Returns how many
// were read whole.
int node_list_read(int count, std::vector<node_rec>* recs);
// One read-modify-write of node n's misc_flags under the whole-file lock;
// every other field is written back as just read. False (and nothing
// written) when the record could not be read.
bool node_change_flags(int n, uint16_t set_bits, uint16_t clear_bits);
