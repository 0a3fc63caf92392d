// Status lines in the host's wording, for every status, action and flag, and
// the who's-online list.
#include "node_fixture.h"

#include "platform/file_calls.h"

namespace {

// The two levels sit on either side of the point where the status lines start to show quiet nodes,
// bracketed flags and error counts, so a row changes view by naming one or the other.
constexpr uint8_t SYSOP = 90;
constexpr uint8_t CALLER = 10;

// The line prefix up to the status text: node number in bright white, then
// plain green.
std::string head(int n) {
    // The width in %2d pads a one-digit node to two columns, so node 2 gives "Node  2: " with two
    // blanks. The leading \x01N clears whatever colour came before, since H and W alone would keep
    // an old background.
    char text[64];
    std::snprintf(text, sizeof text, "\x01N\x01H\x01WNode %2d: \x01N\x01G", n);
    return text;
}

// The in-use line up to the action text: the name in bright green, then a
// blank in plain green.
std::string user_part(const std::string& name) {
    // The trailing reset and green come before the blank, so the action text that callers append
    // is plain green and not bright like the name.
    return "\x01H" + name + "\x01N\x01G ";
}

class NodeStatus : public NodeFixture {
  protected:
    // The security level is set on each call, so one table can mix caller and sysop rows without a
    // value left over from the row before.
    std::string status_line(int n, const node_rec& r, uint8_t security) {
        gw_session.security_level = security;
        settle();
        format_node_status(n, &r);
        return screen();
    }
};

// The other line tests build their expected text with render(), while this one spells out the
// escape bytes, so a colour mistake shared by both sides of those comparisons still shows here.
// \x01W adds no bytes after \x01H, because the foreground is white already.
TEST_F(NodeStatus, PinsTheRawBytesOfOneLine) {
    node_rec r = in_use(2);
    // From normal: reset+bright for the number, reset+green, bright green
    // name, reset+green for the rest.
    EXPECT_EQ(status_line(2, r, CALLER), "\x1b[1mNode  2: \x1b[0m\x1b[32m\x1b[1mSecond Caller"
                                         "\x1b[0m\x1b[32m at main menu locally\r\n");
}

// A rate of zero reads as local and any other rate as "at Nbps", here with a capital L that in-use
// lines don't have. Status 9 takes its node number from action_arg. Statuses 10, 200 and 255 leave
// the text empty but keep the prefix and the line end. Status 3 depends on the action and is
// tested in EveryActionText.
TEST_F(NodeStatus, EveryStatusText) {
    const struct {
        uint8_t status;
        uint16_t rate;
        uint16_t arg;
        std::string text;
    } cases[] = {
        {0, 0, 0, "Waiting for call"},
        {1, 0, 0, "At logon prompt"},
        {2, 0, 0, "\x01HNew user\x01N\x01G applying for access Locally"},
        {2, 14400, 0, "\x01HNew user\x01N\x01G applying for access at 14400bps"},
        {4, 0, 0, "Waiting for call"}, // quiet, for a non-sysop
        {5, 0, 0, "Offline"},
        {6, 0, 0, "Networking"},
        {7, 0, 0, "Waiting for all nodes to become inactive"},
        {8, 0, 0, "Running external event"},
        {9, 0, 3, "Waiting for node 3 to finish external event"},
        {10, 0, 0, ""},
        {200, 0, 0, ""},
        {255, 0, 0, ""},
    };
    for (const auto& c : cases) {
        // Zeroed flags and errors keep suffixes off the line, so the comparison covers the status
        // text alone.
        node_rec r{};
        r.status = c.status;
        r.connection_rate = c.rate;
        r.action_arg = c.arg;
        // User 2 has a name on file, yet no row expects it. That matters most for status 4, where
        // a caller must see an ordinary free node and not who is on it.
        r.user_number = 2;
        EXPECT_EQ(status_line(3, r, CALLER), render(head(3) + c.text + "\r\n"))
            << "status " << int(c.status);
    }
}

// For action 8 the argument is a program number counted from 1, with 0 meaning the menu, and a
// number without a usable entry falls back to general wording. For action 17 the low byte is the
// channel: 0x0105 gives channel 5, with the 0x0100 bit adding the star, while 0x2007 gives a plain
// 7. Numbers from 25 up print as three digits with leading zeros. Action 11 has its own test
// because it adds a time.
TEST_F(NodeStatus, EveryActionText) {
    // Action 16 puts this name in its text, so it has to be set before the first line is
    // formatted.
    gw_session.sysop_name = "The Sysop";
    const struct {
        uint8_t action;
        uint16_t arg;
        std::string text;
    } cases[] = {
        {0, 0, "at main menu"},
        {1, 0, "reading messages"},
        {2, 0, "reading mail"},
        {3, 0, "sending mail"},
        {4, 0, "reading text files"},
        {5, 0, "reading sent mail"},
        {6, 0, "posting message"},
        {7, 0, "posting auto-message"},
        {8, 0, "at external program menu"},
        {8, 1, "running Glimmr Wick"},
        {8, 2, "running external program"}, // an empty entry
        {8, 3, "running external program"}, // beyond program_count
        {8, 65535, "running external program"},
        {9, 0, "changing defaults"},
        {10, 0, "at transfer menu"},
        {12, 0, "uploading"},
        {13, 0, "transferring bidirectional"},
        {14, 0, "listing files"},
        {15, 0, "logging on"},
        {16, 0, "in local chat with The Sysop"},
        {17, 0, "in multinode global chat channel"},
        {17, 5, "in multinode chat channel 5"},
        {17, 0x0105, "in multinode chat channel 5*"},
        {17, 0x2007, "in multinode chat channel 7"},
        {18, 0, "chatting with Chat Partner"},
        {19, 0, "in chat section"},
        {20, 0, "performing sysop activities"},
        {21, 0, "transferring QWK packet"},
        {22, 4, "in private chat with node 4"},
        {23, 2, "paging node 2 for private chat"},
        {24, 7, "retrieving from device #7"},
        {25, 0, "performing action number 025"},
        {250, 0, "performing action number 250"},
    };
    for (const auto& c : cases) {
        node_rec r = in_use(2, c.action);
        r.action_arg = c.arg;
        EXPECT_EQ(status_line(2, r, CALLER),
                  render(head(2) + user_part("Second Caller") + c.text + " locally\r\n"))
            << "action " << int(c.action) << " arg " << c.arg;
    }
}

// For action 11 the argument is minutes after midnight, shown on a 12-hour clock. 750 is 12 * 60 +
// 30 and gives 12:30 pm, while 780 is hour 13 and gives 01:00 pm. Hour 0 must read as 12 am and
// hour 12 as 12 pm, which is why 0, 61, 719 and 720 are in the table. An argument of 0 is a real
// time, midnight, and not a missing one.
TEST_F(NodeStatus, SpeedAndArrivalTime) {
    const struct {
        uint16_t rate;
        uint16_t eta;
        std::string tail;
    } cases[] = {
        {0, 0, " locally ETA 12:00 am"},
        {0, 61, " locally ETA 01:01 am"},
        {2400, 719, " at 2400bps ETA 11:59 am"},
        {0, 720, " locally ETA 12:00 pm"},
        {0, 750, " locally ETA 12:30 pm"},
        {0, 780, " locally ETA 01:00 pm"},
        {33600, 1439, " at 33600bps ETA 11:59 pm"},
    };
    for (const auto& c : cases) {
        node_rec r = in_use(2, 11);
        r.connection_rate = c.rate;
        r.action_arg = c.eta;
        EXPECT_EQ(status_line(2, r, CALLER),
                  render(head(2) + user_part("Second Caller") + "downloading" + c.tail + "\r\n"))
            << "eta " << c.eta;
    }
    // No arrival time for any other action.
    node_rec up = in_use(2, 12);
    up.connection_rate = 9600;
    // The same value would read as 12:30 pm on a download line, so its absence here shows that the
    // action decides and not the argument.
    up.action_arg = 750;
    EXPECT_EQ(status_line(2, up, CALLER),
              render(head(2) + user_part("Second Caller") + "uploading at 9600bps\r\n"));
}

// Letters in round brackets are for everyone, those in square brackets for sysops, and a group
// with no letters leaves out its brackets too. The order is fixed and doesn't follow the bit
// values: 0x0020 gives the A that comes first in "(ALMP)". Q comes from status 4 and not from a
// flag, and stands between U and E. Status 4 with 0x0010 and 0x0001 therefore gives " (P) [AQ]".
// For callers, bit 0x0001 also replaces the name with UNKNOWN USER.
TEST_F(NodeStatus, FlagLettersForCallersAndSysops) {
    const struct {
        uint8_t status;
        uint16_t flags;
        uint8_t security;
        std::string name;
        std::string flags_text;
    } cases[] = {
        {3, 0x0002, CALLER, "Second Caller", " (L)"},
        {3, 0x0008, CALLER, "Second Caller", " (M)"},
        {3, 0x0800, CALLER, "Second Caller", " (M)"},
        {3, 0x0808, CALLER, "Second Caller", " (M)"}, // both message bits: one M
        {3, 0x0010, CALLER, "Second Caller", " (P)"},
        {3, 0x0020 | 0x0002 | 0x0808 | 0x0010, CALLER, "Second Caller", " (ALMP)"},
        // Sysop bits are hidden from callers.
        {3, 0x0004 | 0x0040 | 0x0080 | 0x0100 | 0x0200, CALLER, "Second Caller", ""},
        {3, 0x0001, CALLER, "UNKNOWN USER", ""},
        {3, 0x0001, SYSOP, "Second Caller", " [A]"},
        {3, 0x0004, SYSOP, "Second Caller", " [I]"},
        {3, 0x0001 | 0x0004 | 0x0040 | 0x0080 | 0x0100 | 0x0200, SYSOP, "Second Caller",
         " [AIRUED]"},
        {4, 0, SYSOP, "Second Caller", " [Q]"},
        {4, 0x0001 | 0x0004 | 0x0040 | 0x0080 | 0x0100 | 0x0200, SYSOP, "Second Caller",
         " [AIRUQED]"},
        {4, 0x0010 | 0x0001, SYSOP, "Second Caller", " (P) [AQ]"},
        {3, 0x0400 | 0x1000 | 0x8000, SYSOP, "Second Caller", ""}, // bits nobody shows
    };
    for (const auto& c : cases) {
        node_rec r = in_use(2, 0, c.flags);
        // The status is set after in_use() fills the record, so the quiet rows keep the same user,
        // action and flags as the others.
        r.status = c.status;
        EXPECT_EQ(
            status_line(2, r, c.security),
            render(head(2) + user_part(c.name) + "at main menu locally" + c.flags_text + "\r\n"))
            << "flags " << c.flags << " security " << int(c.security);
    }
}

// The singular has a blank where the plural has its s, so " 1 error " and " 2 errors" are equally
// wide. The leading reset drops the green before the blinking bright red starts. The Offline
// status shows that the count doesn't depend on the node being in use.
TEST_F(NodeStatus, ErrorCountForSysopsOnly) {
    const struct {
        uint8_t errors;
        uint8_t security;
        std::string tail;
    } cases[] = {
        {1, SYSOP, "\x01N\x01I\x01H\x01R 1 error \x01N"},
        {2, SYSOP, "\x01N\x01I\x01H\x01R 2 errors\x01N"},
        {255, SYSOP, "\x01N\x01I\x01H\x01R 255 errors\x01N"},
        {3, CALLER, ""},
    };
    for (const auto& c : cases) {
        node_rec r{};
        r.status = 5;
        r.errors = c.errors;
        EXPECT_EQ(status_line(4, r, c.security), render(head(4) + "Offline" + c.tail + "\r\n"))
            << "errors " << int(c.errors);
    }
}

class ActiveNodes : public NodeFixture {
  protected:
    void SetUp() override {
        NodeFixture::SetUp();
        // The default node is a global that outlives a test, and a listing keeps a value that is
        // still good, so one left by an earlier test would change the results here.
        message_default_node = 0;
    }
    // Own node 1 in use; 2 in use; 3 quiet; 4 free, as the host would have it.
    void mixed_nodes() {
        node_rec quiet = in_use(3);
        quiet.status = NODE_QUIET;
        // A record's place in the list is its node number, so the order here must stay 1 to 4.
        write_nodes({in_use(1), in_use(2, 4), quiet, node_rec{}});
    }
    std::string list(bool include_own, uint8_t security, int* count) {
        gw_session.security_level = security;
        settle();
        *count = show_active_nodes(include_own);
        return screen();
    }
};

// Two lines are printed but the count is 1, because the caller's own node is listed on request and
// never counted. Quiet node 3 is neither listed nor counted at this level.
TEST_F(ActiveNodes, CallerSeesOwnLineAndInUseNodesOnly) {
    mixed_nodes();
    int count = -1;
    std::string out = list(true, CALLER, &count);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(out, render("\r\n" + head(1) + user_part("Test Caller") + "at main menu locally\r\n" +
                          head(2) + user_part("Second Caller") + "reading text files locally\r\n"));
    EXPECT_EQ(message_default_node, 2);
}

TEST_F(ActiveNodes, SysopAlsoSeesQuietNodes) {
    mixed_nodes();
    int count = -1;
    std::string out = list(false, SYSOP, &count);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(out, render("\r\n" + head(2) + user_part("Second Caller") +
                          "reading text files locally\r\n" + head(3) + user_part("Third Caller") +
                          "at main menu locally [Q]\r\n"));
}

TEST_F(ActiveNodes, OnlyOwnNodeActive) {
    node_rec quiet_own = in_use(1);
    quiet_own.status = NODE_QUIET;
    write_nodes({quiet_own, node_rec{}, node_rec{}, node_rec{}});
    int count = -1;
    std::string out = list(true, CALLER, &count);
    EXPECT_EQ(count, 0);
    // The own quiet node reads as free to a caller, and is never the default.
    EXPECT_EQ(out, render("\r\n" + head(1) + "Waiting for call\r\n" +
                          "\x01N\x01WNo other active nodes.\r\n"));
    EXPECT_EQ(message_default_node, 0);

    // Leaving out the own line changes neither the count nor the closing message.
    out = list(false, CALLER, &count);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(out, render("\r\n\x01N\x01WNo other active nodes.\r\n"));
}

TEST_F(ActiveNodes, DefaultIsTheLowestActiveNodeAndIsKept) {
    write_nodes({in_use(1), node_rec{}, in_use(3), in_use(4)});
    int count = -1;
    list(false, CALLER, &count);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(message_default_node, 3);
    // Node 4 is still active but isn't the lowest, so it survives the second listing only if a
    // default already set is left alone.
    message_default_node = 4;
    list(false, CALLER, &count);
    EXPECT_EQ(message_default_node, 4);
}

// User 60000 has no name on file and program 40 has no entry, so both fall back to general
// wording. Action 250 ignores its argument of 9999. The absent fourth record counts as an inactive
// node and not as a failure.
TEST_F(ActiveNodes, ShortNodeFileAndOddRecordsDoNotStopTheList) {
    node_rec odd = in_use(2, 250);
    odd.status = 3;
    odd.action_arg = 9999;
    node_rec unknown_user = in_use(60000, 8);
    unknown_user.action_arg = 40;
    write_nodes({in_use(1), odd});
    // Two records of 15 bytes are in the file at this point, so node 3's offset of 30 is exactly
    // its end and the file grows by one record.
    put_node(3, unknown_user);
    // Node 4 is missing entirely (NODE.DAB holds three records).
    gw_session.node_count = 4;
    int count = -1;
    std::string out = list(false, CALLER, &count);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(out, render("\r\n" + head(2) + user_part("Second Caller") +
                          "performing action number 250 locally\r\n" + head(3) +
                          user_part("UNKNOWN USER") + "running external program locally\r\n"));
}

} // namespace

namespace {

// A board of `nodes` nodes, every one in use by the user of its number.
void full_board(int nodes, std::vector<node_rec>* recs, std::vector<std::string>* names) {
    recs->clear();
    names->clear();
    // Names are stored from index 0 while users count from 1, so user n finds "Caller n" at index
    // n - 1.
    for (int n = 1; n <= nodes; n++) {
        recs->push_back(in_use(uint16_t(n)));
        names->push_back("Caller " + std::to_string(n));
    }
}

} // namespace

/* However many nodes are listed, the list costs one read of NODE.DAB and one
   opening and read of NAME.DAT, with no lock: the names are still right, the
   last one included. */
TEST_F(ActiveNodes, TheListReadsEachFileOnceWhateverTheBoardSize) {
    // 255 is the largest board that fits the eight-bit node_count, and its records take 255 * 15 =
    // 3825 bytes, which must still come in with one read.
    for (int nodes : {4, 64, 255}) {
        SCOPED_TRACE(nodes);
        std::vector<node_rec> recs;
        std::vector<std::string> names;
        full_board(nodes, &recs, &names);
        write_nodes(recs);
        write_names(names, 25);
        gw_session.node_count = uint8_t(nodes);
        gw_session.security_level = CALLER;
        settle();
        capture_keys(&cap, "    "); // for the page pauses of a long list
        // The counters are cleared after the files are written and the keys queued, and are read
        // before screen() runs, so they cover the listing alone.
        pf_reset_call_counts();
        int count = show_active_nodes(false);
        EXPECT_EQ(count, nodes - 1);
        EXPECT_EQ(pf_call_count(PF_CALL_OPEN), 1u);
        // Either read call may be used, so their sum is checked: one for the node records and one
        // for the names.
        EXPECT_EQ(pf_call_count(PF_CALL_PREAD) + pf_call_count(PF_CALL_READ), 2u);
        EXPECT_EQ(pf_call_count(PF_CALL_LOCK), 0u);
        std::string out = screen();
        EXPECT_NE(out.find("Caller " + std::to_string(nodes)), std::string::npos);
        EXPECT_EQ(out.find("UNKNOWN USER"), std::string::npos);
    }
}
