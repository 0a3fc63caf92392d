// Keys as a telnet caller types them: control keys in bursts, split across
// reads, an ESC at the end of one read and its follower in the next. The
// real door must read them all and then sleep while nobody types, not spin.
// Ctrl-C at the paging pauses must leave a whole menu and a shown prompt,
// and the Delete key no invisible byte in a message. A caller on a UTF-8
// terminal sees and types what a CP437 caller does.
#include <gtest/gtest.h>

#include <chrono>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "console_capture.h"
#include "game_board.h"
#include "game_records.h"
#include "host_rig.h"
#include "screen_text.h"

namespace {

const std::string SAMPLE_DATA = std::string(GWICK_SOURCE_DIR) + "/data";
// A door waiting for a key wakes once per 55 ms tick: far below this share
// of a processor. A door that spins takes all of one.
constexpr double IDLE_CPU_LIMIT = 0.05;

class KeyBursts : public ::testing::Test {
  protected:
    void SetUp() override {
        b = make_bbs(1, SAMPLE_DATA);
        mark_node_in_use(b, 1, 1, 0);
    }
    void TearDown() override {
        door_cleanup(&d);
        remove_bbs(b);
    }

    // The share of a processor the door uses while nobody types for ms.
    double idle_share(int ms) {
        long before = door_cpu_ticks(d);
        auto start = std::chrono::steady_clock::now();
        door_drain(&d, ms);
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        long after = door_cpu_ticks(d);
        EXPECT_GE(before, 0);
        EXPECT_GE(after, before);
        return door_cpu_seconds(after - before) / seconds;
    }

    bbs b;
    door d;
};

// Two bursts typed during the welcome pause, the second 31 ms after the
// first: the keys carry the door through the pause and the menu's Enter to
// a guess, where it waits; the first burst ends in an ESC that the second
// one's Ctrl-U follows in another read.
TEST_F(KeyBursts, TheDoorSleepsAtTheGuessAfterAnEscSplitAcrossReads) {
    ASSERT_TRUE(start_door(&d, b, 1, caller_info{}));
    ASSERT_TRUE(door_expect(&d, "[Press any key]")) << d.output;
    door_send(&d, "\t\x1f\r\x1e\x1a\x1f\x01\x1b");
    std::this_thread::sleep_for(std::chrono::milliseconds(31));
    door_send(&d, "\x15\r\x10\x1a");
    ASSERT_TRUE(door_expect(&d, "Enter your guess: ", 10000)) << d.output;
    EXPECT_LT(idle_share(1000), IDLE_CPU_LIMIT) << d.output;
}

// The smallest form, at the main menu: an ESC ending one read and an
// ordinary byte starting the next, less than 50 ms later. Each follower is
// one the menu ignores, so the door stays at the menu.
TEST_F(KeyBursts, TheDoorSleepsAtTheMenuAfterEscAndAnyFollowerInTheNextRead) {
    const char followers[] = {'\t', '\x1a', '\x1f', '\x01', ' ', '~', '\x1b'};
    ASSERT_TRUE(start_door(&d, b, 1, caller_info{}));
    // The welcome pause and the one after the sentence index is built.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(door_expect(&d, "[Press any key]")) << d.output;
        door_send(&d, " ");
    }
    ASSERT_TRUE(door_expect(&d, "Your Choice > ")) << d.output;
    for (char follower : followers) {
        SCOPED_TRACE(int(follower));
        door_send(&d, "\x1b");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        door_send(&d, std::string(1, follower));
        EXPECT_LT(idle_share(500), IDLE_CPU_LIMIT);
    }
    // Still at the menu, and still reading keys.
    door_send(&d, "Q");
    EXPECT_EQ(door_wait_exit(&d), 1) << d.output;
}

// ---- Ctrl-C at the paging pauses ----

const std::string MENU_LINES = "Help          Play Next       New Phrase    Replay Phrase\r\n"
                               "Scores        Phrases Done    List Phrases  Last Month Report\r\n"
                               "eXpert mode   Quit Game       Check Game Configuration\r\n"
                               "Or enter # of phrase you wish to play.\r\n"
                               "\r\n"
                               "Your Choice > ";

// The board's table with count phrases of the one sentence, none played.
void put_phrases(const bbs& b, int count) {
    phrase_rec r{};
    r.sentence_number = 1;
    std::snprintf(r.phrase_text, sizeof r.phrase_text, "AAB CD");
    std::snprintf(r.shown_text, sizeof r.shown_text, "___ __");
    r.letters_total = 5;
    std::vector<phrase_rec> recs(size_t(count), r);
    write_file(game_file(b, PHRASE_TABLE_FILE),
               phrase_table_bytes({static_cast<int16_t>(count), 1}, recs));
}

// On a 24-row screen the menu after a listing of 12 to 19 phrases fills the
// page: the pause comes up inside the menu. Ctrl-C answers it; the menu goes
// on whole, every line with its line end, and the door waits at a prompt
// the caller sees.
TEST(CtrlCAtPauses, APauseInsideTheMenuAfterAListingLeavesTheMenuWhole) {
    for (int phrases : {12, 15, 19}) {
        SCOPED_TRACE(phrases);
        bbs_guard g{make_game_board(1, board_config("Test board", 20, 30), ONE_SENTENCE)};
        mark_node_in_use(g.b, 1, 1, 0);
        door_guard dg;
        door* d = &dg.d;
        ASSERT_TRUE(open_menu(d, g.b, 1, caller_info{}));
        // After the first log-in of the month, which empties the board.
        put_phrases(g.b, phrases);
        size_t from = d->mark;
        door_send(d, "L");
        ASSERT_TRUE(door_expect(d, "Phrases Available for Play:")) << d->output;
        ASSERT_TRUE(door_expect(d, "[Press any key]")) << d->output;
        door_send(d, "\x03");
        ASSERT_TRUE(door_expect(d, "Your Choice > ")) << d->output;
        std::string after = without_pauses(strip_ansi(d->output.substr(from, d->mark - from)));
        EXPECT_NE(after.find("Main Menu:\r\n\r\nYou have "), std::string::npos) << after;
        EXPECT_NE(after.find(" available.\r\n\r\n" + MENU_LINES), std::string::npos) << after;
        door_send(d, "Q");
        EXPECT_EQ(door_wait_exit(d), 1) << d->output;
    }
}

// The pause before the game session clears the screen for the menu: Ctrl-C
// as its answer must not drop the clear.
TEST(CtrlCAtPauses, APauseBeforeTheMenuKeepsTheClearScreen) {
    bbs_guard g{make_game_board(1, board_config("Test board", 20, 30), ONE_SENTENCE)};
    mark_node_in_use(g.b, 1, 1, 0);
    door_guard dg;
    door* d = &dg.d;
    ASSERT_TRUE(start_door(d, g.b, 1, caller_info{}));
    // The welcome screen's pause, then the one after the sentence index is
    // built, which the game session asks before it clears the screen.
    ASSERT_TRUE(door_expect(d, "[Press any key]")) << d->output;
    door_send(d, " ");
    ASSERT_TRUE(door_expect(d, "[Press any key]")) << d->output;
    door_send(d, "\x03");
    size_t from = d->mark;
    ASSERT_TRUE(door_expect(d, "Main Menu:")) << d->output;
    std::string before_menu = d->output.substr(from, d->mark - from);
    EXPECT_NE(before_menu.find("\x1b[2J"), std::string::npos) << before_menu;
    ASSERT_TRUE(door_expect(d, "Your Choice > ")) << d->output;
}

// A BBS of eight nodes with the seven others in use, for a 6-row caller on
// node 1: the node list of either hot key fills the page.
class CtrlCInTheNodeList : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        b = make_bbs(8, SAMPLE_DATA);
        for (int n = 1; n <= 8; ++n) mark_node_in_use(b, n, n > 4 ? 4 : n, 0);
        caller.screen_rows = 6;
    }
    void TearDown() override {
        door_cleanup(&d);
        remove_bbs(b);
    }
    bbs b;
    door d;
    caller_info caller;
};

// Ctrl-C at the list's pause ends the hot key's action and brings the
// caller back to a drawn menu prompt that takes keys, never to a prompt
// that was not shown.
TEST_P(CtrlCInTheNodeList, ComesBackToADrawnMenuThatTakesKeys) {
    ASSERT_TRUE(start_door(&d, b, 1, caller));
    ASSERT_TRUE(reach(&d, "Your Choice > ")) << d.output;
    door_send(&d, GetParam());
    ASSERT_TRUE(door_expect(&d, "Node  2")) << d.output;
    ASSERT_TRUE(door_expect(&d, "[Press any key]")) << d.output;
    door_send(&d, "\x03");
    ASSERT_TRUE(reach(&d, "Your Choice > ")) << d.output;
    door_send(&d, "Q");
    EXPECT_EQ(door_wait_exit(&d), 1) << d.output;
}

INSTANTIATE_TEST_SUITE_P(HotKeys, CtrlCInTheNodeList, ::testing::Values("\x10", "\x15"));

// ---- the Delete key ----

// The message line takes Delete as Backspace: the field keeps only what the
// caller sees, and the message file gets no 0x7F.
TEST(DeleteKey, ErasesTheLastCharacterOfAMessage) {
    bbs b = make_bbs(2, SAMPLE_DATA);
    mark_node_in_use(b, 1, 1, 0);
    mark_node_in_use(b, 2, 2, 0);
    door d;
    ASSERT_TRUE(start_door(&d, b, 1, caller_info{}));
    ASSERT_TRUE(reach(&d, "Your Choice > ")) << d.output;
    door_send(&d, "\x10");
    ASSERT_TRUE(door_expect(&d, "uit [2]: ")) << d.output;
    door_send(&d, "\r");
    ASSERT_TRUE(door_expect(&d, "Message: ")) << d.output;
    door_send(&d, "abx\x1b[3~\x1b[3~c\r");
    ASSERT_TRUE(door_expect(&d, "Your Choice > ")) << d.output;
    std::string sent = read_file(b.data_dir + "MSGS/N002.MSG");
    EXPECT_NE(sent.find("\x01"
                        "4ac\x01n\r\n"),
              std::string::npos)
        << testing::PrintToString(sent);
    EXPECT_EQ(sent.find('\x7f'), std::string::npos) << sent;
    door_send(&d, "Q");
    EXPECT_EQ(door_wait_exit(&d), 1) << d.output;
    door_cleanup(&d);
    remove_bbs(b);
}

// ---- CP437 and UTF-8 callers ----

// A welcome screen as an ANSI editor draws it: a double-line frame, a
// heart (a control byte the PC shows as a picture), an accented letter.
const std::string ART_SCREEN = "\xc9\xcd\xcd\xcd\xcd\xbb\r\n"
                               "\xba\x01H\x03 caf\x82\x01N\xba\r\n"
                               "\xc8\xcd\xcd\xcd\xcd\xbc\r\n";
const std::string ART_IN_UTF8 = "\u2554\u2550\u2550\u2550\u2550\u2557";
const std::string CP437_NAME = "Zo\x89 M\x81ller";
const std::string UTF8_NAME = "Zo\u00eb M\u00fcller";

std::vector<std::string> utf8_args(const bbs& b, int node) {
    return {"N:" + node_dir(b, node), "--utf8"};
}

// One session: the welcome screen, the menu, Ctrl-U's list with the
// caller's own name, and Q. Returns everything the caller was sent.
std::string play_art_session(bool utf8, player_rec* stored) {
    bbs_guard g{make_bbs(1, SAMPLE_DATA)};
    write_file(g.b.game_dir + "/GWWELCOM.SCR", ART_SCREEN);
    mark_node_in_use(g.b, 1, 1, 0);
    // The host writes the name in the same character set as the terminal.
    caller_info c;
    c.name = utf8 ? UTF8_NAME : CP437_NAME;
    std::vector<std::string> args = utf8 ? utf8_args(g.b, 1) : std::vector<std::string>{};
    door_guard dg;
    door* d = &dg.d;
    EXPECT_TRUE(start_door(d, g.b, 1, c, &args));
    EXPECT_TRUE(reach(d, "Your Choice > ")) << d->output;
    door_send(d, "\x15");
    EXPECT_TRUE(reach(d, "Your Choice > ")) << d->output;
    door_send(d, "Q");
    EXPECT_EQ(door_wait_exit(d), 1) << d->output;
    *stored = stored_player(g.b, 1);
    return d->output;
}

// The same session on a CP437 and on a UTF-8 terminal: decoded, the two
// screens are the same byte for byte, and the name lands in the player file
// as the same CP437 bytes.
TEST(Utf8Caller, SeesTheSameScreenAsACp437Caller) {
    player_rec cp437_player{}, utf8_player{};
    std::string cp437_screen = play_art_session(false, &cp437_player);
    std::string utf8_screen = play_art_session(true, &utf8_player);
    EXPECT_NE(utf8_screen.find(ART_IN_UTF8 + "\r\n"), std::string::npos) << utf8_screen;
    EXPECT_NE(utf8_screen.find("\u2665 caf\u00e9"), std::string::npos) << utf8_screen;
    EXPECT_NE(utf8_screen.find(UTF8_NAME), std::string::npos) << utf8_screen;
    EXPECT_NE(cp437_screen.find(ART_SCREEN.substr(0, 8)), std::string::npos) << cp437_screen;
    EXPECT_EQ(cp437_screen_as_utf8(cp437_screen), utf8_screen);
    EXPECT_STREQ(cp437_player.name, CP437_NAME.c_str());
    EXPECT_STREQ(utf8_player.name, CP437_NAME.c_str());
}

// Sends a message from a UTF-8 caller on node 1 to node 2, typed as keys.
void send_from_utf8_caller(const bbs& b, const std::string& keys) {
    door_guard dg;
    door* d = &dg.d;
    std::vector<std::string> args = utf8_args(b, 1);
    ASSERT_TRUE(start_door(d, b, 1, caller_info{}, &args));
    ASSERT_TRUE(reach(d, "Your Choice > ")) << d->output;
    door_send(d, "\x10");
    ASSERT_TRUE(door_expect(d, "uit [2]: ")) << d->output;
    door_send(d, "\r");
    ASSERT_TRUE(door_expect(d, "Message: ")) << d->output;
    door_send(d, keys);
    ASSERT_TRUE(door_expect(d, "Your Choice > ")) << d->output;
    door_send(d, "Q");
    EXPECT_EQ(door_wait_exit(d), 1) << d->output;
}

// What the caller on node 2 is shown of the message waiting there.
std::string shown_on_node_2(const bbs& b, bool utf8) {
    door_guard dg;
    door* d = &dg.d;
    std::vector<std::string> args = utf8 ? utf8_args(b, 2) : std::vector<std::string>{};
    EXPECT_TRUE(start_door(d, b, 2, numbered_caller(2), &args));
    EXPECT_TRUE(reach(d, "sent you a message:")) << d->output;
    size_t from = d->mark;
    EXPECT_TRUE(reach(d, "Your Choice > ")) << d->output;
    std::string shown = strip_ansi(d->output.substr(from, d->mark - from));
    door_send(d, "Q");
    EXPECT_EQ(door_wait_exit(d), 1) << d->output;
    return shown;
}

// "caf\u00e9" typed on a UTF-8 terminal, with a Euro sign (no CP437
// character: no key) and one Backspace for the second \u00e9: the message
// file gets the CP437 bytes, and each kind of caller sees the word in its
// own terminal's bytes.
TEST(Utf8Caller, TypedCafeIsStoredAsCp437AndShownToEitherKindOfCaller) {
    for (bool viewer_utf8 : {false, true}) {
        SCOPED_TRACE(viewer_utf8 ? "UTF-8 viewer" : "CP437 viewer");
        bbs_guard g{make_bbs(2, SAMPLE_DATA)};
        mark_node_in_use(g.b, 1, 1, 0);
        mark_node_in_use(g.b, 2, 2, 0);
        send_from_utf8_caller(g.b, "caf\xe2\x82\xac\xc3\xa9\xc3\xa9\x7f\r");
        std::string stored = read_file(g.b.data_dir + "MSGS/N002.MSG");
        EXPECT_NE(stored.find("\x01"
                              "4caf\x82\x01n\r\n"),
                  std::string::npos)
            << testing::PrintToString(stored);
        std::string shown = shown_on_node_2(g.b, viewer_utf8);
        EXPECT_NE(shown.find(viewer_utf8 ? "caf\xc3\xa9\r\n" : "caf\x82\r\n"), std::string::npos)
            << testing::PrintToString(shown);
    }
}

// make play on a UTF-8 terminal: gwick-host reads the locale and starts the
// door for a UTF-8 caller, so CP437 art shows as its glyphs; with --cp437 the
// bytes go out as they are.
TEST(Utf8Caller, GwickHostPlayFollowsTheLocale) {
    struct play_case {
        const char* locale;
        const char* choice;
        bool utf8;
    } cases[] = {{"C.UTF-8", "", true},
                 {"C", "", false},
                 {"C.UTF-8", "--cp437", false},
                 {"C", "--utf8", true}};
    const std::string tool = std::string(GWICK_TOOLS_DIR) + "/gwick-host";
    for (const play_case& pc : cases) {
        SCOPED_TRACE(std::string(pc.locale) + " " + pc.choice);
        std::string root = make_temp_dir();
        write_file(root + "/GWWELCOM.SCR", ART_SCREEN);
        for (const char* f : {"GWICK.CFG", "GWSOURCE.TXT", "GWICK.HLP"})
            write_file(root + "/" + f, read_file(SAMPLE_DATA + "/" + f));
        std::vector<std::string> args = {tool,     "play",     root + "/bbs", "--node",    "1",
                                         "--name", "Zo\u00eb", "--door",      GWICK_BINARY};
        if (*pc.choice) args.push_back(pc.choice);
        std::string setup =
            tool + " setup '" + root + "/bbs' --nodes 2 --data '" + root + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(setup.c_str()), 0);
        door d;
        struct winsize ws = {};
        ws.ws_row = 24;
        ws.ws_col = 80;
        d.pid = forkpty(&d.master_fd, nullptr, nullptr, &ws);
        ASSERT_GE(d.pid, 0);
        if (d.pid == 0) {
            unsetenv("LANG");
            unsetenv("LC_CTYPE");
            setenv("LC_ALL", pc.locale, 1);
            std::vector<char*> argv;
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(tool.c_str(), argv.data());
            _exit(127);
        }
        EXPECT_TRUE(reach(&d, "Your Choice > ")) << d.output;
        std::string frame = pc.utf8 ? ART_IN_UTF8 : ART_SCREEN.substr(0, 6);
        EXPECT_NE(d.output.find(frame + "\r\n"), std::string::npos) << d.output;
        // The name, given in UTF-8, is a CP437 name to the door.
        std::string name = pc.utf8 ? "Zo\u00eb" : "Zo\x89";
        EXPECT_NE(d.output.find("Welcome to Glimmr Wick, " + name + "!"), std::string::npos)
            << d.output;
        door_send(&d, "Q");
        EXPECT_EQ(door_wait_exit(&d), 0) << d.output;
        door_cleanup(&d);
        remove_tree(root);
    }
}

} // namespace
