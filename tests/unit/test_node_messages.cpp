// Messages between nodes: the dialogue and its refusals, the exact bytes in
// the addressee's file, the message-waiting flag, the poll at the menu, and
// two processes appending and emptying one file at once.
#include "node_fixture.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <sys/wait.h>
#include <thread>

#include "nodes/node_messages.h"
#include "platform/console.h"
#include "sharedfile/shared_file.h"

namespace {

// Two security levels, one on each side of the bound that gives sysop rights. The higher one gets
// through to quiet and do-not-disturb nodes.
constexpr uint8_t SYSOP = 90;
constexpr uint8_t CALLER = 10;

std::string message_bytes(const std::string& sender, const std::string& word,
                          const std::string& text, int from = 1) {
    char head[128];
    // The node number is padded to two places, so node 1 reads "Node  1: ". The expected bytes are
    // built here from scratch, not by the code under test.
    std::snprintf(head, sizeof head, "\a\x01_\x01w\x01hNode %2d: \x01g", from);
    // The "4" stands in a literal of its own because a hex escape takes in every hex digit that
    // follows: "\x014" would be the single byte 0x14 and not 0x01 followed by the digit 4.
    return head + sender + "\x01n\x01g sent " + word + " a message:\r\n\x01w\x01h\x01" + "4" +
           text + "\x01n\r\n";
}

class NodeMessages : public NodeFixture {
  protected:
    void SetUp() override {
        NodeFixture::SetUp();
        // This is a global that outlives a dialogue, so a default left by one test would change
        // the prompt of the next. 0 means that none has been chosen.
        message_default_node = 0;
        // A dialogue that waits for a key nobody types would hang the run.
        alarm(60);
    }
    void TearDown() override {
        alarm(0);
        NodeFixture::TearDown();
    }
    std::string compose(const std::string& keys, uint8_t security = CALLER) {
        // The level has to be set before the dialogue starts, since it decides which nodes may be
        // addressed. The keys are queued beforehand too, so the dialogue finds them waiting.
        gw_session.security_level = security;
        capture_keys(&cap, keys);
        settle();
        compose_node_message();
        return screen();
    }
    void write_msg_file(const std::string& name, const std::string& text) {
        write_bytes(dir + "MSGS/" + name, text);
    }
};

TEST_F(NodeMessages, PathsComeFromNumbersOnly) {
    EXPECT_EQ(node_message_path(2), dir + "MSGS\\N002.MSG");
    EXPECT_EQ(node_message_path(255), dir + "MSGS\\N255.MSG");
    EXPECT_EQ(user_message_path(7), dir + "MSGS\\0007.MSG");
    // The widths of three and four digits are minimums: 7 is padded to 0007, while 12345 keeps all
    // five digits, so large user numbers do not share a file.
    EXPECT_EQ(user_message_path(12345), dir + "MSGS\\12345.MSG");
}

// One row per dialogue: the nodes, who types, the keys, what the screen must
// and must not show, and which node files get what.
struct compose_case {
    // Becomes part of the test's name, so it must be unique and made of letters and digits.
    const char* name;
    // Element 0 is node 1, where the sender sits. Each row gives four nodes because the check
    // afterwards visits nodes 1 to 4.
    std::vector<node_rec> nodes;
    uint8_t security;
    std::string keys;
    std::vector<std::string> shown;
    std::vector<std::string> not_shown;
    std::map<int, std::string> files; // node -> whole file; absent -> no file
    // The value of message_default_node once the dialogue is over. A refused number leaves the
    // offered default in place, while an accepted one replaces it.
    int default_after;
};

node_rec with_status(node_rec r, uint8_t status) {
    // The record is passed by value, so the change touches only the copy that is returned and a
    // table row can wrap in_use without side effects.
    r.status = status;
    return r;
}

const node_rec FREE{};

// The default offered is the first other node the sender may see: 2 where node 2 is in use, 3
// where node 2 is free, and 0 when nobody else is active. A sysop choosing node 3 makes it the
// default even when nothing can be delivered. The rows for everyone show quiet nodes skipped for a
// caller but reached by a sysop, and the 71st character of a message is dropped.
std::vector<compose_case> compose_cases() {
    // A refusal has to come before any text is asked for, so the refused rows list this prompt
    // among what must not be shown.
    const std::string refused_prompt = "Message: ";
    return {
        {"ToOneNode",
         {in_use(1), in_use(2), FREE, FREE},
         CALLER,
         "2\rhello there\r",
         {"Second Caller", "Number of node to send message to, ", "uit [2]: ", "Message: "},
         {},
         {{2, message_bytes("Test Caller", "you", "hello there")}},
         2},
        {"EnterSendsToTheDefault",
         {in_use(1), FREE, in_use(3), FREE},
         CALLER,
         "\rhi\r",
         {"uit [3]: "},
         {},
         {{3, message_bytes("Test Caller", "you", "hi")}},
         3},
        {"OwnNode",
         {in_use(1), in_use(2), FREE, FREE},
         CALLER,
         "1\r",
         {"\r\nTalk to yourself on your own time.\r\n"},
         {refused_prompt},
         {},
         2},
        {"FreeNodeRefused",
         {in_use(1), in_use(2), FREE, FREE},
         CALLER,
         "3\r",
         {"Node 3 is not in use."},
         {refused_prompt},
         {},
         2},
        {"QuietNodeRefusedToCaller",
         {in_use(1), in_use(2), with_status(in_use(3), NODE_QUIET), FREE},
         CALLER,
         "3\r",
         {"Node 3 is not in use."},
         {refused_prompt, "Third Caller"},
         {},
         2},
        {"QuietNodeTakesSysopMessage",
         {in_use(1), in_use(2), with_status(in_use(3), NODE_QUIET), FREE},
         SYSOP,
         "3\rfrom the sysop\r",
         {"Third Caller", "Message: "},
         {},
         {{3, message_bytes("Test Caller", "you", "from the sysop")}},
         3},
        {"SysopToFreeNodeDeliversNothing",
         {in_use(1), in_use(2), with_status(in_use(3), 0), FREE},
         SYSOP,
         "3\rnobody home\r",
         {"Message: "},
         {},
         {},
         3},
        {"DoNotDisturbRefusesCaller",
         {in_use(1), in_use(2, 0, NODE_DO_NOT_DISTURB), FREE, FREE},
         CALLER,
         "2\r",
         {"Don't bug Second Caller"},
         {refused_prompt},
         {},
         2},
        {"DoNotDisturbHidesAnonymousName",
         {in_use(1), in_use(2, 0, NODE_DO_NOT_DISTURB | NODE_ANONYMOUS), FREE, FREE},
         CALLER,
         "2\r",
         {"Don't bug Unknown User"},
         {refused_prompt, "Second Caller"},
         {},
         2},
        {"DoNotDisturbLetsSysopThrough",
         {in_use(1), in_use(2, 0, NODE_DO_NOT_DISTURB), FREE, FREE},
         SYSOP,
         "2\rurgent\r",
         {"Message: "},
         {"Don't bug"},
         {{2, message_bytes("Test Caller", "you", "urgent")}},
         2},
        {"EscAtMessageSendsNothing",
         {in_use(1), in_use(2), FREE, FREE},
         CALLER,
         "2\rabc\x1b",
         {"Message: "},
         {},
         {},
         2},
        {"EnterOnEmptySendsEmptyLine",
         {in_use(1), in_use(2), FREE, FREE},
         CALLER,
         "2\r\r",
         {},
         {},
         {{2, message_bytes("Test Caller", "you", "")}},
         2},
        {"SeventyFirstCharacterIgnored",
         {in_use(1), in_use(2), FREE, FREE},
         CALLER,
         "2\r" + std::string(70, 'x') + "y\r",
         {},
         {},
         {{2, message_bytes("Test Caller", "you", std::string(70, 'x'))}},
         2},
        {"AllReachesEveryOtherActiveNodeUpToTheHighest",
         {in_use(1), in_use(2), with_status(in_use(3), NODE_QUIET), in_use(4)},
         CALLER,
         "Ahello all\r",
         {},
         {},
         {{2, message_bytes("Test Caller", "everyone", "hello all")},
          {4, message_bytes("Test Caller", "everyone", "hello all")}},
         2},
        {"AllSkipsDoNotDisturbForCaller",
         {in_use(1), in_use(2), in_use(3, 0, NODE_DO_NOT_DISTURB), in_use(4)},
         CALLER,
         "aall\r",
         {},
         {},
         {{2, message_bytes("Test Caller", "everyone", "all")},
          {4, message_bytes("Test Caller", "everyone", "all")}},
         2},
        {"AllFromSysopReachesQuietAndDoNotDisturb",
         {in_use(1), in_use(2, 0, NODE_DO_NOT_DISTURB), with_status(in_use(3), NODE_QUIET),
          with_status(in_use(4), 5)},
         SYSOP,
         "Asysop\r",
         {},
         {},
         {{2, message_bytes("Test Caller", "everyone", "sysop")},
          {3, message_bytes("Test Caller", "everyone", "sysop")}},
         2},
        {"QuitSendsNothing",
         {in_use(1), in_use(2), FREE, FREE},
         CALLER,
         "q",
         {"uit [2]: "},
         {refused_prompt},
         {},
         2},
        {"OnlyOwnNodeActive",
         {in_use(1), FREE, with_status(in_use(3), NODE_QUIET), FREE},
         CALLER,
         "",
         {"No other active nodes."},
         {"Number of node"},
         {},
         0},
        {"SysopTalkingToHimself",
         {in_use(1), in_use(2), FREE, FREE},
         SYSOP,
         "1\r",
         {"\r\nTalk to yourself on your own time.\r\n"},
         {refused_prompt},
         {},
         2},
        {"OddStatusAndActionDoNotStopAMessage",
         {in_use(1), in_use(2, 250), with_status(in_use(3), 200), in_use(4, 99)},
         CALLER,
         "Aodd\r",
         {"performing action number 250", "performing action number 099"},
         {},
         {{2, message_bytes("Test Caller", "everyone", "odd")},
          {4, message_bytes("Test Caller", "everyone", "odd")}},
         2},
        {"AnonymousSender",
         {in_use(1, 0, NODE_ANONYMOUS), in_use(2), FREE, FREE},
         CALLER,
         "2\rguess who\r",
         {},
         {},
         {{2, message_bytes("Unknown User", "you", "guess who")}},
         2},
    };
}

class ComposeDialogue : public NodeMessages, public ::testing::WithParamInterface<compose_case> {};

TEST_P(ComposeDialogue, Case) {
    // The parameter is owned by gtest and lives as long as the test, so a reference is enough.
    const compose_case& c = GetParam();
    write_nodes(c.nodes);
    std::string out = compose(c.keys, c.security);
    for (const std::string& s : c.shown)
        EXPECT_NE(out.find(s), std::string::npos) << s << "\n" << out;
    for (const std::string& s : c.not_shown)
        EXPECT_EQ(out.find(s), std::string::npos) << s << "\n" << out;
    // All four nodes are visited, not just the addressed ones. A message that reached a wrong
    // node, or a flag raised without a file behind it, is therefore caught as well.
    for (int n = 1; n <= 4; n++) {
        auto it = c.files.find(n);
        if (it == c.files.end()) {
            EXPECT_FALSE(node_file_exists(n)) << "node " << n << " got " << node_file_text(n);
            EXPECT_FALSE(get_node(n).misc_flags & NODE_NODE_MSG) << "node " << n;
        } else {
            EXPECT_EQ(node_file_text(n), it->second) << "node " << n;
            // File and flag belong together: without the flag, the addressee's poll would not look
            // at the file.
            EXPECT_TRUE(get_node(n).misc_flags & NODE_NODE_MSG) << "node " << n;
        }
    }
    EXPECT_EQ(message_default_node, c.default_after);
}

// The generator puts each row's name into the test name. Without it gtest would number the rows,
// and adding one in the middle would rename those after it.
INSTANTIATE_TEST_SUITE_P(Refusals, ComposeDialogue, ::testing::ValuesIn(compose_cases()),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(NodeMessages, StaleDefaultIsDroppedBeforeTheList) {
    write_nodes({in_use(1), in_use(2), FREE, in_use(4)});
    // Node 3 is free, so the remembered default can no longer be used and the dialogue falls back
    // to node 2, the first other node in use. The replacement is stored even though Q sends
    // nothing.
    message_default_node = 3;
    std::string out = compose("Q");
    EXPECT_NE(out.find("uit [2]: "), std::string::npos) << out;
    EXPECT_EQ(message_default_node, 2);
    // A default still in use is kept and offered.
    message_default_node = 4;
    out = compose("Q");
    EXPECT_NE(out.find("uit [4]: "), std::string::npos) << out;
}

TEST_F(NodeMessages, UndeliverableNodeIsReportedAndTheOthersServed) {
    write_nodes({in_use(1), in_use(2), in_use(3), FREE});
    // Node 2's message file cannot be appended to: a directory sits there.
    mkdir((dir + "MSGS/N002.MSG").c_str(), 0777);
    std::string out = compose("Ahi\r");
    EXPECT_NE(out.find("Error appending to file " + dir + "MSGS\\N002.MSG.\r\n"), std::string::npos)
        << out;
    // The flag is raised only after a successful append. Raised regardless, it would send node 2
    // to a file it cannot read.
    EXPECT_FALSE(get_node(2).misc_flags & NODE_NODE_MSG);
    // Node 3 comes after the failing one, so its message proves that the loop over the nodes goes
    // on after an error.
    EXPECT_EQ(node_file_text(3), message_bytes("Test Caller", "everyone", "hi"));
    EXPECT_TRUE(get_node(3).misc_flags & NODE_NODE_MSG);
}

TEST_F(NodeMessages, MissingMsgsDirectoryIsReported) {
    write_nodes({in_use(1), in_use(2), FREE, FREE});
    // rmdir removes only an empty directory, which MSGS still is at this point. The append cannot
    // create its file then, and must report that without creating the directory.
    rmdir((dir + "MSGS").c_str());
    append_node_message(2, "lost\r\n");
    EXPECT_EQ(screen(), "Error appending to file " + dir + "MSGS\\N002.MSG.\r\n");
    EXPECT_FALSE(get_node(2).misc_flags & NODE_NODE_MSG);
}

TEST_F(NodeMessages, FlagIsRaisedOnceAndMessagesFollowEachOther) {
    node_rec two = in_use(2, 3, NODE_DO_NOT_DISTURB);
    // A marker in an otherwise unused byte. Raising the flag rewrites the record, and this shows
    // that the other fields are carried over and not reset.
    two.spare[1] = 0x5A;
    write_nodes({in_use(1), two, FREE, FREE});
    append_node_message(2, "first\r\n");
    node_rec after = get_node(2);
    EXPECT_EQ(after.misc_flags, NODE_DO_NOT_DISTURB | NODE_NODE_MSG);
    EXPECT_EQ(after.spare[1], 0x5A);
    EXPECT_EQ(after.action, 3);

    struct stat before_second;
    ASSERT_EQ(stat((dir + "NODE.DAB").c_str(), &before_second), 0);
    // Without the pause, a second write could fall within the same tick of the file system's clock
    // and leave the time unchanged, hiding the very rewrite this test looks for.
    usleep(30000);
    append_node_message(2, "second\r\n");
    struct stat after_second;
    ASSERT_EQ(stat((dir + "NODE.DAB").c_str(), &after_second), 0);
    // The flag is already up, so the second append must leave NODE.DAB alone. Both the seconds and
    // the nanoseconds have to match.
    EXPECT_EQ(after_second.st_mtim.tv_sec, before_second.st_mtim.tv_sec);
    EXPECT_EQ(after_second.st_mtim.tv_nsec, before_second.st_mtim.tv_nsec);
    EXPECT_EQ(node_file_text(2), "first\r\nsecond\r\n");
    EXPECT_EQ(screen(), "");
}

// A node's first message makes its file holding just that message, flagged
// as any; a file the host keeps in another case is appended to, and no
// second file or scratch file is left in MSGS.
TEST_F(NodeMessages, FirstMessagesMakeTheirFilesAndOtherCasesAreAppendedTo) {
    write_nodes({in_use(1), in_use(2), in_use(3), FREE});
    // The code asks for N003.MSG, while the host holds the name in lower case. On a case-sensitive
    // file system a plain open would create a second file beside it.
    write_msg_file("n003.msg", "old\r\n");
    std::string out = compose("Ahi\r");
    std::string message = message_bytes("Test Caller", "everyone", "hi");
    EXPECT_EQ(node_file_text(2), message);
    EXPECT_EQ(read_bytes(dir + "MSGS/n003.msg"), "old\r\n" + message);
    EXPECT_TRUE(get_node(2).misc_flags & NODE_NODE_MSG);
    EXPECT_TRUE(get_node(3).misc_flags & NODE_NODE_MSG);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir + "MSGS"))
        names.push_back(e.path().filename().string());
    // A directory listing comes in no fixed order. After sorting by byte value, upper case N
    // precedes lower case n, which gives the order expected below.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"N002.MSG", "n003.msg"}));
}

TEST_F(NodeMessages, AppendFlagsOnlyNodesInUse) {
    const struct {
        uint8_t status;
        bool flagged;
    } cases[] = {{0, false}, {1, false}, {3, true}, {4, true}, {5, false}, {200, false}};
    // The text is stored whatever the status, but only statuses 3 and 4 get the flag.
    for (const auto& c : cases) {
        write_nodes({in_use(1), with_status(in_use(2), c.status), FREE, FREE});
        // Each round has to start without a file, or the second would read "xx" and not "x". The
        // flag needs no such step, as write_nodes replaces the whole record.
        unlink((dir + "MSGS/N002.MSG").c_str());
        append_node_message(2, "x");
        EXPECT_EQ(node_file_text(2), "x") << "status " << int(c.status);
        EXPECT_EQ(bool(get_node(2).misc_flags & NODE_NODE_MSG), c.flagged)
            << "status " << int(c.status);
    }
}

// The colour resets a message display writes before and after the file,
// starting from normal colour.
std::string resets() {
    return "\x1b[30m\x1b[0m";
}

TEST_F(NodeMessages, PollShowsUserThenNodeMessagesThenInterrupts) {
    write_nodes(
        {in_use(1, 0, NODE_USER_MSG | NODE_NODE_MSG | NODE_INTERRUPT), in_use(2), FREE, FREE});
    write_msg_file("0001.MSG", "for the user\r\n");
    write_msg_file("N001.MSG", "for the node\r\n");
    // render turns the \x01 colour codes into the bytes the terminal receives, so they can be
    // compared with the captured screen.
    std::string sorry = render("\x01N\x01H\x01RSorry, you are being interrupted.\x01N\r\n");
    settle();
    poll_node_events();
    std::string out = screen();
    EXPECT_EQ(out, resets() + "for the user\r\n" + resets() + "\r\n" + resets() +
                       "for the node\r\n" + resets() + "\r\n\r\n\r\n" + sorry + "\r\n");
    // The interrupt ends the session through the input state, and check_time then refuses to go
    // on. It is handled last, so waiting messages are still shown first.
    EXPECT_TRUE(gw_input.session_over);
    EXPECT_FALSE(check_time());
    node_rec own = get_node(1);
    EXPECT_EQ(own.misc_flags, NODE_INTERRUPT); // the host clears that one
    EXPECT_EQ(node_file_text(1), "");
    // Checked apart from the text, since the file is to be emptied and not deleted.
    EXPECT_TRUE(node_file_exists(1));
    EXPECT_EQ(read_bytes(dir + "MSGS/0001.MSG"), "");
}

TEST_F(NodeMessages, UserMessagesGetABlankLineOnlyAtMenus) {
    const struct {
        uint8_t action;
        bool blank;
    } cases[] = {{0, true}, {10, true}, {1, false}, {11, false}, {250, false}};
    for (const auto& c : cases) {
        write_nodes({in_use(1, c.action, NODE_USER_MSG), FREE, FREE, FREE});
        // Showing the message empties the file, so it is written again for each action along with
        // a freshly raised flag.
        write_msg_file("0001.MSG", "note");
        settle();
        poll_node_events();
        // The note has no line end of its own. After actions 0 and 10 one is added behind it,
        // while for the others, an unknown 250 included, the output stops at the colour reset.
        EXPECT_EQ(screen(), resets() + "note" + resets() + (c.blank ? "\r\n" : ""))
            << "action " << int(c.action);
        EXPECT_EQ(get_node(1).misc_flags, 0);
        EXPECT_FALSE(gw_input.session_over);
    }
}

TEST_F(NodeMessages, QuietPollWritesNothing) {
    write_nodes({in_use(1), FREE, FREE, FREE});
    // The file has text but the flag is down. The poll goes by the flag alone, so it must neither
    // show nor empty this file.
    write_msg_file("N001.MSG", "not flagged yet");
    std::string before = read_bytes(dir + "NODE.DAB");
    settle();
    poll_node_events();
    EXPECT_EQ(screen(), "");
    // The node file is compared byte for byte, so a poll with nothing to do must leave no trace in
    // a file shared by all nodes.
    EXPECT_EQ(read_bytes(dir + "NODE.DAB"), before);
    EXPECT_EQ(node_file_text(1), "not flagged yet");
    EXPECT_FALSE(gw_input.session_over);
}

TEST_F(NodeMessages, UnreadableOwnRecordIsIgnored) {
    gw_session.node_number = 2;
    // Only one record is written while this session claims node 2, so reading its record runs past
    // the end of the file. The poll must take that as no news and not as flags to act on.
    write_nodes({in_use(1)});
    settle();
    poll_node_events();
    EXPECT_EQ(screen(), "");
    EXPECT_FALSE(gw_input.session_over);
}

TEST_F(NodeMessages, FlaggedButMissingFileIsReportedAndTheFlagCleared) {
    write_nodes({in_use(1, 0, NODE_NODE_MSG), FREE, FREE, FREE});
    settle();
    poll_node_events();
    EXPECT_EQ(screen(), "Error opening file " + dir + "MSGS\\N001.MSG.\r\n");
    // The flag goes down even though nothing could be shown. If it stayed up, every later poll
    // would print the same error again.
    EXPECT_EQ(get_node(1).misc_flags, 0);
}

TEST_F(NodeMessages, ShowNodeMessagesRewritesTheRecordEvenWhenClear) {
    // The message flag is not set, yet the direct call shows and empties the file, unlike the
    // poll, which looks at the flag first. The other flag and the marker in spare must come
    // through unchanged.
    node_rec own = in_use(1, 0, NODE_DO_NOT_DISTURB);
    own.spare[3] = 0x42;
    write_nodes({own, FREE, FREE, FREE});
    write_msg_file("N001.MSG", "hello");
    settle();
    show_node_messages();
    EXPECT_EQ(screen(), resets() + "hello" + resets());
    node_rec back = get_node(1);
    EXPECT_EQ(back.misc_flags, NODE_DO_NOT_DISTURB);
    EXPECT_EQ(back.spare[3], 0x42);
    EXPECT_EQ(node_file_text(1), "");
    // The record lock has to be released on the way out, or the other nodes could not get at this
    // record any more.
    EXPECT_FALSE(lock_held(gw_session.node_file));
}

// Thirty numbered messages of two lines each, as the game writes them.
std::string numbered_messages(int count) {
    std::string all;
    for (int i = 0; i < count; i++) {
        char text[32];
        std::snprintf(text, sizeof text, "message %02d", i);
        // A message is a heading line and a text line, so thirty of them make 60 lines. The
        // hang-up tests rely on this to work out how much was shown.
        all += message_bytes("Second Caller", "you", text, 2);
    }
    return all;
}

// What follows the first lines of a text (line ends are LF).
std::string after_lines(const std::string& text, int lines) {
    size_t at = 0;
    for (int i = 0; i < lines && at != std::string::npos; i++) {
        // Each round steps just past the next line end. Ten messages with 20 lines asked for leave
        // the position at the very end, giving an empty string, and a text with fewer lines gives
        // the same.
        at = text.find('\n', at);
        if (at != std::string::npos) at++;
    }
    return at == std::string::npos ? std::string() : text.substr(at);
}

// The caller hangs up while the display waits at its first page pause: a
// helper thread closes the keys once "[Press any key]" has gone out.
void hang_up_at_first_pause(console_capture* cap, void (*display)()) {
    // The display blocks at its pause, so the hang-up must come from another thread. What the
    // watcher reads is taken from the screen pipe and is not there for a later capture.
    std::thread watcher([cap] {
        std::string seen;
        // The text is gathered across reads because the prompt may arrive in pieces. Should it
        // never come, this loop does not end by itself and the fixture's alarm stops the run.
        while (seen.find("[Press any key]") == std::string::npos) {
            char buf[4096];
            ssize_t n = read(cap->screen_read, buf, sizeof buf);
            if (n > 0)
                seen.append(buf, size_t(n));
            else
                usleep(1000);
        }
        // Closing the only writing end makes the waiting read see end of file, which is how a
        // dropped line appears. The -1 records that the descriptor is gone, so that it is not used
        // or closed again.
        close(cap->keys_write);
        cap->keys_write = -1;
    });
    display();
    // A std::thread destroyed while still joinable ends the program, and the join also makes the
    // change to keys_write visible before the test goes on.
    watcher.join();
}

struct hang_up_case {
    const char* name;
    bool user_file; // the user's message file, else the node's
    int messages;
    int rows; // a page pause after rows - 1 lines
};

// gtest finds this by argument lookup and prints the name when a case fails, where it would
// otherwise dump the struct's raw bytes.
void PrintTo(const hang_up_case& c, std::ostream* os) {
    *os << c.name;
}

class HangUpDuringMessages : public NodeMessages,
                             public ::testing::WithParamInterface<hang_up_case> {};

// Only what the caller saw before hanging up is removed, in whole lines; the
// node's flag is raised again only when something is left, and the user
// flag never (the next caller on this node is somebody else).
TEST_P(HangUpDuringMessages, KeepsOnlyWhatWasNotShown) {
    const hang_up_case& c = GetParam();
    uint16_t flag = c.user_file ? NODE_USER_MSG : NODE_NODE_MSG;
    write_nodes({in_use(1, 0, flag), in_use(2), FREE, FREE});
    std::string all = numbered_messages(c.messages);
    std::string file = c.user_file ? "0001.MSG" : "N001.MSG";
    write_msg_file(file, all);
    settle();
    // Set low enough that the pause falls inside the text: 21 rows stop after 20 lines, which is
    // ten whole messages.
    gw_session.screen_rows = uint8_t(c.rows);
    hang_up_at_first_pause(&cap, poll_node_events);
    // With 22 rows, 21 lines were shown, so the heading of the eleventh message is gone and its
    // text line is the first thing kept. With ten messages and 21 rows everything was shown and
    // nothing is kept.
    std::string kept = after_lines(all, c.rows - 1);
    EXPECT_EQ(read_bytes(dir + "MSGS/" + file), kept);
    // For the node's file the flag comes back only if text remains, so the next poll shows the
    // rest. An empty remainder must not raise it.
    bool flag_expected = !c.user_file && !kept.empty();
    EXPECT_EQ(get_node(1).misc_flags, flag_expected ? NODE_NODE_MSG : 0);
    // A hang-up leaves the display early, and that path must release the record lock too.
    EXPECT_FALSE(lock_held(gw_session.node_file));
}

// The rows cover a cut between messages, a cut inside one, a file fully shown before the pause,
// and the user's file, whose flag stays down although text remains.
INSTANTIATE_TEST_SUITE_P(
    Cases, HangUpDuringMessages,
    ::testing::Values(hang_up_case{"NodeFileTenOfThirtyShown", false, 30, 21},
                      hang_up_case{"NodeFileLineOfAMessageShown", false, 30, 22},
                      hang_up_case{"NodeFileAllShownBeforeThePause", false, 10, 21},
                      hang_up_case{"UserFileTenOfThirtyShown", true, 30, 21}),
    [](const auto& test) { return std::string(test.param.name); });

// The next caller on the node, another user, finds no flag meant for the
// one who hung up, so no error about a message file that was never theirs.
TEST_F(NodeMessages, NextUserAfterAHangUpIsNotSentToAnotherUsersFile) {
    write_nodes({in_use(1, 0, NODE_USER_MSG), in_use(2), FREE, FREE});
    write_msg_file("0001.MSG", numbered_messages(30));
    settle();
    gw_session.screen_rows = 21;
    hang_up_at_first_pause(&cap, poll_node_events);

    // The old key pipe was closed by the hang-up, so the second caller needs new pipes for both
    // directions.
    int keys[2], screen_pipe[2];
    ASSERT_EQ(pipe(keys), 0);
    ASSERT_EQ(pipe(screen_pipe), 0);
    // The poll is expected to print nothing. A blocking read on the empty pipe would then wait for
    // ever, since this process itself still holds the writing end.
    fcntl(screen_pipe[0], F_SETFL, O_NONBLOCK);
    console_attach(keys[0], screen_pipe[1]);
    // The input state still remembers the first caller's hang-up. It has to be cleared, or the
    // second caller's session would count as over from the start.
    reset_input_state();
    gw_session.user_number = 2;
    put_node(1, in_use(2));
    poll_node_events();
    // Output is buffered, so it is pushed into the pipe before the read. Otherwise an error
    // message could go unnoticed and the test would pass wrongly.
    console_flush();
    char buf[4096];
    ssize_t n = read(screen_pipe[0], buf, sizeof buf);
    std::string out = n > 0 ? std::string(buf, size_t(n)) : std::string();
    // The console goes back to the fixture's own descriptors before the new pipes are closed, so
    // that the teardown does not work on closed ones.
    console_attach(cap.door_keys_read, cap.door_screen_write);
    for (int fd : {keys[0], keys[1], screen_pipe[0], screen_pipe[1]}) close(fd);
    EXPECT_EQ(out.find("Error opening file"), std::string::npos) << out;
    EXPECT_EQ(out, "");
    // The first user's text stays as the hang-up left it: 20 of 60 lines were shown and removed,
    // and the second caller's poll took nothing more.
    EXPECT_EQ(read_bytes(dir + "MSGS/0001.MSG"), after_lines(numbered_messages(30), 20));
}

// Node 1 appends numbered messages to node 2 from a second process while
// node 2 shows and empties its file over and over: every message must be
// shown exactly once.
TEST_F(NodeMessages, ConcurrentAppendsAreNeverLostNorShownTwice) {
    write_nodes({in_use(1), in_use(2), FREE, FREE});
    constexpr int messages = 300;
    // Output still buffered would be copied by the fork and could come out twice, so the buffer is
    // emptied first.
    console_flush();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A handle of its own: OFD locks on the inherited one would be
        // shared with the parent.
        gw_session.node_file = pf_open((dir + "NODE.DAB").c_str(), PF_RDWR);
        reset_lock_table();
        for (int i = 0; i < messages; i++) {
            char text[32];
            std::snprintf(text, sizeof text, "<m%04d>", i);
            append_node_message(2, text);
            // A short rest after every seventh message shifts the two processes against each
            // other, so appends fall at varying points of the showing and emptying.
            if (i % 7 == 0) usleep(300);
        }
        // _exit ends the child without running the exit handlers and destructors inherited from
        // the test program, so it neither goes on with other tests nor flushes the parent's
        // streams.
        _exit(0);
    }
    gw_session.node_number = 2;
    std::string seen;
    int status = 0;
    bool done = false;
    while (!done) {
        // The child's end is noted before the file is shown, so at least one full round follows
        // its last append. WNOHANG lets the loop carry on while the child is still writing.
        done = waitpid(child, &status, WNOHANG) == child;
        // Resetting the count keeps the page pause from coming up, as no keys are queued to answer
        // it.
        gw_term.line_count = 0;
        show_node_messages();
        seen += screen();
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    gw_term.line_count = 0;
    show_node_messages();
    seen += screen();
    for (int i = 0; i < messages; i++) {
        char text[32];
        std::snprintf(text, sizeof text, "<m%04d>", i);
        size_t first = seen.find(text);
        // Stops at the first loss. The fixed width and the angle brackets keep one number from
        // being found inside another, so the search below finds real repeats only.
        ASSERT_NE(first, std::string::npos) << text << " never shown";
        EXPECT_EQ(seen.find(text, first + 1), std::string::npos) << text << " shown twice";
    }
    EXPECT_EQ(node_file_text(2), "");
}

} // namespace
