// NODE.DAB records: the byte layout, record offsets, and the fetch/store
// pair with its lock.
#include "node_fixture.h"

#include "platform/clock.h"
#include "sharedfile/shared_file.h"

namespace {

TEST(NodeRecordLayout, FieldsSitAtTheirOffsetsLittleEndian) {
    node_rec r{};
    r.status = 3;
    r.errors = 0x21;
    r.action = 11;
    r.user_number = 0x1234;
    r.connection_rate = 0xABCD;
    r.misc_flags = 0x0815;
    r.action_arg = 0x059F;
    r.spare[0] = 0xDE;
    r.spare[1] = 0xAD;
    r.spare[2] = 0xBE;
    r.spare[3] = 0xEF;
    uint8_t raw[NODE_RECORD_SIZE];
    encode_node_rec(r, raw);
    const uint8_t want[NODE_RECORD_SIZE] = {3,    0x21, 11,   0x34, 0x12, 0xCD, 0xAB, 0x15,
                                            0x08, 0x9F, 0x05, 0xDE, 0xAD, 0xBE, 0xEF};
    for (int i = 0; i < NODE_RECORD_SIZE; i++) EXPECT_EQ(raw[i], want[i]) << "byte " << i;

    node_rec back = decode_node_rec(raw);
    EXPECT_EQ(back.status, r.status);
    EXPECT_EQ(back.errors, r.errors);
    EXPECT_EQ(back.action, r.action);
    EXPECT_EQ(back.user_number, r.user_number);
    EXPECT_EQ(back.connection_rate, r.connection_rate);
    EXPECT_EQ(back.misc_flags, r.misc_flags);
    EXPECT_EQ(back.action_arg, r.action_arg);
    for (int i = 0; i < 4; i++) EXPECT_EQ(back.spare[i], r.spare[i]);
}

TEST(NodeRecordLayout, OffsetsWrapAtEightBits) {
    const struct {
        int node;
        int64_t offset;
    } cases[] = {{1, 0}, {2, 15}, {4, 45}, {255, 3810}, {256, 3825}, {257, 0}, {0, 3825}};
    for (const auto& c : cases) EXPECT_EQ(node_offset(c.node), c.offset) << "node " << c.node;
}

class NodeRecords : public NodeFixture {};

TEST_F(NodeRecords, FetchReadsTheNodesOwnRecord) {
    node_rec two = in_use(2, 4, 0x0010);
    two.spare[2] = 0x77;
    node_rec four = in_use(4, 9);
    four.connection_rate = 28800;
    put_node(2, two);
    put_node(4, four);

    node_rec got;
    ASSERT_EQ(node_fetch(2, &got, false), NODE_RECORD_SIZE);
    EXPECT_EQ(got.user_number, 2);
    EXPECT_EQ(got.action, 4);
    EXPECT_EQ(got.misc_flags, 0x0010);
    EXPECT_EQ(got.spare[2], 0x77);
    ASSERT_EQ(node_fetch(4, &got, false), NODE_RECORD_SIZE);
    EXPECT_EQ(got.connection_rate, 28800);
    EXPECT_FALSE(lock_held(gw_session.node_file));
}

TEST_F(NodeRecords, ShortFileGivesAShortReadAndAFreeRecord) {
    write_nodes({in_use(1), in_use(2, 0, NODE_INTERRUPT)});
    // Half a record of node 3.
    write_bytes(dir + "NODE.DAB", read_bytes(dir + "NODE.DAB") + std::string(7, '\x03'));
    node_rec got;
    got.status = 99;
    EXPECT_LT(node_fetch(3, &got, false), NODE_RECORD_SIZE);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.misc_flags, 0);
    got.status = 99;
    EXPECT_LT(node_fetch(4, &got, false), NODE_RECORD_SIZE);
    EXPECT_EQ(got.status, 0);
}

TEST_F(NodeRecords, LockedFetchHoldsTheLockUntilStore) {
    node_rec r = in_use(3, 2, 0x0001);
    r.spare[0] = 9;
    put_node(3, r);
    node_rec got;
    ASSERT_EQ(node_fetch(3, &got, true), NODE_RECORD_SIZE);
    EXPECT_TRUE(lock_held(gw_session.node_file));
    // Another handle (another node) cannot lock the file meanwhile.
    int other = pf_open((dir + "NODE.DAB").c_str(), PF_RDWR);
    ASSERT_GE(other, 0);
    EXPECT_EQ(pf_lock(other, 0, 4 * NODE_RECORD_SIZE), PF_REFUSED);
    got.misc_flags |= NODE_NODE_MSG;
    node_store(3, &got);
    EXPECT_FALSE(lock_held(gw_session.node_file));
    EXPECT_EQ(pf_lock(other, 0, 4 * NODE_RECORD_SIZE), PF_OK);
    pf_unlock(other, 0, 4 * NODE_RECORD_SIZE);
    pf_close(other);

    node_rec back = get_node(3);
    EXPECT_EQ(back.misc_flags, 0x0801);
    EXPECT_EQ(back.user_number, 3);
    EXPECT_EQ(back.action, 2);
    EXPECT_EQ(back.spare[0], 9);
    // The neighbours are untouched.
    EXPECT_EQ(get_node(2).status, 0);
    EXPECT_EQ(get_node(4).status, 0);
}

TEST_F(NodeRecords, ChangeFlagsTouchesOnlyTheBitsAsked) {
    node_rec r = in_use(2, 11, NODE_DO_NOT_DISTURB | NODE_USER_MSG);
    r.errors = 5;
    r.connection_rate = 9600;
    r.action_arg = 700;
    for (int i = 0; i < 4; i++) r.spare[i] = uint8_t(0xA0 + i);
    put_node(2, r);

    ASSERT_TRUE(node_change_flags(2, NODE_NODE_MSG, NODE_USER_MSG));
    EXPECT_FALSE(lock_held(gw_session.node_file));
    node_rec back = get_node(2);
    EXPECT_EQ(back.misc_flags, NODE_DO_NOT_DISTURB | NODE_NODE_MSG);
    EXPECT_EQ(back.status, r.status);
    EXPECT_EQ(back.errors, 5);
    EXPECT_EQ(back.action, 11);
    EXPECT_EQ(back.connection_rate, 9600);
    EXPECT_EQ(back.action_arg, 700);
    for (int i = 0; i < 4; i++) EXPECT_EQ(back.spare[i], uint8_t(0xA0 + i));
}

TEST_F(NodeRecords, ChangeFlagsOnAMissingRecordWritesNothing) {
    write_nodes({in_use(1), in_use(2)});
    std::string before = read_bytes(dir + "NODE.DAB");
    EXPECT_FALSE(node_change_flags(4, NODE_NODE_MSG, 0));
    EXPECT_FALSE(lock_held(gw_session.node_file));
    EXPECT_EQ(read_bytes(dir + "NODE.DAB"), before);
}

} // namespace

namespace {

// Sleeps are skipped and move the clocks on instead, wall clock included, so
// an 11-second wait takes no time and the caller's time runs out with it.
uint64_t g_slept = 0;
void skip_sleep(int ms) {
    g_slept += uint64_t(ms);
    pf_set_clock_offset(int64_t(g_slept / 1000));
}

} // namespace

/* Another program holds NODE.DAB locked past the give-up time while the
   caller's time runs out: the flag change fails as a failed read does, and
   not one byte of the file changes without the lock. Once the lock is let
   go, the next change is made. */
TEST_F(NodeRecords, AFlagChangeNeverWritesWithoutTheLock) {
    put_node(2, in_use(2));
    std::string before = read_bytes(dir + "NODE.DAB");
    int holder = pf_open((dir + "NODE.DAB").c_str(), PF_RDWR);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(pf_lock(holder, 0, 1 << 20), PF_OK);
    pf_set_sleep_hook(skip_sleep);
    g_slept = 0;
    gw_session.time_left = 5;
    gw_session.session_start = pf_now_seconds();
    EXPECT_FALSE(node_change_flags(2, NODE_NODE_MSG, 0));
    EXPECT_GE(g_slept + 50, 11000u); // the clock also moves a little by itself
    EXPECT_EQ(read_bytes(dir + "NODE.DAB"), before);
    std::string out = capture_output(&cap);
    EXPECT_NE(out.find("Could not get file access!"), std::string::npos) << out;
    EXPECT_EQ(out.find("Error locking"), std::string::npos) << out;
    // The handle is usable again at once for looks, and for changes once
    // the holder lets go.
    node_rec rec;
    EXPECT_EQ(node_fetch(2, &rec, false), NODE_RECORD_SIZE);
    pf_unlock(holder, 0, 1 << 20);
    EXPECT_TRUE(node_change_flags(2, NODE_NODE_MSG, 0));
    EXPECT_EQ(node_fetch(2, &rec, false), NODE_RECORD_SIZE);
    EXPECT_EQ(rec.misc_flags, NODE_NODE_MSG);
    pf_set_sleep_hook(nullptr);
    pf_set_clock_offset(0);
    pf_close(holder);
}
