// The start-up locking test: its scratch file name from the generator, the
// result when a lock can be had, when another handle holds one, when the
// two bytes cannot be written and when the file cannot be created at all.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "console_capture.h"
#include "other_node.h"
#include "platform/file_calls.h"
#include "platform/files.h"
#include "range_locks.h"
#include "sharedfile/shared_file.h"
#include "startup/entry.h"
#include "startup/host_session.h"
#include "startup/rng.h"

namespace {

constexpr uint32_t SEED = 4242;

class ProbeLocking : public ::testing::Test {
  protected:
    console_capture c;
    void SetUp() override { capture_begin(&c); }
    void TearDown() override { capture_end(&c); }

    // The name probe_locking will use after rng_seed(SEED).
    static std::string scratch_name() {
        rng_seed(SEED);
        int n = int(uint32_t(rng_next()) * 32000u / 32768u);
        rng_seed(SEED);
        char name[16];
        std::snprintf(name, sizeof name, "FIL%05d.TST", n);
        return name;
    }
    static int scratch_files() {
        int count = 0;
        for (const auto& e : std::filesystem::directory_iterator("."))
            if (e.path().extension() == ".TST") count++;
        return count;
    }
};

TEST_F(ProbeLocking, NameIsDrawnFromTheGeneratorWithinRange) {
    for (uint32_t seed : {0u, 1u, 4242u, 65535u}) {
        rng_seed(seed);
        int r = rng_next();
        int n = int(uint32_t(r) * 32000u / 32768u);
        EXPECT_GE(n, 0);
        EXPECT_LE(n, 31999);
    }
    std::string name = scratch_name();
    EXPECT_EQ(name.size(), 12u);
    EXPECT_EQ(name.substr(0, 3), "FIL");
}

TEST_F(ProbeLocking, WorkingLocksAreFoundAndTheFileIsGone) {
    locking_works = false;
    std::string name = scratch_name();
    probe_locking();
    EXPECT_TRUE(locking_works);
    EXPECT_FALSE(std::filesystem::exists(name));
    EXPECT_EQ(scratch_files(), 0);
    EXPECT_EQ(capture_output(&c), "") << "the test says nothing";
}

// Another handle holds a lock on the scratch file, as another node's probe
// of the same name would: a refusal proves that locks work, and the file is
// not this probe's to delete.
class ProbeAgainstAHeldLock : public ProbeLocking,
                              public ::testing::WithParamInterface<std::pair<off_t, off_t>> {};

TEST_P(ProbeAgainstAHeldLock, MeansLocksWork) {
    locking_works = false;
    std::string name = scratch_name();
    int fd = open(name.c_str(), O_RDWR | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "GW", 2), 2);
    close(fd);
    int held = outside_lock(name, F_WRLCK, GetParam().first, GetParam().second);
    ASSERT_GE(held, 0);
    probe_locking();
    EXPECT_TRUE(locking_works);
    EXPECT_TRUE(std::filesystem::exists(name));
    EXPECT_EQ(capture_output(&c), "");
    close(held);
}

// The whole file, or only its second byte.
INSTANTIATE_TEST_SUITE_P(Table, ProbeAgainstAHeldLock,
                         ::testing::Values(std::pair<off_t, off_t>{0, 0},
                                           std::pair<off_t, off_t>{1, 1}));

// The file opens but its two bytes cannot be written (no room), on every
// attempt: that proves nothing about locks, so they are not turned off.
TEST_F(ProbeLocking, AFileThatStaysEmptyLeavesTheLocksOn) {
    locking_works = true;
    std::string name = scratch_name();
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit none = saved;
    none.rlim_cur = 0;
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
    probe_locking();
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old_handler);
    EXPECT_TRUE(locking_works);
    EXPECT_FALSE(std::filesystem::exists(name));
    EXPECT_EQ(scratch_files(), 0);
}

// The first name cannot be created (as an open with O_CREAT fails now and
// then with EEXIST or ESTALE on a network file system): the probe tries
// again under another name and finds the locks working.
TEST_F(ProbeLocking, AFileThatCannotBeCreatedIsTriedAgain) {
    locking_works = false;
    std::string name = scratch_name();
    std::filesystem::create_directory(name);
    probe_locking();
    EXPECT_TRUE(locking_works);
    EXPECT_TRUE(std::filesystem::is_directory(name)) << "not the probe's to remove";
    EXPECT_EQ(scratch_files(), 1) << "only the directory is left";
    EXPECT_EQ(capture_output(&c), "");
}

// Every lock fails as on a file system without byte-range locks: the probe
// finds the locks missing, and the scratch file is written and removed all
// the same.
TEST_F(ProbeLocking, AFileSystemWithoutLocksTurnsThemOff) {
    for (int err : {ENOLCK, EOPNOTSUPP, EINVAL}) {
        SCOPED_TRACE(std::strerror(err));
        pf_fault every_lock;
        every_lock.calls = pf_call_bit(PF_CALL_LOCK);
        every_lock.times = 0;
        every_lock.err = err;
        pf_set_fault(every_lock);
        locking_works = true;
        probe_locking();
        uint64_t struck = pf_fault_struck();
        pf_clear_fault();
        EXPECT_GT(struck, 0u);
        EXPECT_FALSE(locking_works);
        EXPECT_EQ(scratch_files(), 0);
        EXPECT_EQ(capture_output(&c), "");
    }
}

// The start-up removes what doors that died left between making and
// removing a scratch file, in the game directory and in MSGS, and keeps
// what a door may still be using.
TEST_F(ProbeLocking, LeftOverScratchFilesOfDeadDoorsGo) {
    namespace fs = std::filesystem;
    fs::create_directory("MSGS");
    auto make = [](const std::string& name, int minutes_old) {
        std::FILE* f = std::fopen(name.c_str(), "w");
        ASSERT_NE(f, nullptr) << name;
        std::fclose(f);
        fs::last_write_time(name, fs::last_write_time(name) - std::chrono::minutes(minutes_old));
    };
    make("FIL00007.TST", 11);
    make("FIL00008.TST", 0);
    make("GWUSERS.GAM.4242-3.new", 30);
    make("MSGS/N002.MSG.4242-9.new", 11);
    make("MSGS/N003.MSG.4242-9.new", 1);
    make("MSGS/N002.MSG", 60);
    probe_locking();
    EXPECT_TRUE(locking_works);
    EXPECT_FALSE(fs::exists("FIL00007.TST"));
    EXPECT_TRUE(fs::exists("FIL00008.TST")) << "another door may be testing with it";
    EXPECT_FALSE(fs::exists("GWUSERS.GAM.4242-3.new"));
    EXPECT_FALSE(fs::exists("MSGS/N002.MSG.4242-9.new"));
    EXPECT_TRUE(fs::exists("MSGS/N003.MSG.4242-9.new"));
    EXPECT_TRUE(fs::exists("MSGS/N002.MSG"));
}

// Doors look for left-overs every ten minutes, by the marker's time, and at
// once after a door could not remove a scratch file of its own.
TEST_F(ProbeLocking, LeftOversWaitForTheSweepsTimeUnlessADoorLeftItsOwn) {
    namespace fs = std::filesystem;
    fs::create_directory("MSGS");
    gw_session.data_dir = "";
    auto make_old = [](const std::string& name) {
        std::FILE* f = std::fopen(name.c_str(), "w");
        ASSERT_NE(f, nullptr) << name;
        std::fclose(f);
        fs::last_write_time(name, fs::last_write_time(name) - std::chrono::minutes(30));
    };
    auto age_marker = [] {
        fs::last_write_time("GWSWEEP.DAT",
                            fs::last_write_time("GWSWEEP.DAT") - std::chrono::minutes(11));
    };
    probe_locking();
    ASSERT_TRUE(fs::exists("GWSWEEP.DAT"));
    make_old("GWUSERS.GAM.4242-3.new");
    probe_locking();
    EXPECT_TRUE(fs::exists("GWUSERS.GAM.4242-3.new")) << "swept less than ten minutes ago";
    age_marker();
    probe_locking();
    EXPECT_FALSE(fs::exists("GWUSERS.GAM.4242-3.new"));

    make_old("GWUSERS.GAM.4242-4.new");
    pf_fault scratch_stays;
    scratch_stays.calls = pf_call_bit(PF_CALL_UNLINK);
    scratch_stays.err = EIO;
    pf_set_fault(scratch_stays);
    int fd = pf_open("NEW.GAM", PF_RDWR | PF_CREATE);
    pf_clear_fault();
    ASSERT_GE(fd, 0);
    pf_close(fd);
    probe_locking();
    EXPECT_FALSE(fs::exists("GWUSERS.GAM.4242-4.new")) << "a door left its own: sweep at once";
    EXPECT_TRUE(fs::exists("NEW.GAM"));
}

// Without working locks a door may still run alone, but beside other nodes
// it would corrupt the shared files: it says so and does not play.
TEST_F(ProbeLocking, WithoutLocksOnlyASingleNodeBbsPlays) {
    struct row {
        bool locks;
        int nodes;
        bool refused;
    };
    const row rows[] = {
        {true, 1, false}, {true, 4, false}, {false, 1, false}, {false, 2, true}, {false, 64, true}};
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "locks " << r.locks << ", nodes " << r.nodes);
        locking_works = r.locks;
        gw_session.node_count = uint8_t(r.nodes);
        EXPECT_EQ(refuse_play_without_locks(), r.refused);
        std::string said = capture_output(&c);
        EXPECT_EQ(said.find("file locking does not work") != std::string::npos, r.refused) << said;
    }
    locking_works = true;
}

// Doors started in the same second draw differently: each of several
// processes started together seeds the generator as the door does and
// reports its first draws.
TEST(DoorSeed, DoorsStartedTogetherDrawDifferently) {
    constexpr int kDoors = 6;
    std::vector<other_node> doors;
    for (int i = 0; i < kDoors; ++i) {
        doors.push_back(start_other_node([] {
            rng_seed(door_seed());
            for (int n = 0; n < 4; ++n) node_report(rng_next());
        }));
        ASSERT_GE(doors.back().pid, 0);
    }
    std::set<std::vector<int>> seen;
    for (other_node& door : doors) {
        std::vector<int> draws(4);
        for (int& d : draws) EXPECT_TRUE(node_next_report(door, &d));
        finish_other_node(&door);
        seen.insert(draws);
    }
    EXPECT_EQ(seen.size(), size_t(kDoors));
}

} // namespace
