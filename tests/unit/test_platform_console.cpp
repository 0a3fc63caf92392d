// The console: terminal key sequences read as PC keys, Enter pairs, the lone
// Esc, gathered output, the lost connection, and raw mode with its restore.
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/keys.h"
#include "platform/lock_wait.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct console_pipes : ::testing::Test {
    int keys[2] = {-1, -1};
    int screen[2] = {-1, -1};

    void SetUp() override {
        ASSERT_EQ(pipe(keys), 0);
        ASSERT_EQ(pipe(screen), 0);
        fcntl(screen[0], F_SETFL, O_NONBLOCK);
        console_attach(keys[0], screen[1]);
    }
    void TearDown() override {
        static int null_in = open("/dev/null", O_RDONLY);
        static int null_out = open("/dev/null", O_WRONLY);
        console_attach(null_in, null_out);
        for (int fd : {keys[0], keys[1], screen[0], screen[1]})
            if (fd >= 0) close(fd);
    }
    void type(const std::string& bytes) {
        ASSERT_EQ(write(keys[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // Keys up to (not including) the sentinel 'Z', which ends every case.
    std::vector<console_key> keys_until_sentinel() {
        std::vector<console_key> got;
        uint64_t give_up = pf_monotonic_ms() + 2000;
        while (pf_monotonic_ms() < give_up) {
            console_key k;
            if (!console_read_key(&k)) {
                console_wait_input(100);
                continue;
            }
            if (k.ch == 'Z' && k.scan == 0) return got;
            got.push_back(k);
        }
        ADD_FAILURE() << "sentinel never arrived";
        return got;
    }
    // Runs write and flushes while a reader takes the screen until size
    // bytes came; the write calls it cost.
    uint64_t write_calls_while_read(size_t size, std::string* seen,
                                    const std::function<void()>& write) {
        std::thread reader([&] {
            while (seen->size() < size) {
                std::string part = screen_bytes();
                if (part.empty()) usleep(1000);
                *seen += part;
            }
        });
        uint64_t calls_before = console_write_calls();
        write();
        console_flush();
        uint64_t calls = console_write_calls() - calls_before;
        reader.join();
        return calls;
    }
    std::string screen_bytes() {
        std::string out;
        char buf[65536];
        ssize_t n;
        while ((n = read(screen[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
        return out;
    }
};

struct key_case {
    const char* name;
    std::string bytes;
    std::vector<console_key> want;
};

std::vector<key_case> key_cases() {
    using namespace std::string_literals;
    return {
        {"csi_up", "\x1b[A", {{0, 0x48}}},
        {"csi_down", "\x1b[B", {{0, 0x50}}},
        {"csi_right", "\x1b[C", {{0, 0x4D}}},
        {"csi_left", "\x1b[D", {{0, 0x4B}}},
        {"csi_home", "\x1b[H", {{0, 0x47}}},
        {"csi_end", "\x1b[F", {{0, 0x4F}}},
        {"tilde_home", "\x1b[1~", {{0, 0x47}}},
        {"tilde_ins", "\x1b[2~", {{0, 0x52}}},
        {"tilde_del", "\x1b[3~", {{0, 0x53}}},
        {"tilde_end", "\x1b[4~", {{0, 0x4F}}},
        {"ss3_up", "\x1bOA", {{0, 0x48}}},
        {"ss3_left", "\x1bOD", {{0, 0x4B}}},
        {"ss3_home", "\x1bOH", {{0, 0x47}}},
        {"ss3_end", "\x1bOF", {{0, 0x4F}}},
        {"page_up_swallowed", "a\x1b[5~b", {{'a', 0}, {'b', 0}}},
        {"modified_arrow_swallowed", "\x1b[1;5Ax", {{'x', 0}}},
        {"private_mode_swallowed", "\x1b[?25hy", {{'y', 0}}},
        {"ss3_function_key_swallowed", "\x1bOPq", {{'q', 0}}},
        {"del_is_backspace", "\x7f", {{8, 0}}},
        {"cr", "\r", {{13, 0}}},
        {"cr_lf", "\r\n", {{13, 0}}},
        {"cr_nul", "\r\0"s, {{13, 0}}},
        {"lone_lf", "\n", {{13, 0}}},
        {"cr_cr_lf", "\r\r\n", {{13, 0}, {13, 0}}},
        {"lf_lf", "\n\n", {{13, 0}, {13, 0}}},
        {"text_around_enter", "a\nb\r\nc", {{'a', 0}, {13, 0}, {'b', 0}, {13, 0}, {'c', 0}}},
        {"ctrl_c_is_a_byte", "\x03", {{3, 0}}},
        {"high_byte", "\xe9", {{0xE9, 0}}},
        {"esc_then_letter", "\x1bx", {{27, 0}, {'x', 0}}},
        {"enter_breaks_a_sequence", "\x1b[1\rq", {{13, 0}, {'q', 0}}},
        {"esc_breaks_a_sequence", "\x1b[2\x1b[A", {{0, 0x48}}},
        {"ss3_then_enter_keeps_the_enter", "\x1bO\rq", {{13, 0}, {'q', 0}}},
        {"ss3_then_up_is_up", "\x1bO\x1b[Aq", {{0, 0x48}, {'q', 0}}},
        {"ss3_modified_swallowed", "\x1bO5Pq", {{'q', 0}}},
        {"linux_f1_swallowed", "\x1b[[Aq", {{'q', 0}}},
        {"linux_f5_swallowed", "\x1b[[Eq", {{'q', 0}}},
        {"linux_f_key_broken_by_enter", "\x1b[[\rq", {{13, 0}, {'q', 0}}},
        {"unknown_csi_swallowed_whole", "\x1b[200~q", {{'q', 0}}},
        {"csi_then_del_breaks_it", "\x1b[1\x7fq", {{8, 0}, {'q', 0}}},
        {"esc_esc_is_esc_then_sequence", "\x1b\x1b[Bq", {{27, 0}, {0, 0x50}, {'q', 0}}},
    };
}

// Every entry of the key table reads as its scan code.
std::vector<key_case> table_cases() {
    std::vector<key_case> cases;
    for (const raw_key& k : raw_keys) cases.push_back({k.sequence, k.sequence, {{0, k.scan}}});
    return cases;
}

TEST_F(console_pipes, key_sequences_read_as_pc_keys) {
    for (const key_case& c : key_cases()) {
        SCOPED_TRACE(c.name);
        type(c.bytes + "Z");
        std::vector<console_key> got = keys_until_sentinel();
        ASSERT_EQ(got.size(), c.want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].ch, c.want[i].ch) << "key " << i;
            EXPECT_EQ(got[i].scan, c.want[i].scan) << "key " << i;
        }
    }
}

TEST_F(console_pipes, table_sequences_read_as_their_scan_codes) {
    for (const key_case& c : table_cases()) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        type(c.bytes + "Z");
        std::vector<console_key> got = keys_until_sentinel();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].ch, 0);
        EXPECT_EQ(got[0].scan, c.want[0].scan);
    }
}

/* A key split over two reads, at every boundary of every case: the first
   part is read on its own, the rest arrives at once after it. The keys must
   be those of the whole, and once they are read nothing may be left pending:
   an escape left pending would cut every later wait short and spin. */
TEST_F(console_pipes, keys_split_across_reads_at_every_boundary) {
    std::vector<key_case> cases = key_cases();
    for (const key_case& c : table_cases()) cases.push_back(c);
    for (const key_case& c : cases) {
        for (size_t cut = 1; cut < c.bytes.size(); ++cut) {
            SCOPED_TRACE(std::string(c.name) + " cut at " + std::to_string(cut));
            type(c.bytes.substr(0, cut));
            console_key_waiting(); // reads the first part alone
            type(c.bytes.substr(cut) + "Z");
            std::vector<console_key> got = keys_until_sentinel();
            ASSERT_EQ(got.size(), c.want.size());
            for (size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i].ch, c.want[i].ch) << "key " << i;
                EXPECT_EQ(got[i].scan, c.want[i].scan) << "key " << i;
            }
            uint64_t start = pf_monotonic_ms();
            // Longer than the lone-ESC time, which a pending escape would cut
            // the wait down to.
            console_wait_input(60);
            EXPECT_GE(pf_monotonic_ms() - start, 55u) << "a wait with nothing to read must wait";
        }
    }
}

// The smallest form of the spin: an ESC ends one read, an ordinary byte
// starts the next, well within the lone-ESC time.
TEST_F(console_pipes, esc_then_ordinary_byte_in_the_next_read_leaves_nothing_pending) {
    type("\x1b");
    EXPECT_FALSE(console_key_waiting());
    type("x");
    console_key k;
    ASSERT_TRUE(console_read_key(&k));
    EXPECT_EQ(k.ch, 27);
    ASSERT_TRUE(console_read_key(&k));
    EXPECT_EQ(k.ch, 'x');
    for (int i = 0; i < 3; ++i) {
        uint64_t start = pf_monotonic_ms();
        console_wait_input(100);
        EXPECT_GE(pf_monotonic_ms() - start, 95u) << "wait " << i;
    }
    EXPECT_FALSE(console_key_waiting());
}

TEST_F(console_pipes, sequence_split_across_reads_is_one_key) {
    type("\x1b[");
    EXPECT_FALSE(console_key_waiting());
    type("3~Z");
    std::vector<console_key> got = keys_until_sentinel();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].ch, 0);
    EXPECT_EQ(got[0].scan, 0x53);
}

// ---- a UTF-8 caller ----

// The three shades, as a UTF-8 terminal is sent them.
const char* cp437_glyph_text(uint8_t b) {
    switch (b) {
    case 0xB0:
        return "\u2591";
    case 0xB1:
        return "\u2592";
    default:
        return "\u2593";
    }
}

struct utf8_console : console_pipes {
    void SetUp() override {
        console_pipes::SetUp();
        console_set_utf8(true);
    }
    void TearDown() override {
        console_set_utf8(false);
        console_pipes::TearDown();
    }
    std::string written_as(const std::string& bytes) {
        console_write(bytes.data(), bytes.size());
        console_flush();
        return screen_bytes();
    }
    std::vector<uint8_t> chars_until_sentinel() {
        std::vector<uint8_t> chars;
        for (const console_key& k : keys_until_sentinel()) {
            EXPECT_EQ(k.scan, 0);
            chars.push_back(k.ch);
        }
        return chars;
    }
};

// What a CP437 terminal draws, a UTF-8 terminal is sent as the glyph: the
// letters, lines and blocks from 0x80 on, the pictures of the control bytes
// and of 0x7F. What a terminal acts on (bell, backspace, TAB, CR, LF, form
// feed, ESC and its sequence) and ASCII pass unchanged.
TEST_F(utf8_console, bytes_go_out_as_their_cp437_glyphs) {
    struct out_case {
        std::string cp437;
        std::string utf8;
    } cases[] = {
        {"caf\x82", "caf\u00e9"},
        {"\xc9\xcd\xbb\xba\xc8\xbc", "\u2554\u2550\u2557\u2551\u255a\u255d"},
        {"\xb0\xb1\xb2\xdb\xdc\xdf", "\u2591\u2592\u2593\u2588\u2584\u2580"},
        {"\xe1\x9e\xff\x7f", "\u00df\u20a7\u00a0\u2302"},
        {"\x01\x03\x0e\x0f\x10\x1a", "\u263a\u2665\u266b\u263c\u25ba\u2192"},
        {"\x1b[1;33mA\a\b\t\r\n\f", "\x1b[1;33mA\a\b\t\r\n\f"},
    };
    for (const out_case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.cp437));
        EXPECT_EQ(written_as(c.cp437), c.utf8);
    }
    console_set_utf8(false);
    EXPECT_EQ(written_as("caf\x82\x03"), "caf\x82\x03") << "a CP437 caller gets the bytes";
}

// Each character typed in UTF-8 is one key, whichever reads its bytes come
// in: its CP437 byte, or no key at all when CP437 has none. A sequence that
// breaks off or is no UTF-8 gives no key, and the byte that broke it is
// read as what it is.
TEST_F(utf8_console, a_typed_character_is_one_cp437_key) {
    struct in_case {
        const char* name;
        std::string typed;
        std::vector<uint8_t> want;
    } cases[] = {
        {"e acute", "caf\xc3\xa9", {'c', 'a', 'f', 0x82}},
        {"box and block", "\xe2\x95\x94\xe2\x96\x88", {0xC9, 0xDB}},
        {"euro, not in CP437",
         "a\xe2\x82\xac"
         "b",
         {'a', 'b'}},
        {"emoji", "\xf0\x9f\x98\x80x", {'x'}},
        {"broken off by ASCII", "\xc3x", {'x'}},
        {"broken off by a new lead", "\xe2\x95\xc3\xa9", {0x82}},
        {"stray continuation", "\xa9y", {'y'}},
        {"overlong CR", "\xc0\x8dq", {'q'}},
        {"overlong three bytes", "\xe0\x81\x81q", {'q'}},
        {"surrogate", "\xed\xa0\x80q", {'q'}},
        {"heart picture is no control key", "\xe2\x99\xa5q", {'q'}},
    };
    for (const in_case& c : cases) {
        SCOPED_TRACE(c.name);
        type(c.typed + "Z");
        EXPECT_EQ(chars_until_sentinel(), c.want);
        for (size_t cut = 1; cut < c.typed.size(); ++cut) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            type(c.typed.substr(0, cut));
            console_key_waiting(); // reads the first part alone
            type(c.typed.substr(cut) + "Z");
            EXPECT_EQ(chars_until_sentinel(), c.want);
        }
    }
}

// A screen of block art, byte by byte and in one piece, costs as few writes
// as plain text does, though every byte grows to three.
TEST_F(utf8_console, block_art_costs_few_write_calls_and_arrives_whole) {
    std::string art;
    for (int i = 0; i < 30000; ++i) art.push_back(i % 80 == 79 ? '\n' : char(0xB0 + i % 3));
    std::string expected;
    for (char ch : art) expected += ch == '\n' ? "\n" : std::string(cp437_glyph_text(uint8_t(ch)));
    std::string block(20000, char(0xDB));
    for (size_t i = 0; i < block.size(); ++i) expected += "\u2588";
    std::string seen;
    uint64_t calls = write_calls_while_read(expected.size(), &seen, [&] {
        for (char ch : art) console_write(&ch, 1);
        console_write(block.data(), block.size());
    });
    EXPECT_EQ(seen, expected);
    EXPECT_LE(calls, 40u);
}

// Keys without a character and the Enter pairs read as before.
TEST_F(utf8_console, sequences_and_enter_are_unchanged) {
    type("\x1b[3~\r\n\xc3\xa9\x7fZ");
    std::vector<console_key> got = keys_until_sentinel();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].scan, 0x53);
    EXPECT_EQ(got[1].ch, 13);
    EXPECT_EQ(got[2].ch, 0x82);
    EXPECT_EQ(got[3].ch, 8);
}

TEST_F(console_pipes, lone_esc_becomes_esc_key_after_a_short_pause) {
    type("\x1b");
    EXPECT_FALSE(console_key_waiting()) << "an ESC may still start a sequence";
    uint64_t start = pf_monotonic_ms();
    console_wait_input(5000);
    console_wait_input(5000);
    uint64_t waited = pf_monotonic_ms() - start;
    ASSERT_TRUE(console_key_waiting());
    EXPECT_LT(waited, 2000u) << "the wait must end at the ESC deadline, not the full timeout";
    console_key k;
    ASSERT_TRUE(console_read_key(&k));
    EXPECT_EQ(k.ch, 27);
    EXPECT_EQ(k.scan, 0);
    EXPECT_FALSE(console_key_waiting());
}

TEST_F(console_pipes, lf_after_cr_dropped_even_in_a_later_read) {
    type("\r");
    console_key k;
    ASSERT_TRUE(console_read_key(&k));
    EXPECT_EQ(k.ch, 13);
    type("\nZ");
    EXPECT_TRUE(keys_until_sentinel().empty());
}

TEST_F(console_pipes, key_waiting_does_not_block_on_empty_input) {
    EXPECT_FALSE(console_key_waiting());
    console_key k{1, 1};
    EXPECT_FALSE(console_read_key(&k));
    EXPECT_FALSE(console_connection_lost());
}

TEST_F(console_pipes, wait_input_returns_when_a_byte_arrives) {
    std::thread typist([this] {
        usleep(30000);
        type("k");
    });
    uint64_t start = pf_monotonic_ms();
    console_wait_input(10000);
    uint64_t waited = pf_monotonic_ms() - start;
    typist.join();
    EXPECT_LT(waited, 5000u);
    console_key k;
    ASSERT_TRUE(console_read_key(&k));
    EXPECT_EQ(k.ch, 'k');
}

TEST_F(console_pipes, output_is_gathered_until_flush_and_keeps_order) {
    console_write("ab", 2);
    console_write("", 0);
    console_write("c\r\n", 3);
    EXPECT_EQ(screen_bytes(), "") << "small writes wait in the buffer";
    console_flush();
    EXPECT_EQ(screen_bytes(), "abc\r\n");
}

TEST_F(console_pipes, waiting_for_input_flushes_output_first) {
    console_write("prompt", 6);
    console_wait_input(0);
    EXPECT_EQ(screen_bytes(), "prompt");
    console_write("again", 5);
    pf_sleep_ms(1);
    EXPECT_EQ(screen_bytes(), "again");
}

// Where the game directory is on a network mount, the answer to a key goes
// out before the first file call after the key, not after the dozens of
// round trips a step may make; once per key, and never on a local disk,
// where the output stays in one piece.
TEST_F(console_pipes, answer_to_a_key_goes_out_at_the_first_file_call_on_a_network_mount) {
    struct step_case {
        int local;
        const char* first_sent;  // on the screen after the first file call
        const char* second_sent; // after output and a second call
    };
    const step_case cases[] = {
        {0, "echo", ""},
        {1, "", ""},
    };
    for (const step_case& c : cases) {
        SCOPED_TRACE(c.local);
        pf_set_working_dir_local(c.local);
        type("k");
        console_wait_input(1000);
        console_key k;
        ASSERT_TRUE(console_read_key(&k));
        console_write("echo", 4);
        pf_exists("no such file here");
        EXPECT_EQ(screen_bytes(), c.first_sent);
        console_write("more", 4);
        pf_exists("no such file here");
        EXPECT_EQ(screen_bytes(), c.second_sent);
        console_flush();
        screen_bytes();
    }
    // Output without a key taken waits for the flush, mount or not.
    pf_set_working_dir_local(0);
    console_write("idle", 4);
    pf_exists("no such file here");
    EXPECT_EQ(screen_bytes(), "");
    console_flush();
    EXPECT_EQ(screen_bytes(), "idle");
    pf_set_working_dir_local(-1);
}

TEST_F(console_pipes, large_screen_costs_few_write_calls_and_arrives_intact) {
    std::string expected;
    for (int i = 0; i < 30000; ++i) expected.push_back(char('A' + i % 26));
    std::string big(20000, 'x');
    std::string bytes = expected;
    expected += big;
    std::string seen;
    uint64_t calls = write_calls_while_read(expected.size(), &seen, [&] {
        for (char ch : bytes) console_write(&ch, 1);
        console_write(big.data(), big.size());
    });
    EXPECT_EQ(seen, expected);
    EXPECT_LE(calls, 20u);
}

TEST_F(console_pipes, end_of_input_is_a_lost_connection) {
    type("q");
    close(keys[1]);
    keys[1] = -1;
    console_key k;
    ASSERT_TRUE(console_read_key(&k)) << "keys typed before the end still count";
    EXPECT_EQ(k.ch, 'q');
    EXPECT_TRUE(console_connection_lost());
    EXPECT_FALSE(console_key_waiting());
    console_wait_key_blocking(); // must return, not hang
    console_write("gone", 4);
    console_flush();
    EXPECT_EQ(screen_bytes(), "") << "output after the loss is discarded";
}

TEST_F(console_pipes, broken_pipe_on_output_is_a_lost_connection) {
    close(screen[0]);
    screen[0] = -1;
    console_write("hello", 5);
    console_flush(); // SIGPIPE must not end the test program
    EXPECT_TRUE(console_connection_lost());
}

TEST_F(console_pipes, hang_up_of_the_output_is_seen_without_writing) {
    close(screen[0]);
    screen[0] = -1;
    EXPECT_TRUE(console_connection_lost());
    EXPECT_FALSE(console_key_waiting());
}

TEST_F(console_pipes, key_typed_just_after_an_empty_wait_is_not_missed) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        console_wait_input(1); // runs out with nothing
        type("k");
        console_key_waiting(); // may look or not; either way nothing is lost
        uint64_t start = pf_monotonic_ms();
        console_wait_input(5000);
        EXPECT_LT(pf_monotonic_ms() - start, 1000u) << "the next wait ends at once";
        console_key k;
        ASSERT_TRUE(console_read_key(&k));
        EXPECT_EQ(k.ch, 'k');
    }
}

TEST_F(console_pipes, key_is_looked_for_at_once_when_output_follows_an_empty_wait) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        console_wait_input(1);
        type("s");
        console_write(".", 1); // a screen being shown checks for a key to stop it
        console_key k;
        ASSERT_TRUE(console_read_key(&k));
        EXPECT_EQ(k.ch, 's');
    }
    console_flush();
}

TEST_F(console_pipes, attach_clears_the_lost_flag) {
    close(keys[1]);
    keys[1] = -1;
    EXPECT_TRUE(console_connection_lost());
    int again[2];
    ASSERT_EQ(pipe(again), 0);
    console_attach(again[0], screen[1]);
    EXPECT_FALSE(console_connection_lost());
    console_attach(keys[0], screen[1]);
    close(again[0]);
    close(again[1]);
}

// The raw-mode and signal checks change fd 0, 1 and the signal handlers, so
// they run in a child on a pseudo-terminal; the child reports by exit code.
int run_in_pty_child(int slave, int (*body)()) {
    pid_t pid = fork();
    if (pid == 0) {
        dup2(slave, 0);
        dup2(slave, 1);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

bool is_raw(const termios& t) {
    return !(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN)) && !(t.c_oflag & OPOST) &&
           !(t.c_iflag & (ICRNL | IXON));
}

int g_breaks_seen = 0;
void count_break() {
    ++g_breaks_seen;
}

int raw_mode_and_signals_child() {
    console_open();
    termios t;
    if (tcgetattr(0, &t) != 0 || !is_raw(t)) return 10;
    console_wait_input(1000);
    console_key typed_ahead;
    if (!console_read_key(&typed_ahead) || typed_ahead.ch != 'k') return 15;
    console_set_break_handler(count_break);
    uint32_t before = console_break_count();
    raise(SIGINT);
    if (console_break_count() != before + 1 || g_breaks_seen != 1) return 11;
    raise(SIGPIPE);
    if (console_connection_lost()) return 12;
    raise(SIGTERM);
    if (!console_connection_lost()) return 13;
    console_close();
    if (tcgetattr(0, &t) != 0 || is_raw(t)) return 14;
    console_close(); // a second close is harmless
    return 0;
}

int crash_child() {
    console_open();
    termios t;
    if (tcgetattr(0, &t) != 0 || !is_raw(t)) return 20;
    raise(SIGABRT);
    return 21;
}

int exit_child() {
    console_open();
    std::exit(0); // the atexit restore must put the terminal back
}

struct pty_pair {
    int master = -1, slave = -1;
    pty_pair() { openpty(&master, &slave, nullptr, nullptr, nullptr); }
    ~pty_pair() {
        close(master);
        close(slave);
    }
};

TEST(console_terminal, raw_mode_keeps_type_ahead_handles_signals_and_restores_on_close) {
    pty_pair p;
    ASSERT_GE(p.slave, 0);
    ASSERT_EQ(write(p.master, "k", 1), 1); // typed before the door set raw mode
    int status = run_in_pty_child(p.slave, raw_mode_and_signals_child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(console_terminal, fatal_signal_restores_terminal_and_still_kills) {
    pty_pair p;
    ASSERT_GE(p.slave, 0);
    int status = run_in_pty_child(p.slave, crash_child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    termios t;
    ASSERT_EQ(tcgetattr(p.slave, &t), 0);
    EXPECT_FALSE(is_raw(t));
    EXPECT_TRUE(t.c_lflag & ECHO);
}

// A door on a terminal, raw, waiting to be killed: it says "R" once it is
// raw, "N" if it could not make the terminal raw.
int waiting_child() {
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    console_open();
    termios t;
    bool raw = tcgetattr(0, &t) == 0 && is_raw(t);
    if (write(1, raw ? "R" : "N", 1) != 1) return 30;
    for (;;) pause();
}

// Every signal whose default action ends the process.
std::vector<int> fatal_signals() {
    std::vector<int> sigs = {SIGILL,  SIGTRAP,   SIGABRT, SIGBUS,  SIGFPE,    SIGSEGV,
                             SIGQUIT, SIGSYS,    SIGXCPU, SIGXFSZ, SIGUSR1,   SIGUSR2,
                             SIGALRM, SIGVTALRM, SIGPROF, SIGIO,   SIGSTKFLT, SIGPWR};
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigs.push_back(sig);
    return sigs;
}

TEST(console_terminal, every_fatal_signal_restores_the_terminal_and_ends_as_that_signal) {
    for (int sig : fatal_signals()) {
        SCOPED_TRACE(strsignal(sig));
        pty_pair p;
        ASSERT_GE(p.slave, 0);
        pid_t pid = fork();
        if (pid == 0) {
            dup2(p.slave, 0);
            dup2(p.slave, 1);
            _exit(waiting_child());
        }
        char said = 0;
        struct pollfd ready = {p.master, POLLIN, 0};
        ASSERT_EQ(poll(&ready, 1, 5000), 1);
        ASSERT_EQ(read(p.master, &said, 1), 1);
        EXPECT_EQ(said, 'R');
        kill(pid, sig);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), sig);
        termios t;
        ASSERT_EQ(tcgetattr(p.slave, &t), 0);
        EXPECT_FALSE(is_raw(t));
        EXPECT_TRUE(t.c_lflag & ECHO);
    }
}

TEST(console_terminal, normal_exit_restores_terminal) {
    pty_pair p;
    ASSERT_GE(p.slave, 0);
    int status = run_in_pty_child(p.slave, exit_child);
    ASSERT_TRUE(WIFEXITED(status));
    termios t;
    ASSERT_EQ(tcgetattr(p.slave, &t), 0);
    EXPECT_FALSE(is_raw(t));
}

} // namespace
