// Shared files: retries with their messages while another handle holds a
// locked range, final failures at once, whole-file locks per handle, and the
// line reader.
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file_calls.h"
#include "platform/files.h"
#include "platform/lock_wait.h"
#include "sharedfile/shared_file.h"
#include "startup/host_session.h"
#include "startup/waiting.h"
#include "terminal/input.h"

#include "console_capture.h"
#include "file_bytes.h"
#include "other_node.h"
#include "range_locks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// The sleep hook moves the clock instead of sleeping and can free the
// blocking lock once the waits have slept a given number of milliseconds.
uint64_t g_slept_ms = 0;
int g_blocker = -1;
int g_release_after_ms = -1;

void counting_sleep(int ms) {
    g_slept_ms += uint64_t(ms);
    // The wall clock moves with it, so the caller's time runs out as well.
    pf_set_clock_offset(int64_t(g_slept_ms / 1000));
    if (g_blocker >= 0 && g_release_after_ms >= 0 && g_slept_ms >= uint64_t(g_release_after_ms)) {
        pf_unlock(g_blocker, 0, 1 << 20);
        g_release_after_ms = -1;
    }
}

// A freed lock is taken at the next look, a few milliseconds after it.
constexpr uint64_t PICKUP_MS = 16;

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

struct shared_files : ::testing::Test {
    console_capture cap;
    void SetUp() override {
        capture_begin(&cap);
        g_slept_ms = 0;
        g_blocker = -1;
        g_release_after_ms = -1;
        pf_set_sleep_hook(counting_sleep);
    }
    void TearDown() override {
        for (int h : opened) pf_close(h);
        pf_set_sleep_hook(nullptr);
        pf_set_clock_offset(0);
        if (g_blocker >= 0) pf_close(g_blocker);
        g_blocker = -1;
        capture_end(&cap);
    }
    // A new file of content, opened as the door opens a shared file (*fd),
    // and a second handle on it as another node's (*other); both closed when
    // the test ends.
    void open_twice(const char* name, const std::string& content, int* fd, int* other) {
        write_bytes(name, content);
        *fd = share_open(name);
        ASSERT_GE(*fd, 0);
        opened.push_back(*fd);
        *other = pf_open(name, PF_RDWR);
        ASSERT_GE(*other, 0);
        opened.push_back(*other);
    }
    std::vector<int> opened;
    // Another node holding the whole file: a second handle with its lock.
    void outside_lock_file(const char* name, int release_after_ms) {
        g_blocker = pf_open(name, PF_RDWR);
        ASSERT_GE(g_blocker, 0);
        ASSERT_EQ(pf_lock(g_blocker, 0, 1 << 20), PF_OK);
        g_release_after_ms = release_after_ms;
    }
    // The wait lasted from when the holder let go to a look soon after.
    void expect_taken_soon_after(int release_ms) { expect_slept_about(uint64_t(release_ms)); }
    // The clock also moves a little by itself while the test runs.
    void expect_slept_about(uint64_t ms) {
        EXPECT_GE(g_slept_ms + PICKUP_MS, ms);
        EXPECT_LE(g_slept_ms, ms + PICKUP_MS);
    }
    // The caller's time has run out: nobody waits on past the give-up time.
    void nobody_waits_on() { gw_session.time_left = 0; }
    void expect_given_up_after_11_seconds() { expect_slept_about(uint64_t(SHARE_GIVE_UP_MS)); }
};

TEST_F(shared_files, read_of_a_file_held_for_good_gives_up_after_11_seconds) {
    nobody_waits_on();
    write_bytes("HELD.DAT", "data");
    int fd = share_open("HELD.DAT");
    ASSERT_GE(fd, 0);
    outside_lock_file("HELD.DAT", -1);
    char buf[4];
    EXPECT_EQ(share_read(fd, buf, 4), -1);
    std::string out = capture_output(&cap);
    EXPECT_EQ(count_of(out, "Waiting for file access..."), 1u);
    EXPECT_EQ(count_of(out, "Could not get file access!\r\n"), 1u);
    EXPECT_LT(out.find("Waiting"), out.find("Could not"));
    expect_given_up_after_11_seconds();
    pf_close(fd);
}

struct release_case {
    int release_ms;
    bool message;
};

TEST_F(shared_files, read_succeeds_once_the_other_node_lets_go) {
    for (release_case c :
         {release_case{2, false}, release_case{250, false}, release_case{1150, false},
          release_case{1300, true}, release_case{2200, true}}) {
        SCOPED_TRACE(c.release_ms);
        g_slept_ms = 0;
        write_bytes("HELD.DAT", "data");
        int fd = share_open("HELD.DAT");
        ASSERT_GE(fd, 0);
        outside_lock_file("HELD.DAT", c.release_ms);
        char buf[4] = {};
        EXPECT_EQ(share_read(fd, buf, 4), 4);
        EXPECT_EQ(std::string(buf, 4), "data");
        expect_taken_soon_after(c.release_ms);
        std::string out = capture_output(&cap);
        EXPECT_EQ(count_of(out, "Waiting for file access..."), c.message ? 1u : 0u) << out;
        EXPECT_EQ(count_of(out, "Could not get file access!"), 0u);
        pf_close(fd);
        pf_close(g_blocker);
        g_blocker = -1;
    }
}

TEST_F(shared_files, write_waits_for_the_holder_then_writes) {
    write_bytes("W.DAT", "....");
    int fd = share_open("W.DAT");
    ASSERT_GE(fd, 0);
    outside_lock_file("W.DAT", 330);
    EXPECT_EQ(share_write(fd, "abcd", 4), 4);
    expect_taken_soon_after(330);
    EXPECT_EQ(read_bytes("W.DAT"), "abcd");
    EXPECT_EQ(capture_output(&cap), "");
    pf_close(fd);
}

TEST_F(shared_files, create_waits_rather_than_cutting_a_locked_file) {
    write_bytes("GW_THIS.SCR", "old report");
    outside_lock_file("GW_THIS.SCR", 220);
    int fd = share_create("GW_THIS.SCR");
    ASSERT_GE(fd, 0);
    expect_taken_soon_after(220);
    EXPECT_EQ(read_bytes("GW_THIS.SCR"), "");
    pf_close(fd);
}

TEST_F(shared_files, final_failures_report_at_once_without_waiting) {
    struct {
        int (*open)(const char*);
        const char* path;
        const char* message;
    } cases[] = {
        {share_open, "MISSING.DAT", "Error opening file MISSING.DAT.\r\n"},
        {share_open_read, "MISSING.DAT", "Error opening file MISSING.DAT for read.\r\n"},
        {share_create, "NODIR\\NEW.DAT", "Error creating file NODIR\\NEW.DAT.\r\n"},
        {share_append, "NODIR\\NEW.DAT", "Error appending to file NODIR\\NEW.DAT.\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(c.open(c.path), -1);
        std::string out = capture_output(&cap);
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_EQ(out.find("Waiting"), std::string::npos);
        EXPECT_EQ(g_slept_ms, 0u);
    }
    char buf[4];
    EXPECT_EQ(share_read(9999, buf, 4), -1);
    EXPECT_NE(capture_output(&cap).find("Error reading file.\r\n"), std::string::npos);
    write_bytes("RO.DAT", "x");
    int ro = share_open_read("RO.DAT");
    ASSERT_GE(ro, 0);
    EXPECT_EQ(share_write(ro, "y", 1), -1);
    EXPECT_NE(capture_output(&cap).find("Error writing file.\r\n"), std::string::npos);
    EXPECT_EQ(g_slept_ms, 0u);
    pf_close(ro);
}

// A file the permissions shut out is not held by anybody: waiting cannot
// help, so it is reported at once, like a missing file. Root passes every
// permission check, so the opens run in a child that gives up root first.
TEST_F(shared_files, permission_denied_is_reported_at_once_not_waited_for) {
    write_bytes("GWWELCOM.SCR", "welcome");
    ASSERT_EQ(chmod("GWWELCOM.SCR", 0), 0);
    ASSERT_EQ(chmod(".", 0777), 0);
    struct {
        int (*open)(const char*);
        const char* message;
    } cases[] = {
        {share_open, "Error opening file GWWELCOM.SCR.\r\n"},
        {share_open_read, "Error opening file GWWELCOM.SCR for read.\r\n"},
        {share_create, "Error creating file GWWELCOM.SCR.\r\n"},
        {share_append, "Error appending to file GWWELCOM.SCR.\r\n"},
    };
    int failed = run_other_node([&] {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 10;
        int bits = 0;
        for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
            int fd = cases[i].open("GWWELCOM.SCR");
            std::string out = capture_output(&cap);
            if (fd != -1 || out != cases[i].message || g_slept_ms != 0) bits |= 1 << i;
        }
        return bits;
    });
    ASSERT_NE(failed, -1) << "the child did not exit";
    EXPECT_EQ(failed, 0) << "bit i set: open case i waited or said something else";
    EXPECT_EQ(read_bytes("GWWELCOM.SCR"), "welcome");
}

// A screen the sysop keeps owned by root (0644) opens read-only for a door
// that runs as another user, and is read; share_open, which asks for
// writing, is refused with the same words it would use for a missing file.
TEST_F(shared_files, a_file_only_read_opens_when_another_user_owns_it) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to own the file as another user";
    write_bytes("GWWELCOM.SCR", "welcome");
    ASSERT_EQ(chmod("GWWELCOM.SCR", 0644), 0);
    ASSERT_EQ(chmod(".", 0755), 0);
    int failed = run_other_node([&] {
        if (setgid(65534) != 0 || setuid(65534) != 0) return 10;
        int fd = share_open_readonly("GWWELCOM.SCR");
        char buf[7] = {};
        bool read_ok = fd >= 0 && share_read(fd, buf, 7) == 7 && std::string(buf, 7) == "welcome";
        std::string quiet = capture_output(&cap);
        int rw = share_open("GWWELCOM.SCR");
        std::string refused = capture_output(&cap);
        return (read_ok ? 0 : 1) | (quiet.empty() ? 0 : 2) | (rw == -1 ? 0 : 4) |
               (refused == "Error opening file GWWELCOM.SCR.\r\n" ? 0 : 8);
    });
    ASSERT_NE(failed, -1) << "the child did not exit";
    EXPECT_EQ(failed, 0);
}

TEST_F(shared_files, open_modes_of_the_four_opens) {
    write_bytes("F.DAT", "abc");
    int fd = share_append("F.DAT");
    ASSERT_GE(fd, 0);
    pf_seek(fd, 0, 0);
    EXPECT_EQ(share_write(fd, "d", 1), 1);
    pf_close(fd);
    EXPECT_EQ(read_bytes("F.DAT"), "abcd");

    fd = share_open_read("f.dat");
    ASSERT_GE(fd, 0);
    char buf[8] = {};
    EXPECT_EQ(share_read(fd, buf, 8), 4);
    EXPECT_EQ(share_read(fd, buf, 8), 0) << "end of file";
    pf_close(fd);

    fd = share_create("F.DAT");
    ASSERT_GE(fd, 0);
    share_write_line(fd, "line one");
    share_write_crlf(fd);
    pf_close(fd);
    EXPECT_EQ(read_bytes("F.DAT"), "line one\r\n\r\n");
    EXPECT_EQ(capture_output(&cap), "");
}

TEST_F(shared_files, region_lock_does_not_nest) {
    int fd, other;
    ASSERT_NO_FATAL_FAILURE(open_twice("L.DAT", "0123456789", &fd, &other));
    region_lock(fd);
    EXPECT_TRUE(lock_held(fd));
    EXPECT_EQ(lock_length(fd), 10u);
    EXPECT_EQ(pf_lock(other, 0, 10), PF_REFUSED);
    region_lock(fd);
    region_unlock(fd);
    EXPECT_FALSE(lock_held(fd));
    EXPECT_EQ(pf_lock(other, 0, 10), PF_OK) << "one unlock releases a doubled lock";
    EXPECT_EQ(g_slept_ms, 0u);
}

// Two nodes that find a board or player file empty must not both hold it.
TEST_F(shared_files, region_lock_of_an_empty_file_excludes_other_handles) {
    int fd, other;
    ASSERT_NO_FATAL_FAILURE(open_twice("E.DAT", "", &fd, &other));
    region_lock(fd);
    EXPECT_TRUE(lock_held(fd));
    EXPECT_EQ(lock_length(fd), 1u);
    EXPECT_EQ(pf_lock(other, 0, 1), PF_REFUSED);
    region_unlock(fd);
    EXPECT_EQ(pf_lock(other, 0, 1), PF_OK);
}

TEST_F(shared_files, grown_file_is_unlocked_over_its_locked_length) {
    int fd, other;
    ASSERT_NO_FATAL_FAILURE(open_twice("G.DAT", "0123456789", &fd, &other));
    region_lock(fd);
    pf_seek(fd, 0, 2);
    EXPECT_EQ(share_write(fd, "ABCDEFGHIJ", 10), 10);
    EXPECT_EQ(pf_length(fd), 20);
    EXPECT_EQ(lock_length(fd), 10u);
    EXPECT_EQ(pf_lock(other, 0, 10), PF_REFUSED);
    region_unlock(fd);
    EXPECT_EQ(pf_lock(other, 0, 20), PF_OK);
    EXPECT_EQ(capture_output(&cap), "");
}

TEST_F(shared_files, lock_held_by_another_for_good_fails_the_step_without_touching_the_file) {
    nobody_waits_on();
    write_bytes("B.DAT", "0123456789");
    int fd = share_open("B.DAT");
    outside_lock_file("B.DAT", -1);
    EXPECT_FALSE(region_lock(fd));
    EXPECT_FALSE(lock_held(fd));
    expect_given_up_after_11_seconds();
    std::string out = capture_output(&cap);
    EXPECT_EQ(count_of(out, "Waiting for file access..."), 1u);
    EXPECT_EQ(count_of(out, "Could not get file access!\r\n"), 1u);
    EXPECT_EQ(out.find("Error locking"), std::string::npos) << out;
    EXPECT_EQ(out.find("[Press any key]"), std::string::npos) << out;
    // The rest of the step fails at once as on a failed read, and the other
    // node's file stays as it was, whatever way the step writes.
    g_slept_ms = 0;
    char buf[4];
    EXPECT_EQ(pf_seek(fd, 0, 0), 0);
    EXPECT_EQ(share_read(fd, buf, 4), -1);
    EXPECT_EQ(share_write(fd, "XXXX", 4), -1);
    EXPECT_LT(pf_write_at(fd, 0, "YY", 2), 0);
    EXPECT_LT(pf_truncate(fd, 0), 0);
    EXPECT_EQ(g_slept_ms, 0u);
    EXPECT_EQ(read_bytes("B.DAT"), "0123456789");
    // Letting go of the lock it never had ends the refusal.
    region_unlock(fd);
    pf_close(g_blocker);
    g_blocker = -1;
    EXPECT_EQ(pf_read_at(fd, 0, buf, 4), 4);
    EXPECT_TRUE(region_lock(fd));
    region_unlock(fd);
    pf_close(fd);
}

TEST_F(shared_files, a_failed_range_lock_refuses_transfers_until_range_unlock) {
    nobody_waits_on();
    write_bytes("R.DAT", "abc");
    int fd = share_open("R.DAT");
    outside_lock_file("R.DAT", -1);
    EXPECT_FALSE(range_lock(fd, 100));
    EXPECT_LT(pf_write_at(fd, 0, "Z", 1), 0);
    range_unlock(fd, 100);
    pf_close(g_blocker);
    g_blocker = -1;
    EXPECT_EQ(pf_write_at(fd, 0, "Z", 1), 1);
    EXPECT_EQ(read_bytes("R.DAT"), "Zbc");
    pf_close(fd);
}

struct patience_case {
    int time_left_s; // the caller's time left when the wait starts
    bool connected;
    int release_ms; // when the other node lets go, -1 never
    bool taken;
    unsigned waiting_messages;
    unsigned gave_up_messages;
    uint64_t until_ms; // how long the step waited, give or take a look
};

/* A caller who is still there with time left waits on past the give-up
   time, told again every 11 seconds; the wait ends in failure once he has
   gone or his time has run out. */
TEST_F(shared_files, a_caller_with_time_left_waits_on_past_the_give_up_time) {
    const patience_case cases[] = {
        {3600, true, 30000, true, 3, 0, 30000}, {3600, true, 12000, true, 2, 0, 12000},
        {20, true, -1, false, 2, 1, 22000},     {3600, false, -1, false, 1, 1, 11000},
        {0, true, -1, false, 1, 1, 11000},
    };
    for (const patience_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.time_left_s << " s left, release at " << c.release_ms);
        reset_input_state();
        gw_session.security_level = 10;
        gw_session.time_left = c.time_left_s;
        g_slept_ms = 0;
        pf_set_clock_offset(0);
        gw_session.session_start = pf_now_seconds();
        if (!c.connected) gw_input.session_over = true;
        write_bytes("P.DAT", "0123");
        int fd = share_open("P.DAT");
        outside_lock_file("P.DAT", c.release_ms);
        EXPECT_EQ(region_lock(fd), c.taken);
        expect_slept_about(c.until_ms);
        std::string out = capture_output(&cap);
        EXPECT_EQ(count_of(out, "Waiting for file access..."), c.waiting_messages) << out;
        EXPECT_EQ(count_of(out, "Could not get file access!"), c.gave_up_messages) << out;
        region_unlock(fd);
        pf_close(fd);
        pf_close(g_blocker);
        g_blocker = -1;
    }
    reset_input_state();
    gw_session = host_session{};
}

// What a tool's reporter receives: every event with its text, and nothing
// on the caller's screen, and no waiting on for a caller.
std::vector<std::pair<share_event, std::string>> g_reported;
void record_report(share_event event, const char* text) {
    g_reported.emplace_back(event, text);
}

TEST_F(shared_files, an_installed_reporter_gets_every_message_and_the_screen_none) {
    g_reported.clear();
    set_share_reporter(record_report);
    EXPECT_EQ(share_open("MISSING.DAT"), -1);
    write_bytes("B.DAT", "0123456789");
    int fd = share_open("B.DAT");
    ASSERT_GE(fd, 0);
    outside_lock_file("B.DAT", -1);
    char buf[4];
    EXPECT_EQ(share_read(fd, buf, 4), -1);
    region_lock(fd); // no key is queued: a pause here would never end
    EXPECT_FALSE(lock_held(fd));
    set_share_reporter(nullptr);
    const std::vector<std::pair<share_event, std::string>> expected = {
        {SHARE_FAILED, "Error opening file MISSING.DAT."},
        {SHARE_WAITING, "Waiting for file access..."},
        {SHARE_GAVE_UP, "Could not get file access!"},
        {SHARE_WAITING, "Waiting for file access..."},
        {SHARE_GAVE_UP, "Could not get file access!"},
    };
    EXPECT_EQ(g_reported, expected);
    EXPECT_EQ(capture_output(&cap), "");
    // The door's own reporter is back.
    EXPECT_EQ(share_open("MISSING.DAT"), -1);
    EXPECT_EQ(capture_output(&cap), "Error opening file MISSING.DAT.\r\n");
    pf_close(fd);
}

// A game file that cannot be written is named with the system's reason,
// through the reporter like every other failure of the layer, so a tool
// says it on stderr and the door to its caller.
TEST_F(shared_files, a_game_file_write_refused_is_reported_with_its_reason) {
    write_bytes("G.DAT", "0123456789");
    int fd = share_open_readonly("G.DAT");
    ASSERT_GE(fd, 0);
    g_reported.clear();
    set_share_reporter(record_report);
    EXPECT_FALSE(write_game_file(fd, 2, "ab", 2, "G.DAT"));
    set_share_reporter(nullptr);
    ASSERT_EQ(g_reported.size(), 1u);
    EXPECT_EQ(g_reported[0].first, SHARE_WRITE_FAILED);
    EXPECT_EQ(g_reported[0].second.rfind("Error writing file G.DAT: ", 0), 0u)
        << g_reported[0].second;
    EXPECT_EQ(capture_output(&cap), "");
    // The door's reporter shows the same line to the caller.
    EXPECT_FALSE(write_game_file(fd, 2, "ab", 2, "G.DAT"));
    EXPECT_EQ(capture_output(&cap), g_reported[0].second + "\r\n");
    pf_close(fd);
}

TEST_F(shared_files, lock_freed_by_another_is_taken_quietly) {
    write_bytes("B.DAT", "0123456789");
    int fd = share_open("B.DAT");
    outside_lock_file("B.DAT", 550);
    EXPECT_TRUE(region_lock(fd));
    EXPECT_TRUE(lock_held(fd));
    expect_taken_soon_after(550);
    EXPECT_EQ(capture_output(&cap), "");
    region_unlock(fd);
    pf_close(fd);
}

TEST_F(shared_files, refused_unlock_reports_and_counts_as_unlocked) {
    write_bytes("U.DAT", "0123456789");
    int fd = share_open("U.DAT");
    region_lock(fd);
    ASSERT_TRUE(lock_held(fd));
    pf_close(fd); // the handle is gone, so the unlock must fail
    capture_keys(&cap, " ");
    region_unlock(fd);
    EXPECT_FALSE(lock_held(fd));
    std::string out = capture_output(&cap);
    EXPECT_NE(out.find("Error Unlocking file #" + std::to_string(fd) + "!"), std::string::npos)
        << out;
    EXPECT_NE(out.find("[Press any key]"), std::string::npos);
}

TEST_F(shared_files, a_new_handle_on_the_number_of_a_closed_locked_one_is_locked_for_real) {
    write_bytes("R.DAT", "0123456789");
    int old = share_open("R.DAT");
    region_lock(old);
    ASSERT_TRUE(lock_held(old));
    pf_close(old); // closed without its unlock: an error path of some caller
    int fresh = share_open("R.DAT");
    ASSERT_EQ(fresh, old) << "the number is given out again";
    EXPECT_FALSE(lock_held(fresh)) << "the new handle holds nothing yet";
    region_lock(fresh);
    EXPECT_TRUE(lock_held(fresh));
    int other = pf_open("R.DAT", PF_RDWR);
    EXPECT_EQ(pf_lock(other, 0, 10), PF_REFUSED) << "region_lock skipped the real lock";
    region_unlock(fresh);
    EXPECT_EQ(pf_lock(other, 0, 10), PF_OK);
    EXPECT_EQ(capture_output(&cap), "");
    pf_close(other);
    pf_close(fresh);
}

TEST_F(shared_files, without_working_locks_region_lock_does_nothing) {
    locking_works = false;
    int fd, other;
    ASSERT_NO_FATAL_FAILURE(open_twice("N.DAT", "0123456789", &fd, &other));
    region_lock(fd);
    EXPECT_FALSE(lock_held(fd));
    EXPECT_EQ(pf_lock(other, 0, 10), PF_OK);
    region_unlock(fd);
    EXPECT_EQ(capture_output(&cap), "");
}

TEST_F(shared_files, lock_table_serves_handles_past_99) {
    write_bytes("H.DAT", "0123456789");
    int low = share_open("H.DAT");
    int high = fcntl(low, F_DUPFD_CLOEXEC, 250);
    ASSERT_GE(high, 250);
    close(low);
    region_lock(high);
    EXPECT_TRUE(lock_held(high));
    EXPECT_EQ(lock_length(high), 10u);
    reset_lock_table();
    EXPECT_FALSE(lock_held(high));
    EXPECT_EQ(lock_length(high), 0u);
    pf_close(high);
}

struct line_case {
    const char* name;
    std::string bytes;
    std::vector<std::pair<std::string, int>> lines;
};

TEST_F(shared_files, read_line_cases) {
    using namespace std::string_literals;
    std::string long_line(300, 'x');
    for (size_t i = 0; i < long_line.size(); ++i) long_line[i] = char('a' + i % 26);
    line_case cases[] = {
        {"crlf_then_partial", "A\r\nB", {{"A", 0}, {"B", -1}}},
        {"empty_file", "", {{"", -1}}},
        {"ends_with_cr", "one\r", {{"one", 0}, {"", -1}}},
        {"high_byte_dropped", "caf\xe9!\r\n", {{"caf!", 0}, {"", -1}}},
        {"controls_dropped",
         "a\tb\x01"
         "c\x7f\nd\r",
         {{"abc\x7f"
           "d",
           0},
          {"", -1}}},
        {"nul_dropped", "x\0y\r"s, {{"xy", 0}, {"", -1}}},
        {"long_line_cut",
         long_line + "\r\nnext\r\n",
         {{long_line.substr(0, 254), 0}, {"next", 0}, {"", -1}}},
    };
    for (const line_case& c : cases) {
        SCOPED_TRACE(c.name);
        write_bytes("LINES.TXT", c.bytes);
        int fd = share_open_read("LINES.TXT");
        ASSERT_GE(fd, 0);
        for (const auto& want : c.lines) {
            char buf[255];
            std::memset(buf, '#', sizeof buf);
            EXPECT_EQ(share_read_line(fd, buf), want.second);
            EXPECT_EQ(std::string(buf), want.first);
        }
        pf_close(fd);
    }
    EXPECT_EQ(capture_output(&cap), "");
}

/*
 * Without the test clock the wait is the kernel's. Another description of
 * the file (a thread's own open, as another node's) holds it whole for a
 * while and then lets go. A refused transfer must not poll meanwhile, trying
 * again every few milliseconds and losing the freed range to whoever waits
 * in the kernel: it waits for the range itself and goes through once it is
 * free. Polling over the hold would make a lock call per look; waiting
 * makes one refused try, one wait and one release of the transfer's guard.
 */
struct transfer_case {
    const char* name;
    bool append;
    int (*transfer)(int fd);
    const char* after; // the file once the transfer is through
};

struct outside_holder {
    std::mutex m;
    std::condition_variable cv;
    bool holding = false;
    std::thread t;
    void hold(const char* path, int ms) {
        t = std::thread([this, path, ms] {
            int fd = outside_lock(path, F_WRLCK, 0, 0);
            bool held = fd >= 0;
            {
                std::lock_guard<std::mutex> g(m);
                holding = held;
            }
            cv.notify_all();
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            if (fd >= 0) ::close(fd);
        });
        std::unique_lock<std::mutex> g(m);
        cv.wait_for(g, std::chrono::seconds(5), [this] { return holding; });
    }
    ~outside_holder() {
        if (t.joinable()) t.join();
    }
};

TEST(shared_file_kernel_wait, refused_transfers_wait_for_the_range_instead_of_polling) {
    console_capture cap;
    capture_begin(&cap);
    const transfer_case cases[] = {
        {"read_at", false,
         [](int fd) {
             char b[4];
             return share_read_at(fd, 2, b, 4) == 4 && std::memcmp(b, "2345", 4) == 0 ? 4 : -1;
         },
         "0123456789"},
        {"write_at", false, [](int fd) { return share_write_whole_at(fd, 6, "abcd", 4); },
         "012345abcd"},
        {"read", false,
         [](int fd) {
             char b[3];
             return share_read(fd, b, 3) == 3 && std::memcmp(b, "012", 3) == 0 ? 3 : -1;
         },
         "0123456789"},
        {"write", false, [](int fd) { return share_write(fd, "xyz", 3); }, "xyz3456789"},
        {"append", true, [](int fd) { return share_write(fd, "!!", 2); }, "0123456789!!"},
    };
    for (const transfer_case& c : cases) {
        SCOPED_TRACE(c.name);
        write_bytes("K.DAT", "0123456789");
        int fd = c.append ? share_append("K.DAT") : share_open("K.DAT");
        ASSERT_GE(fd, 0);
        if (!pf_lock_waits_in_kernel(fd)) {
            pf_close(fd);
            GTEST_SKIP() << "this file system keeps no locks in the kernel";
        }
        {
            outside_holder other;
            other.hold("K.DAT", 80);
            ASSERT_TRUE(other.holding);
            pf_reset_call_counts();
            EXPECT_GT(c.transfer(fd), 0);
            EXPECT_LE(pf_call_count(PF_CALL_LOCK), 3u);
        }
        EXPECT_EQ(read_bytes("K.DAT"), c.after);
        pf_close(fd);
    }
    EXPECT_EQ(capture_output(&cap), "");
    capture_end(&cap);
}

} // namespace
