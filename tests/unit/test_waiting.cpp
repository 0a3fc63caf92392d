// Waits and clocks: the tick target of idle_wait, its tick counting under the
// sleep hook, Ctrl-Break ending waits, the movable wall clock, and the random
// generator's range and repeatability.
#include "platform/clock.h"
#include "platform/console.h"
#include "startup/host_session.h"
#include "startup/rng.h"
#include "startup/waiting.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

TEST(idle_wait_target, tick_arithmetic) {
    struct {
        uint16_t ms;
        int target;
    } cases[] = {{0, 0},     {10, 0},      {11, 0},      {64, 0},      {65, 1},
                 {100, 1},   {110, 1},     {119, 1},     {120, 2},     {1000, 18},
                 {2000, 36}, {30000, 545}, {30001, 545}, {60000, 545}, {65535, 545}};
    for (auto c : cases) EXPECT_EQ(idle_wait_target(c.ms), c.target) << c.ms;
}

std::vector<int> g_hooked;
bool g_break_in_hook = false;
void record_sleep(int ms) {
    g_hooked.push_back(ms);
    if (g_break_in_hook) raise(SIGINT);
}

struct hooked_waits : ::testing::Test {
    void SetUp() override {
        g_hooked.clear();
        g_break_in_hook = false;
        pf_set_sleep_hook(record_sleep);
    }
    void TearDown() override { pf_set_sleep_hook(nullptr); }
};

TEST_F(hooked_waits, idle_wait_sleeps_tick_by_tick_for_target_plus_one_ticks) {
    for (uint16_t ms : {uint16_t(0), uint16_t(110), uint16_t(1000), uint16_t(60000)}) {
        SCOPED_TRACE(ms);
        g_hooked.clear();
        uint64_t start = pf_monotonic_ms();
        idle_wait(ms);
        uint64_t pretended = pf_monotonic_ms() - start;
        int ticks = idle_wait_target(ms) + 1;
        ASSERT_EQ(int(g_hooked.size()), ticks);
        for (int slept : g_hooked) {
            EXPECT_GE(slept, 1);
            EXPECT_LE(slept, 55);
        }
        for (size_t i = 1; i < g_hooked.size(); ++i)
            EXPECT_GE(g_hooked[i], 40) << "whole ticks, less the little real time between sleeps";
        EXPECT_GT(pretended, uint64_t(ticks - 1) * 55);
        EXPECT_LE(pretended, uint64_t(ticks) * 55 + 50);
    }
}

TEST_F(hooked_waits, ctrl_break_ends_idle_wait) {
    console_open();
    g_break_in_hook = true;
    uint32_t before = console_break_count();
    idle_wait(30000);
    EXPECT_EQ(g_hooked.size(), 1u);
    EXPECT_EQ(console_break_count(), before + 1);
}

TEST(real_waits, idle_wait_lasts_its_ticks) {
    uint64_t start = pf_monotonic_ms();
    idle_wait(110);
    uint64_t took = pf_monotonic_ms() - start;
    EXPECT_GE(took, 55u) << "at least one whole tick";
    EXPECT_LT(took, 1000u);
}

TEST(real_waits, sleep_cut_short_by_sigint) {
    console_open();
    pthread_t sleeper = pthread_self();
    std::thread breaker([sleeper] {
        usleep(30000);
        pthread_kill(sleeper, SIGINT);
    });
    uint64_t start = pf_monotonic_ms();
    bool broken = pf_sleep_ms(5000);
    uint64_t took = pf_monotonic_ms() - start;
    breaker.join();
    EXPECT_TRUE(broken);
    EXPECT_LT(took, 4000u);
    EXPECT_FALSE(pf_sleep_ms(1));
}

// Nothing a caller waits through falls between the clock's seconds, so the
// slice given up lasts until the next second begins, and no longer.
TEST(real_waits, release_time_slice_returns_by_the_next_second) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    console_attach(p[0], p[1]);
    // Node 1 looks at its record as the second begins: nothing earlier ends
    // its slice.
    host_session saved = gw_session;
    gw_session.node_number = 1;
    int64_t second = pf_now_seconds();
    uint64_t start = pf_monotonic_ms();
    release_time_slice();
    gw_session = saved;
    EXPECT_LE(pf_monotonic_ms() - start, 1100u);
    EXPECT_GT(pf_now_seconds(), second) << "the wait ends once the next second has begun";
    static int null_in = open("/dev/null", O_RDONLY);
    static int null_out = open("/dev/null", O_WRONLY);
    console_attach(null_in, null_out);
    close(p[0]);
    close(p[1]);
}

struct clock_file : ::testing::Test {
    std::string path;
    void SetUp() override {
        char name[] = "/tmp/gwick_clock_XXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        path = name;
    }
    void TearDown() override {
        unsetenv("GWICK_CLOCK_FILE");
        unlink(path.c_str());
        pf_set_clock_offset(0);
    }
    void put(const std::string& text) {
        FILE* f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(text.c_str(), f);
        fclose(f);
    }
    static int64_t offset_seen() { return pf_now_seconds() - int64_t(time(nullptr)); }
};

TEST_F(clock_file, offset_from_setter) {
    pf_set_clock_offset(3600);
    EXPECT_NEAR(double(offset_seen()), 3600.0, 1.0);
    pf_set_clock_offset(-86400 * 40);
    EXPECT_NEAR(double(offset_seen()), -86400.0 * 40, 1.0);
    pf_set_clock_offset(0);
    EXPECT_NEAR(double(offset_seen()), 0.0, 1.0);
}

void no_sleep(int) {}

// Moves the monotonic clock on by one tick without sleeping.
void next_tick() {
    pf_set_sleep_hook(no_sleep);
    pf_sleep_ms(55);
    pf_set_sleep_hook(nullptr);
}

TEST_F(clock_file, offset_from_file_seen_by_the_next_tick) {
    pf_set_clock_offset(999);
    setenv("GWICK_CLOCK_FILE", path.c_str(), 1);
    // Several of these have the same length and are written within the same
    // file time, so only reading the file again can tell them apart.
    struct {
        const char* text;
        double offset;
    } cases[] = {{"86400\n", 86400}, {"-5", -5},       {"", 0},          {"  300  ", 300},
                 {"junk", 0},        {"7200\n", 7200}, {"3600\n", 3600}, {"3600\n", 3600}};
    for (auto c : cases) {
        put(c.text);
        next_tick();
        EXPECT_NEAR(double(offset_seen()), c.offset, 1.0) << '"' << c.text << '"';
    }
    unlink(path.c_str());
    next_tick();
    EXPECT_NEAR(double(offset_seen()), 0.0, 1.0) << "missing file";
    put("120");
    next_tick();
    EXPECT_NEAR(double(offset_seen()), 120.0, 1.0) << "the file came back";
    // The way the host rig moves a door's clock: written aside, renamed over.
    std::string aside = path + ".new";
    FILE* f = fopen(aside.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("450", f);
    fclose(f);
    ASSERT_EQ(rename(aside.c_str(), path.c_str()), 0);
    next_tick();
    EXPECT_NEAR(double(offset_seen()), 450.0, 1.0) << "renamed over";
}

// The console reading keys from a pipe for one test, then from /dev/null.
struct keys_on_a_pipe {
    int fd[2] = {-1, -1};
    keys_on_a_pipe() {
        if (pipe(fd) == 0) console_attach(fd[0], null_fd(O_WRONLY));
    }
    ~keys_on_a_pipe() {
        console_attach(null_fd(O_RDONLY), null_fd(O_WRONLY));
        close(fd[0]);
        close(fd[1]);
    }
    static int null_fd(int mode) {
        static int in = open("/dev/null", O_RDONLY);
        static int out = open("/dev/null", O_WRONLY);
        return mode == O_RDONLY ? in : out;
    }
};

TEST_F(clock_file, offset_from_file_seen_at_once_after_a_key) {
    keys_on_a_pipe keys;
    setenv("GWICK_CLOCK_FILE", path.c_str(), 1);
    put("60");
    next_tick();
    EXPECT_NEAR(double(offset_seen()), 60.0, 1.0);
    // The test moves the clock and types at once, within the same tick.
    put("86400");
    ASSERT_EQ(write(keys.fd[1], "x", 1), 1);
    console_wait_input(50);
    EXPECT_TRUE(console_key_waiting());
    EXPECT_NEAR(double(offset_seen()), 86400.0, 1.0);
}

// A door asleep in a wait for a key wakes as soon as a test moves its clock,
// the way the rig does it (written aside, renamed over).
TEST_F(clock_file, a_moved_clock_ends_a_wait_for_a_key) {
    keys_on_a_pipe keys;
    setenv("GWICK_CLOCK_FILE", path.c_str(), 1);
    put("60");
    next_tick();
    EXPECT_NEAR(double(offset_seen()), 60.0, 1.0);
    std::string aside = path + ".new";
    std::thread mover([&] {
        usleep(50000);
        FILE* f = fopen(aside.c_str(), "w");
        if (f) {
            fputs("86400", f);
            fclose(f);
        }
        rename(aside.c_str(), path.c_str());
    });
    // As a door does: wait for a key, look at the clock, wait again. Other
    // changes in the directory may end a wait too.
    uint64_t start = pf_monotonic_ms();
    while (offset_seen() < 86000 && pf_monotonic_ms() - start < 2500) console_wait_input(5000);
    uint64_t waited = pf_monotonic_ms() - start;
    mover.join();
    EXPECT_LT(waited, 2500u) << "the wait slept on past the move";
    EXPECT_NEAR(double(offset_seen()), 86400.0, 1.0);
}

TEST_F(clock_file, today_follows_the_moved_clock) {
    setenv("TZ", "UTC0", 1);
    tzset();
    struct tm want = {};
    want.tm_year = 2027 - 1900;
    want.tm_mon = 1; // February
    want.tm_mday = 28;
    want.tm_hour = 23;
    want.tm_min = 59;
    want.tm_sec = 30;
    int64_t target = int64_t(timegm(&want));
    pf_set_clock_offset(target - int64_t(time(nullptr)));
    pf_date d = pf_today();
    EXPECT_EQ(d.year, 2027);
    EXPECT_EQ(d.month, 2);
    EXPECT_EQ(d.day, 28);
    EXPECT_EQ(d.hour, 23);
    EXPECT_EQ(d.minute, 59);
    pf_set_clock_offset(target + 60 - int64_t(time(nullptr)));
    d = pf_today();
    EXPECT_EQ(d.month, 3);
    EXPECT_EQ(d.day, 1);
}

TEST(rng, values_in_range_and_repeatable) {
    rng_seed(12345);
    std::vector<int> first;
    std::set<int> distinct;
    for (int i = 0; i < 5000; ++i) {
        int v = rng_next();
        ASSERT_GE(v, 0);
        ASSERT_LE(v, 32767);
        first.push_back(v);
        distinct.insert(v);
    }
    EXPECT_GT(distinct.size(), 4000u);
    rng_seed(12345);
    for (int v : first) ASSERT_EQ(rng_next(), v);
    rng_seed(54321);
    int same = 0;
    for (int v : first) same += rng_next() == v;
    EXPECT_LT(same, 10);
}

} // namespace

// Each node looks at its record at a moment of its own in the second: the
// period count of node n moves on (n - 1) / 256 of a second after node 1's,
// so a full board's looks are spread over the whole second.
TEST(node_look, each_node_looks_at_its_own_moment_of_the_second) {
    host_session saved = gw_session;
    struct look_case {
        int node;
        int64_t phase_ms;
    };
    for (look_case c : {look_case{1, 0}, look_case{2, 3}, look_case{129, 500}, look_case{255, 992},
                        look_case{256, 996}}) {
        SCOPED_TRACE(c.node);
        // The node number is a byte: "node 256" is node 0, which looks last.
        gw_session.node_number = uint8_t(c.node);
        int64_t before = pf_now_ms();
        int64_t period = node_look_period();
        int64_t after = pf_now_ms();
        // The period began at most a second before the call and has not ended.
        EXPECT_LE(period * 1000 + c.phase_ms, after);
        EXPECT_GT(period * 1000 + c.phase_ms + 1000, before);
    }
    // The time slice given up ends by the node's next look at the latest.
    gw_session.node_number = 129;
    int64_t period = node_look_period();
    for (int i = 0; i < 3 && node_look_period() == period; i++) release_time_slice();
    EXPECT_NE(node_look_period(), period);
    gw_session = saved;
}
