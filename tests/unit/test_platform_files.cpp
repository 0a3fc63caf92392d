// Files and locks: DOS paths on a case-sensitive file system, open modes,
// handle-owned locks within one process and across processes, transfers
// refused over another handle's locked range, and the zero-length lock.
#include "platform/file_calls.h"
#include "platform/files.h"
#include "platform/process.h"

#include "console_capture.h"
#include "file_bytes.h"
#include "other_node.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The next count calls of the kind fail with err.
void fail_calls(pf_call_kind kind, int err, uint64_t count) {
    pf_fault f;
    f.calls = pf_call_bit(kind);
    f.times = count;
    f.err = err;
    pf_set_fault(f);
}

struct files_dir : ::testing::Test {
    std::string dir;
    void SetUp() override { dir = make_temp_dir(); }
    void TearDown() override {
        pf_clear_fault();
        remove_tree(dir);
    }

    std::string at(const std::string& rel) const { return dir + "/" + rel; }
    void make_file(const std::string& rel, const std::string& content) {
        write_bytes(at(rel), content);
    }
    // A missing file reads apart from an empty one.
    std::string content_of(const std::string& rel) {
        if (access(at(rel).c_str(), F_OK) != 0) return "<missing>";
        return read_bytes(at(rel));
    }
    // The names in the directory (or its subdirectory rel), sorted, without
    // "." and "..".
    std::vector<std::string> names(const std::string& rel = "") const {
        std::vector<std::string> out;
        DIR* d = opendir(rel.empty() ? dir.c_str() : at(rel).c_str());
        if (!d) return out;
        while (struct dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                out.push_back(e->d_name);
        closedir(d);
        std::sort(out.begin(), out.end());
        return out;
    }
    int open_rw(const std::string& rel) {
        int fd = pf_open(at(rel).c_str(), PF_RDWR);
        EXPECT_GE(fd, 0) << rel;
        return fd;
    }
};

TEST_F(files_dir, dos_paths_find_lower_case_host_files) {
    ASSERT_EQ(mkdir(at("user").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(at("Msgs").c_str(), 0755), 0);
    make_file("node.dab", "n");
    make_file("user/name.dat", "u");
    make_file("Msgs/n001.msg", "m");
    make_file("GWICK.CFG", "c");
    struct {
        std::string given, want;
    } cases[] = {
        {dir + "\\NODE.DAB", at("node.dab")},
        {dir + "/node.dab", at("node.dab")},
        {dir + "\\USER\\NAME.DAT", at("user/name.dat")},
        {dir + "\\msgs\\N001.MSG", at("Msgs/n001.msg")},
        {dir + "\\gwick.cfg", at("GWICK.CFG")},
        {dir + "\\USER\\", at("user/")},
        {dir + "\\USER\\NEW.DAT", at("user/NEW.DAT")},
        {dir + "\\NODIR\\NODE.DAB", at("NODIR/NODE.DAB")},
        {dir + "\\.\\Node.Dab", at("./node.dab")},
    };
    for (const auto& c : cases) EXPECT_EQ(pf_system_path(c.given.c_str()), c.want) << c.given;
}

// An open finds the host's file whatever its case, and a creating open
// opens that file rather than making another beside it.
TEST_F(files_dir, opens_find_the_file_in_another_case) {
    ASSERT_EQ(mkdir(at("ctrl").c_str(), 0755), 0);
    make_file("ctrl/node.dab", "n");
    for (int mode : {PF_READ, PF_RDWR, PF_RDWR | PF_CREATE}) {
        int fd = pf_open((dir + "\\CTRL\\NODE.DAB").c_str(), mode);
        ASSERT_GE(fd, 0) << mode;
        char c = 0;
        EXPECT_EQ(pf_read(fd, &c, 1), 1) << mode;
        EXPECT_EQ(c, 'n') << mode;
        pf_close(fd);
    }
    EXPECT_EQ(names("ctrl"), std::vector<std::string>{"node.dab"});
    EXPECT_TRUE(pf_exists((dir + "\\Ctrl\\Node.Dab").c_str()));
}

TEST_F(files_dir, relative_dos_paths_resolve_in_current_directory) {
    make_file("gwusers.gam", "x");
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    EXPECT_EQ(pf_system_path("GWUSERS.GAM"), "gwusers.gam");
    EXPECT_EQ(pf_system_path("GWNEW.GAM"), "GWNEW.GAM");
    EXPECT_TRUE(pf_exists("GWUSERS.GAM"));
    ASSERT_EQ(chdir(saved), 0);
}

TEST_F(files_dir, exact_spelling_wins_over_another_case) {
    make_file("node.dab", "lower");
    make_file("NODE.DAB", "upper");
    EXPECT_EQ(pf_system_path((dir + "\\NODE.DAB").c_str()), at("NODE.DAB"));
    EXPECT_EQ(pf_system_path((dir + "\\node.dab").c_str()), at("node.dab"));
    pf_hold_listings(true); // the same from one read of the directory
    EXPECT_EQ(pf_system_path((dir + "\\NODE.DAB").c_str()), at("NODE.DAB"));
    EXPECT_EQ(pf_system_path((dir + "\\node.dab").c_str()), at("node.dab"));
    pf_hold_listings(false);
}

TEST_F(files_dir, new_file_is_created_with_the_given_spelling) {
    ASSERT_EQ(mkdir(at("msgs").c_str(), 0755), 0);
    int fd = pf_open((dir + "\\MSGS\\N002.MSG").c_str(), PF_RDWR | PF_CREATE);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pf_write(fd, "hi", 2), 2);
    pf_close(fd);
    EXPECT_EQ(content_of("msgs/N002.MSG"), "hi");
}

TEST_F(files_dir, exists_is_true_only_for_regular_files) {
    make_file("a.txt", "");
    ASSERT_EQ(mkdir(at("sub").c_str(), 0755), 0);
    EXPECT_TRUE(pf_exists(at("A.TXT").c_str()));
    EXPECT_FALSE(pf_exists(at("sub").c_str()));
    EXPECT_FALSE(pf_exists(at("b.txt").c_str()));
}

TEST_F(files_dir, open_modes) {
    EXPECT_EQ(pf_open(at("missing").c_str(), PF_RDWR), PF_FAILED);
    EXPECT_EQ(pf_open(at("missing").c_str(), PF_READ), PF_FAILED);

    mode_t old = umask(022);
    int fd = pf_open(at("made").c_str(), PF_RDWR | PF_CREATE);
    umask(old);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    pf_close(fd);

    make_file("t", "0123456789");
    fd = pf_open(at("t").c_str(), PF_RDWR | PF_CREATE | PF_TRUNC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pf_length(fd), 0);
    pf_close(fd);

    make_file("ap", "abc");
    fd = pf_open(at("ap").c_str(), PF_RDWR | PF_CREATE | PF_APPEND);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pf_seek(fd, 0, 0), 0);
    EXPECT_EQ(pf_write(fd, "de", 2), 2);
    pf_close(fd);
    EXPECT_EQ(content_of("ap"), "abcde");

    fd = pf_open(at("ap").c_str(), PF_READ);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pf_write(fd, "x", 1), PF_FAILED);
    char buf[8] = {};
    EXPECT_EQ(pf_read(fd, buf, 8), 5);
    EXPECT_EQ(pf_read(fd, buf, 8), 0);
    pf_close(fd);
}

TEST_F(files_dir, seek_length_truncate_rename_unlink) {
    make_file("f", "0123456789");
    int fd = open_rw("f");
    EXPECT_EQ(pf_length(fd), 10);
    EXPECT_EQ(pf_seek(fd, 4, 0), 4);
    EXPECT_EQ(pf_seek(fd, 2, 1), 6);
    EXPECT_EQ(pf_seek(fd, -1, 2), 9);
    EXPECT_EQ(pf_seek(fd, 0, 7), PF_FAILED);
    EXPECT_EQ(pf_truncate(fd, 3), PF_OK);
    EXPECT_EQ(pf_length(fd), 3);
    pf_close(fd);
    EXPECT_EQ(pf_length(fd), PF_FAILED) << "closed handle";

    make_file("old.scr", "o");
    EXPECT_EQ(pf_rename(at("OLD.SCR").c_str(), at("NEW.SCR").c_str()), PF_OK);
    EXPECT_EQ(content_of("NEW.SCR"), "o");
    EXPECT_EQ(pf_unlink(at("new.scr").c_str()), PF_OK);
    EXPECT_FALSE(pf_exists(at("NEW.SCR").c_str()));
    EXPECT_EQ(pf_unlink(at("new.scr").c_str()), PF_FAILED);
}

TEST_F(files_dir, locks_conflict_between_handles_of_one_process) {
    make_file("g", std::string(100, 'g'));
    int a = open_rw("g");
    int b = open_rw("g");
    EXPECT_EQ(pf_lock(a, 0, 50), PF_OK);
    EXPECT_EQ(pf_lock(b, 0, 50), PF_REFUSED);
    EXPECT_EQ(pf_lock(b, 49, 2), PF_REFUSED);
    EXPECT_EQ(pf_lock(b, 50, 50), PF_OK) << "ranges that do not overlap";
    EXPECT_EQ(pf_unlock(b, 50, 50), PF_OK);
    EXPECT_EQ(pf_unlock(a, 0, 50), PF_OK);
    EXPECT_EQ(pf_lock(b, 0, 50), PF_OK);
    pf_close(a);
    pf_close(b);
}

TEST_F(files_dir, closing_another_handle_keeps_the_lock) {
    make_file("g", std::string(10, 'g'));
    int holder = open_rw("g");
    ASSERT_EQ(pf_lock(holder, 0, 10), PF_OK);
    int passer_by = open_rw("g");
    pf_close(passer_by);
    int other = open_rw("g");
    EXPECT_EQ(pf_lock(other, 0, 10), PF_REFUSED);
    pf_close(holder);
    EXPECT_EQ(pf_lock(other, 0, 10), PF_OK) << "closing the holder drops its lock";
    pf_close(other);
}

TEST_F(files_dir, locks_conflict_between_processes) {
    make_file("g", std::string(10, 'g'));
    std::string path = at("g");
    other_node holder = start_other_node([path] {
        int fd = pf_open(path.c_str(), PF_RDWR);
        node_report(fd >= 0 && pf_lock(fd, 0, 10) == PF_OK);
        node_await_go();
    });
    int locked = 0;
    ASSERT_TRUE(node_next_report(holder, &locked));
    ASSERT_EQ(locked, 1);
    int fd = open_rw("g");
    EXPECT_EQ(pf_lock(fd, 0, 10), PF_REFUSED);
    char buf[10];
    EXPECT_EQ(pf_read(fd, buf, 10), PF_REFUSED) << "a reader waits for the other node";
    ASSERT_TRUE(node_go(holder));
    finish_other_node(&holder);
    EXPECT_EQ(pf_lock(fd, 0, 10), PF_OK) << "the lock ended with the other process";
    pf_close(fd);
}

TEST_F(files_dir, transfers_refused_over_another_handles_lock) {
    make_file("r", "0123456789ABCDEFGHIJ");
    int holder = open_rw("r");
    int reader = open_rw("r");
    ASSERT_EQ(pf_lock(holder, 0, 10), PF_OK);
    char buf[32] = {};

    EXPECT_EQ(pf_read(reader, buf, 4), PF_REFUSED);
    EXPECT_EQ(pf_seek(reader, 0, 1), 0) << "nothing was transferred";
    EXPECT_EQ(pf_seek(reader, 8, 0), 8);
    EXPECT_EQ(pf_read(reader, buf, 4), PF_REFUSED) << "partly overlapping";
    EXPECT_EQ(pf_write(reader, "xx", 2), PF_REFUSED);
    EXPECT_EQ(pf_seek(reader, 10, 0), 10);
    EXPECT_EQ(pf_read(reader, buf, 4), 4) << "outside the locked range";
    EXPECT_EQ(std::string(buf, 4), "ABCD");

    EXPECT_EQ(pf_read(holder, buf, 10), 10) << "the holder reads freely";
    EXPECT_EQ(pf_seek(holder, 0, 0), 0);
    EXPECT_EQ(pf_write(holder, "ab", 2), 2);
    EXPECT_EQ(pf_lock(reader, 0, 10), PF_REFUSED) << "the holder's transfers kept its lock";

    pf_close(holder);
    pf_close(reader);
    EXPECT_EQ(content_of("r"), "ab23456789ABCDEFGHIJ");
}

TEST_F(files_dir, a_handle_locking_part_of_a_file_is_refused_elsewhere_and_keeps_its_lock) {
    make_file("p", "0123456789ABCDEFGHIJ");
    int mine = open_rw("p");
    int theirs = open_rw("p");
    ASSERT_EQ(pf_lock(mine, 0, 6), PF_OK);     // a header of its own
    ASSERT_EQ(pf_lock(theirs, 10, 10), PF_OK); // another node's record
    char buf[32] = {};
    struct transfer {
        const char* what;
        int64_t at;
        bool write;
        long count;
        long expected;
    };
    const transfer cases[] = {
        {"read inside its own lock", 0, false, 6, 6},
        {"read past its own lock, into the other lock", 4, false, 8, PF_REFUSED},
        {"read wholly inside the other lock", 12, false, 4, PF_REFUSED},
        {"write from its own lock into the other lock", 2, true, 10, PF_REFUSED},
        {"write between the two locks", 6, true, 4, 4},
        {"write over its own lock and the free bytes", 0, true, 10, 10},
    };
    for (const transfer& t : cases) {
        SCOPED_TRACE(t.what);
        ASSERT_EQ(pf_seek(mine, t.at, 0), t.at);
        long got = t.write ? pf_write(mine, "abcdefghij", t.count) : pf_read(mine, buf, t.count);
        EXPECT_EQ(got, t.expected);
        EXPECT_EQ(pf_lock(theirs, 0, 6), PF_REFUSED) << "its own lock was lost";
    }
    EXPECT_EQ(content_of("p"), "abcdefghijABCDEFGHIJ");
    pf_close(mine);
    pf_close(theirs);
}

// What a network file system answers an open while another machine creates,
// replaces or deletes the same name: a fresh look-up a moment later finds
// the file (or makes it), so a few such failures in a row are no failure.
struct transient_open_case {
    const char* what;
    int err;
    int failures;
    int mode;
    bool opens;
};

TEST_F(files_dir, opens_failing_while_another_machine_changes_the_name) {
    const transient_open_case cases[] = {
        {"stale handle on a create", ESTALE, 1, PF_RDWR | PF_CREATE | PF_TRUNC, true},
        {"stale handle on an open", ESTALE, 3, PF_RDWR, true},
        {"created elsewhere meanwhile", EEXIST, 2, PF_RDWR | PF_CREATE, true},
        {"stale for good", ESTALE, 1000, PF_RDWR | PF_CREATE, false},
        {"a missing file is not retried", ENOENT, 1, PF_RDWR, false},
    };
    make_file("n", "n");
    for (const transient_open_case& c : cases) {
        fail_calls(PF_CALL_OPEN, c.err, uint64_t(c.failures));
        int fd = pf_open(at("n").c_str(), c.mode);
        pf_clear_fault();
        EXPECT_EQ(fd >= 0, c.opens) << c.what;
        if (fd >= 0) {
            pf_close(fd);
        } else {
            EXPECT_EQ(fd, PF_FAILED) << c.what;
        }
    }
}

// A creating open makes the missing file under its own name and leaves
// nothing else behind, on a file system with hard links and on one without.
TEST_F(files_dir, a_creating_open_makes_the_file_and_leaves_nothing_else) {
    struct {
        const char* name;
        int link_error; // 0: links work
    } cases[] = {{"linked", 0}, {"no-links", EPERM}, {"links-unsupported", EOPNOTSUPP}};
    std::vector<std::string> made;
    for (const auto& c : cases) {
        if (c.link_error) fail_calls(PF_CALL_LINK, c.link_error, 1);
        int fd = pf_open(at(c.name).c_str(), PF_RDWR | PF_CREATE);
        pf_clear_fault();
        ASSERT_GE(fd, 0) << c.name;
        EXPECT_EQ(pf_length(fd), 0) << c.name;
        EXPECT_EQ(pf_write(fd, c.name, 2), 2) << c.name;
        pf_close(fd);
        EXPECT_EQ(content_of(c.name), std::string(c.name, 2));
        made.push_back(c.name);
        std::sort(made.begin(), made.end());
        EXPECT_EQ(names(), made) << c.name;
    }
    EXPECT_EQ(pf_open(at("nodir/x").c_str(), PF_RDWR | PF_CREATE), PF_FAILED);
    EXPECT_EQ(names(), made) << "nothing is made where the directory is missing";
}

// A name missing as spelled costs one read of its directory, not a look at
// every directory above it; while listings are held, every look-up in a
// directory is answered from one read of it, names this process makes
// among them.
TEST_F(files_dir, missing_names_cost_one_read_of_their_directory) {
    ASSERT_EQ(mkdir(at("node").c_str(), 0777), 0);
    make_file("node/XTRN.DAT", "x");
    make_file("node/intrsbbs.dat", "1");
    pf_reset_call_counts();
    EXPECT_FALSE(pf_exists(at("node/DOOR32.SYS").c_str()));
    EXPECT_EQ(pf_call_count(PF_CALL_OPENDIR), 1u);
    EXPECT_EQ(pf_call_count(PF_CALL_STAT), 1u) << "no second look at a name the read did not find";

    pf_hold_listings(true);
    pf_reset_call_counts();
    EXPECT_TRUE(pf_exists(at("node/XTRN.DAT").c_str()));
    EXPECT_TRUE(pf_exists(at("node/INTRSBBS.DAT").c_str()));
    EXPECT_FALSE(pf_exists(at("node/DOOR32.SYS").c_str()));
    EXPECT_EQ(pf_system_path(at("node/INTRSBBS.DAT").c_str()), at("node/intrsbbs.dat"));
    EXPECT_TRUE(pf_create_whole(at("node/N002.MSG").c_str(), "hi", 2));
    EXPECT_TRUE(pf_exists(at("node/N002.MSG").c_str())) << "the listing knows what was made";
    EXPECT_EQ(pf_call_count(PF_CALL_OPENDIR), 1u);
    EXPECT_EQ(pf_call_count(PF_CALL_STAT), 0u);
    EXPECT_EQ(pf_unlink(at("node/XTRN.DAT").c_str()), PF_OK);
    EXPECT_FALSE(pf_exists(at("node/XTRN.DAT").c_str())) << "a removal is not answered from before";
    pf_hold_listings(false);
    make_file("node/door32.sys", "");
    EXPECT_TRUE(pf_exists(at("node/DOOR32.SYS").c_str())) << "nothing is held past the step";
}

// A file made whole: its bytes or nothing, under the name as spelled, no
// scratch file left; a file of that name in any case is left as it was.
TEST_F(files_dir, a_file_made_whole_appears_with_its_bytes_or_not_at_all) {
    EXPECT_TRUE(pf_create_whole(at("N002.MSG").c_str(), "first\r\n", 7));
    EXPECT_EQ(content_of("N002.MSG"), "first\r\n");
    make_file("n003.msg", "kept");
    EXPECT_FALSE(pf_create_whole(at("N003.MSG").c_str(), "new", 3));
    EXPECT_FALSE(pf_create_whole(at("N002.MSG").c_str(), "new", 3));
    EXPECT_EQ(content_of("n003.msg"), "kept");
    EXPECT_EQ(content_of("N002.MSG"), "first\r\n");
    fail_calls(PF_CALL_WRITE, ENOSPC, 1);
    EXPECT_FALSE(pf_create_whole(at("N004.MSG").c_str(), "full", 4));
    pf_clear_fault();
    EXPECT_FALSE(pf_create_whole(at("nodir/N005.MSG").c_str(), "x", 1));
    EXPECT_EQ(names(), (std::vector<std::string>{"N002.MSG", "n003.msg"}));
}

TEST_F(files_dir, a_new_file_is_never_an_old_one) {
    make_file("FIL00001.TST", "other");
    EXPECT_EQ(pf_open_new(at("FIL00001.TST").c_str()), PF_FAILED);
    EXPECT_EQ(content_of("FIL00001.TST"), "other");
    int fd = pf_open_new(at("FIL00002.TST").c_str());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pf_lock(fd, 0, 2), PF_OK);
    EXPECT_EQ(pf_write(fd, "GW", 2), 2);
    pf_close(fd);
    EXPECT_EQ(content_of("FIL00002.TST"), "GW");
}

// The length asked for right after the open is the open's own look at the
// file; after any other file call it is looked at again.
TEST_F(files_dir, a_length_right_after_the_open_costs_no_call) {
    make_file("GWICK.CFG", "12345");
    int fd = pf_open(at("GWICK.CFG").c_str(), PF_READ);
    ASSERT_GE(fd, 0);
    pf_reset_call_counts();
    EXPECT_EQ(pf_length(fd), 5);
    EXPECT_EQ(pf_call_count(PF_CALL_FSTAT), 0u);
    EXPECT_EQ(pf_length(fd), 5);
    EXPECT_EQ(pf_call_count(PF_CALL_FSTAT), 1u) << "used once";
    pf_close(fd);

    fd = pf_open(at("GWICK.CFG").c_str(), PF_READ);
    int writer = open_rw("GWICK.CFG");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pf_write_at(writer, 5, "678", 3), 3);
    EXPECT_EQ(pf_length(fd), 8) << "a write came between";
    pf_identity id;
    ASSERT_TRUE(pf_handle_identity(fd, &id));
    EXPECT_EQ(id.length, 8);
    pf_close(writer);
    pf_close(fd);
}

// Doors that find the file missing at the same moment all create it: each
// must end up with the one file, none replacing or cutting what another
// wrote.
TEST_F(files_dir, processes_creating_one_file_at_once_share_it) {
    constexpr int CREATORS = 8;
    std::string path = at("SHARED.GAM");
    std::vector<other_node> creators;
    for (int i = 0; i < CREATORS; ++i) {
        creators.push_back(start_other_node([path, i] {
            node_await_go();
            int fd = pf_open(path.c_str(), PF_RDWR | PF_CREATE);
            char mine = char('A' + i);
            if (fd < 0 || pf_write_at(fd, i, &mine, 1) != 1) _exit(1);
        }));
    }
    for (const other_node& c : creators) ASSERT_TRUE(node_go(c)); // every creator starts now
    for (other_node& c : creators) EXPECT_TRUE(finish_other_node(&c));
    EXPECT_EQ(content_of("SHARED.GAM"), "ABCDEFGH");
    EXPECT_EQ(names(), std::vector<std::string>{"SHARED.GAM"});
}

TEST_F(files_dir, a_directory_is_no_file_to_open) {
    ASSERT_EQ(mkdir(at("MSGS").c_str(), 0755), 0);
    EXPECT_EQ(pf_open(at("MSGS").c_str(), PF_READ), PF_FAILED);
    EXPECT_EQ(pf_open(at("msgs").c_str(), PF_RDWR), PF_FAILED);
}

TEST_F(files_dir, a_new_opening_of_a_reused_number_is_told_apart) {
    make_file("n", "n");
    int first = open_rw("n");
    unsigned long serial = pf_open_serial(first);
    EXPECT_NE(serial, 0u);
    pf_close(first);
    EXPECT_EQ(pf_open_serial(first), serial) << "kept after the close";
    int second = open_rw("n");
    ASSERT_EQ(second, first) << "the lowest free number is given again";
    EXPECT_NE(pf_open_serial(second), serial);
    pf_close(second);
}

TEST_F(files_dir, append_write_refused_at_a_locked_end) {
    make_file("a", "abc");
    int holder = open_rw("a");
    ASSERT_EQ(pf_lock(holder, 0, 100), PF_OK);
    int app = pf_open(at("a").c_str(), PF_RDWR | PF_APPEND);
    ASSERT_GE(app, 0);
    EXPECT_EQ(pf_write(app, "d", 1), PF_REFUSED);
    ASSERT_EQ(pf_unlock(holder, 0, 100), PF_OK);
    EXPECT_EQ(pf_write(app, "d", 1), 1);
    pf_close(holder);
    pf_close(app);
    EXPECT_EQ(content_of("a"), "abcd");
}

TEST_F(files_dir, truncating_open_refused_while_another_handle_holds_a_lock) {
    make_file("s", "precious");
    int holder = open_rw("s");
    ASSERT_EQ(pf_lock(holder, 0, 8), PF_OK);
    EXPECT_EQ(pf_open(at("s").c_str(), PF_RDWR | PF_CREATE | PF_TRUNC), PF_REFUSED);
    EXPECT_EQ(content_of("s"), "precious");
    pf_unlock(holder, 0, 8);
    int fd = pf_open(at("s").c_str(), PF_RDWR | PF_CREATE | PF_TRUNC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(content_of("s"), "");
    pf_close(fd);
    pf_close(holder);
}

TEST_F(files_dir, zero_length_lock_locks_nothing) {
    make_file("z", "0123456789");
    int a = open_rw("z");
    int b = open_rw("z");
    EXPECT_EQ(pf_lock(a, 0, 0), PF_OK);
    EXPECT_EQ(pf_lock(a, 5, 0), PF_OK);
    EXPECT_EQ(pf_lock(b, 0, 1000), PF_OK) << "no lock to the end of the file was taken";
    EXPECT_EQ(pf_unlock(b, 0, 1000), PF_OK);
    EXPECT_EQ(pf_unlock(a, 0, 0), PF_OK);
    char buf[4];
    EXPECT_EQ(pf_read(b, buf, 4), 4);
    pf_close(a);
    pf_close(b);
}

TEST_F(files_dir, lock_tracking_serves_high_handle_numbers) {
    make_file("h", std::string(20, 'h'));
    int first = pf_open(at("h").c_str(), PF_RDWR);
    ASSERT_GE(first, 0);
    int high = fcntl(first, F_DUPFD_CLOEXEC, 300);
    ASSERT_GE(high, 300);
    close(first);
    int other = open_rw("h");
    ASSERT_EQ(pf_lock(high, 0, 20), PF_OK);
    char buf[20];
    EXPECT_EQ(pf_read(high, buf, 20), 20);
    EXPECT_EQ(pf_lock(other, 0, 20), PF_REFUSED) << "reading through the holder lost the lock";
    pf_close(high);
    pf_close(other);
}

TEST_F(files_dir, read_only_handle_can_lock) {
    make_file("ro", std::string(10, 'r'));
    int ro = pf_open(at("ro").c_str(), PF_READ);
    int rw = open_rw("ro");
    ASSERT_GE(ro, 0);
    EXPECT_EQ(pf_lock(ro, 0, 10), PF_OK);
    EXPECT_EQ(pf_write(rw, "w", 1), PF_REFUSED) << "writers stay out";
    EXPECT_EQ(pf_unlock(ro, 0, 10), PF_OK);
    pf_close(ro);
    pf_close(rw);
}

// The table counts every call by its kind, and a fault strikes exactly the
// calls it was armed for: the counted kinds only, from the first it names,
// as many in a row as it was given, each failing with its errno and making
// no change.
TEST_F(files_dir, a_fault_strikes_the_calls_it_names_and_no_others) {
    struct row {
        const char* what;
        uint64_t first, times;
        std::string file_after; // what five one-byte writes leave
        uint64_t struck;
    } rows[] = {
        {"the first write", 1, 1, "bcde", 1},      {"the third write", 3, 1, "abde", 1},
        {"the second and third", 2, 2, "ade", 2},  {"every write from the fourth", 4, 0, "abc", 2},
        {"past the last write", 6, 1, "abcde", 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        make_file("w", "");
        int fd = open_rw("w");
        pf_fault f;
        f.calls = pf_call_bit(PF_CALL_WRITE) | pf_call_bit(PF_CALL_PWRITE);
        f.first = r.first;
        f.times = r.times;
        f.err = ENOSPC;
        pf_set_fault(f);
        pf_reset_call_counts();
        std::string failures;
        for (char ch : std::string("abcde")) {
            char len[2] = {ch, 0};
            // A read between the writes is not counted by a fault on writes.
            char unused;
            EXPECT_EQ(pf_read_at(fd, 0, &unused, 1) >= 0, true);
            if (pf_write(fd, len, 1) == PF_FAILED) {
                failures += ch;
                EXPECT_STREQ(pf_error_text(), std::strerror(ENOSPC));
            }
        }
        EXPECT_EQ(pf_fault_struck(), r.struck);
        EXPECT_EQ(pf_fault_counted(), 5u);
        EXPECT_EQ(pf_call_count(PF_CALL_WRITE), 5u);
        EXPECT_EQ(pf_call_count(PF_CALL_PREAD), 5u);
        EXPECT_EQ(pf_call_count_of(PF_CHANGING_CALLS), 5u);
        EXPECT_EQ(failures.size(), r.struck);
        pf_clear_fault();
        pf_close(fd);
        EXPECT_EQ(content_of("w"), r.file_after);
    }
}

// Each changing call the door makes on names and lengths goes through the
// table: a fault on it leaves the file system as it was.
TEST_F(files_dir, faults_on_names_and_lengths_change_nothing) {
    make_file("a", "0123");
    int fd = open_rw("a");
    fail_calls(PF_CALL_FTRUNCATE, EIO, 1);
    EXPECT_EQ(pf_truncate(fd, 1), PF_FAILED);
    fail_calls(PF_CALL_RENAME, EIO, 1);
    EXPECT_EQ(pf_rename(at("a").c_str(), at("b").c_str()), PF_FAILED);
    fail_calls(PF_CALL_UNLINK, EIO, 1);
    EXPECT_EQ(pf_unlink(at("a").c_str()), PF_FAILED);
    fail_calls(PF_CALL_LOCK, EIO, 1);
    EXPECT_EQ(pf_lock(fd, 0, 4), PF_FAILED);
    fail_calls(PF_CALL_OPEN, EMFILE, 1);
    EXPECT_EQ(pf_open(at("a").c_str(), PF_READ), PF_FAILED);
    pf_clear_fault();
    pf_close(fd);
    EXPECT_EQ(names(), std::vector<std::string>{"a"});
    EXPECT_EQ(content_of("a"), "0123");
}

// A disk that fills in the middle of a write: what needs new room is cut to
// half and the rest finds no room, so the door's write reports the part it
// wrote; what lies over bytes the file has goes down whole.
TEST_F(files_dir, a_full_disk_cuts_only_what_needs_new_room) {
    struct row {
        const char* what;
        int64_t at;
        std::string data;
        long written;
        std::string file_after;
    } rows[] = {
        {"past the end", 4, "efghij", 3, "abcdefg"},
        {"over the end", 2, "CDefgh", 4, "abCDef"},
        {"inside the file", 0, "AB", 2, "ABcd"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        make_file("s", "");
        int fd = open_rw("s");
        pf_fault f;
        f.calls = PF_CHANGING_CALLS;
        f.first = 2;
        f.action = PF_FAULT_SHORT;
        pf_set_fault(f);
        EXPECT_EQ(pf_write(fd, "abcd", 4), 4);
        EXPECT_EQ(pf_write_at(fd, r.at, r.data.data(), long(r.data.size())), r.written);
        EXPECT_EQ(pf_fault_struck(), 1u);
        pf_clear_fault();
        pf_close(fd);
        EXPECT_EQ(content_of("s"), r.file_after);
    }
}

// A killing fault ends the process at the chosen call, before it is made:
// what the calls before it wrote is there, nothing of it or after it.
TEST_F(files_dir, a_killing_fault_stops_the_process_before_its_call) {
    make_file("k", "");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int fd = pf_open(at("k").c_str(), PF_RDWR);
        pf_fault f;
        f.calls = PF_CHANGING_CALLS;
        f.first = 3;
        f.action = PF_FAULT_KILL;
        pf_set_fault(f);
        for (char ch : std::string("abcde")) pf_write(fd, &ch, 1);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_EQ(content_of("k"), "ab");
}

// A file system without byte-range locks: every lock call fails with the
// errno such a system gives. The lock itself fails and says why, but opens,
// truncations, reads and writes, which take a range lock only to keep out of
// other handles' locks, go on without it.
TEST_F(files_dir, without_byte_range_locks_transfers_go_on_unguarded) {
    for (int err : {ENOLCK, EOPNOTSUPP, EINVAL}) {
        SCOPED_TRACE(std::strerror(err));
        make_file("n", "old text");
        fail_calls(PF_CALL_LOCK, err, 0);
        int fd = pf_open(at("n").c_str(), PF_RDWR | PF_CREATE | PF_TRUNC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(pf_write(fd, "abcd", 4), 4);
        EXPECT_EQ(pf_write_at(fd, 4, "ef", 2), 2);
        char buf[6] = {};
        EXPECT_EQ(pf_read_at(fd, 0, buf, 6), 6);
        EXPECT_EQ(std::string(buf, 6), "abcdef");
        ASSERT_EQ(pf_seek(fd, 1, 0), 1);
        EXPECT_EQ(pf_read(fd, buf, 2), 2);
        EXPECT_EQ(pf_lock(fd, 0, 6), PF_FAILED);
        EXPECT_STREQ(pf_error_text(), std::strerror(err));
        pf_clear_fault();
        pf_close(fd);
        EXPECT_EQ(content_of("n"), "abcdef");
    }
    // A lock that fails for another reason is no proof that locks are missing.
    make_file("e", "x");
    int fd = open_rw("e");
    fail_calls(PF_CALL_LOCK, EIO, 0);
    EXPECT_EQ(pf_lock(fd, 0, 1), PF_FAILED);
    char c;
    EXPECT_EQ(pf_read(fd, &c, 1), PF_FAILED) << "a failed guard is no licence to read";
    pf_clear_fault();
    pf_close(fd);
}

// Scratch files left by doors that died, and which of them the next door
// removes: those whose maker is a process of this machine that has ended,
// and any ten minutes old; never a live maker's, another machine's fresh
// one, a directory, or a file that only looks alike.
class scratch_files : public files_dir {
  protected:
    // The scratch file a creating open of rel leaves when the removal after
    // its link fails, made in this process (dead_maker false) or in a child
    // that has ended by the time this returns.
    std::string left_over_scratch(const std::string& rel, bool dead_maker) {
        auto make = [&] {
            pf_fault f;
            f.calls = pf_call_bit(PF_CALL_UNLINK);
            f.err = EIO;
            pf_set_fault(f);
            int fd = pf_open(at(rel).c_str(), PF_RDWR | PF_CREATE);
            pf_clear_fault();
            if (fd >= 0) pf_close(fd);
            return 0;
        };
        if (dead_maker)
            run_other_node(make);
        else
            make();
        for (const std::string& n : names())
            if (n.rfind(rel + ".", 0) == 0) return n;
        return "";
    }
    void age(const std::string& rel, int seconds) {
        struct timespec times[2];
        times[0].tv_sec = times[1].tv_sec = time(nullptr) - seconds;
        times[0].tv_nsec = times[1].tv_nsec = 0;
        ASSERT_EQ(utimensat(AT_FDCWD, at(rel).c_str(), times, 0), 0) << rel;
    }
};

TEST_F(scratch_files, only_those_whose_maker_is_gone_are_removed) {
    std::string live = left_over_scratch("LIVE.GAM", false);
    std::string dead = left_over_scratch("DEAD.GAM", true);
    ASSERT_NE(live, "");
    ASSERT_NE(dead, "");
    ASSERT_NE(live.find(std::to_string(getpid())), std::string::npos) << live;
    // The same dead maker's file as another machine would name it.
    std::string elsewhere = dead;
    size_t host_at = std::string("DEAD.GAM.").size();
    elsewhere.replace(host_at, 8,
                      dead.compare(host_at, 8, "00000000") == 0 ? "11111111" : "00000000");
    make_file(elsewhere, "");
    std::string elsewhere_old = "OLD" + elsewhere;
    make_file(elsewhere_old, "");
    age(elsewhere_old, 11 * 60);
    struct {
        std::string name;
        int age_seconds;
        bool removed;
    } files[] = {
        {"FIL01234.TST", 11 * 60, true},
        {"fil31999.tst", 3600, true},
        {"FIL01235.TST", 60, false},
        {"FIL0123.TST", 3600, false},
        {"GWUSERS.GAM.4242-7.new", 11 * 60, true},
        {"GWUSERS.GAM.4242-8.new", 0, false},
        {"notes.new", 3600, false},
        {"GWUSERS.GAM", 3600, false},
    };
    for (const auto& f : files) {
        make_file(f.name, "");
        age(f.name, f.age_seconds);
    }
    ASSERT_EQ(mkdir(at("FIL00001.TST").c_str(), 0777), 0);
    age("FIL00001.TST", 3600);
    int expected = 2; // the dead maker's file and the old one of another machine
    for (const auto& f : files) expected += f.removed;
    EXPECT_EQ(pf_remove_left_over_scratch(dir.c_str()), expected);
    std::vector<std::string> left = names();
    auto kept = [&](const std::string& n) {
        return std::find(left.begin(), left.end(), n) != left.end();
    };
    EXPECT_TRUE(kept(live)) << "its maker still runs";
    EXPECT_FALSE(kept(dead)) << "its maker has ended";
    EXPECT_TRUE(kept(elsewhere)) << "another machine's pid proves nothing here";
    EXPECT_FALSE(kept(elsewhere_old));
    for (const auto& f : files) EXPECT_EQ(kept(f.name), !f.removed) << f.name;
    EXPECT_TRUE(kept("FIL00001.TST")) << "a directory is nobody's scratch file";
    EXPECT_TRUE(kept("LIVE.GAM"));
    EXPECT_TRUE(kept("DEAD.GAM"));
}

TEST(files_env, getenv_reads_the_environment) {
    setenv("GWICK_TEST_VALUE", "abc", 1);
    ASSERT_NE(pf_getenv("GWICK_TEST_VALUE"), nullptr);
    EXPECT_STREQ(pf_getenv("GWICK_TEST_VALUE"), "abc");
    unsetenv("GWICK_TEST_VALUE");
    EXPECT_EQ(pf_getenv("GWICK_TEST_VALUE"), nullptr);
}

} // namespace
