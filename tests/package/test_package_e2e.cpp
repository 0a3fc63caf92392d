// The Debian package as a sysop gets it: built from this tree by make deb's
// script, checked by lintian, unpacked with dpkg-deb into a scratch root, and
// a session played from the unpacked files alone (the unpacked gwick-host lays
// out a BBS from the unpacked samples and runs the unpacked door under a
// pseudo-terminal; the unpacked gwick-sysop checks what the session left).
#include <gtest/gtest.h>

#include <cstdlib>
#include <pty.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "console_capture.h"
#include "game_board.h"
#include "game_records.h"
#include "host_rig.h"
#include "tool_runner.h"

namespace {

const std::string SOURCE = GWICK_SOURCE_DIR;

// Runs a shell command line in the test's own locale, as long as it takes
// (a package build is slow), its stdout and stderr gathered into one
// string.
tool_run run(const std::string& command) {
    tool_call call = program_call("/bin/sh", {"-c", command});
    call.locale = "";
    call.timeout_ms = 0;
    return run_tool(call);
}

std::string shell_quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

bool executable(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111);
}

// One package for every test of the run: building it is the slow part.
class Package : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        scratch = make_temp_dir();
        root = scratch + "/root";
        tool_run built = run("bash " + shell_quoted(SOURCE + "/tools/make-deb.sh") + " " +
                             shell_quoted(SOURCE) + " " + shell_quoted(scratch) + " 4");
        ASSERT_EQ(built.exit_code, 0) << built.output;
        deb = built.output.substr(0, built.output.size() - 1);
        deb = deb.substr(deb.rfind('\n') + 1);
        tool_run unpacked = run("dpkg-deb -x " + shell_quoted(deb) + " " + shell_quoted(root));
        ASSERT_EQ(unpacked.exit_code, 0) << unpacked.output;
        version = run("dpkg-deb -f " + shell_quoted(deb) + " Version").output;
        if (!version.empty() && version.back() == '\n') version.pop_back();
    }
    static void TearDownTestSuite() {
        if (!scratch.empty()) remove_tree(scratch);
    }
    void SetUp() override {
        if (deb.empty()) GTEST_FAIL() << "the package was not built";
    }

    static std::string scratch, root, deb, version;
};
std::string Package::scratch, Package::root, Package::deb, Package::version;

TEST_F(Package, IsNamedForItsReleaseAndArchitectureAndLintianFindsNoError) {
    std::string arch = run("dpkg --print-architecture").output;
    arch.pop_back();
    EXPECT_EQ(version, run("dpkg-parsechangelog -l " + shell_quoted(SOURCE + "/debian/changelog") +
                           " -S Version")
                           .output.substr(0, version.size()));
    EXPECT_EQ(deb.substr(deb.rfind('/') + 1), "glimmr-wick_" + version + "_" + arch + ".deb");
    tool_run lint = run("lintian --fail-on error --tag-display-limit 0 " + shell_quoted(deb));
    EXPECT_EQ(lint.exit_code, 0) << lint.output;
    EXPECT_EQ(lint.output.find("\nE: "), std::string::npos) << lint.output;
}

TEST_F(Package, HoldsTheProgramsSamplesManualPagesAndDocumentation) {
    for (const char* program :
         {"/usr/games/gwick", "/usr/games/gwick-host", "/usr/sbin/gwick-sysop"})
        EXPECT_TRUE(executable(root + program)) << program;
    for (const char* sample : {"GWICK.CFG", "GWSOURCE.TXT", "GWWELCOM.SCR", "GWICK.HLP"})
        EXPECT_EQ(read_file(root + "/usr/share/glimmr-wick/" + sample),
                  read_file(SOURCE + "/data/" + sample))
            << sample;
    const char* docs[] = {"README.md.gz",
                          "changelog.gz",
                          "copyright",
                          "examples/xtrn-dat.txt",
                          "examples/door32-sys.txt",
                          "examples/door-sys.txt",
                          "examples/dorinfo-def.txt",
                          "examples/chain-txt.txt"};
    for (const char* doc : docs)
        EXPECT_TRUE(path_exists(root + "/usr/share/doc/glimmr-wick/" + doc)) << doc;
    for (const char* page : {"man6/gwick.6.gz", "man6/gwick-host.6.gz", "man8/gwick-sysop.8.gz"}) {
        std::string path = root + "/usr/share/man/" + page;
        ASSERT_TRUE(path_exists(path)) << page;
        tool_run shown = run("MANPAGER=cat MANWIDTH=80 man -l " + shell_quoted(path));
        EXPECT_EQ(shown.exit_code, 0) << shown.output;
        EXPECT_NE(shown.output.find("EXIT STATUS"), std::string::npos) << shown.output;
    }
    // Only what a sysop needs: no test, benchmark or stress program.
    tool_run files = run("cd " + shell_quoted(root) + " && find . -type f | sort");
    for (const char* stray : {"test_", "bench_", "gwick_stress", "gwick_rig"})
        EXPECT_EQ(files.output.find(stray), std::string::npos) << stray << " in\n" << files.output;
}

TEST_F(Package, EveryProgramAnswersVersionWithThePackagesRelease) {
    for (const char* program :
         {"/usr/games/gwick", "/usr/games/gwick-host", "/usr/sbin/gwick-sysop"}) {
        tool_call version_call = program_call(root + program, {"--version"});
        version_call.timeout_ms = 10000;
        tool_run r = run_tool(version_call);
        EXPECT_EQ(r.exit_code, 0) << program << ": " << r.output;
        EXPECT_NE(r.output.find(version), std::string::npos) << program << ": " << r.output;
    }
}

// make install lays out what the package holds, under any prefix, in a
// staging root, and built in a directory of its own; gwick-host installed
// under a prefix finds the samples installed beside it.
TEST_F(Package, MakeInstallLaysOutWhatThePackageHolds) {
    std::string stage = scratch + "/stage";
    tool_run installed =
        run("make -C " + shell_quoted(SOURCE) +
            " install PREFIX=/opt/gw DESTDIR=" + shell_quoted(stage) +
            " INSTALL_BUILD=" + shell_quoted(scratch + "/install-build") + " JOBS=4");
    ASSERT_EQ(installed.exit_code, 0) << installed.output;
    // The package compresses the manual pages, the README and the
    // changelog, and adds the copyright file and the lintian overrides
    // Debian asks for.
    std::string from_package =
        run("cd " + shell_quoted(root + "/usr") +
            " && find . -type f | sed 's/[.]gz$//' | grep -v "
            "-e '^./share/doc/glimmr-wick/copyright$' -e '^./share/lintian/' | sort")
            .output;
    std::string from_install =
        run("cd " + shell_quoted(stage + "/opt/gw") + " && find . -type f | sort").output;
    EXPECT_EQ(from_install, from_package);

    std::string bbs_dir = scratch + "/installed-bbs";
    tool_run setup = run_tool(
        program_call(stage + "/opt/gw/games/gwick-host", {"setup", bbs_dir, "--nodes", "1"}));
    ASSERT_EQ(setup.exit_code, 0) << setup.output;
    EXPECT_EQ(read_file(bbs_dir + "/GAME/GWICK.CFG"), read_file(SOURCE + "/data/GWICK.CFG"));
}

// Starts a program of the unpacked package on a terminal of 24 rows, in dir.
testing::AssertionResult start_on_terminal(door* d, const std::string& dir,
                                           const std::vector<std::string>& args) {
    struct winsize ws = {};
    ws.ws_row = 24;
    ws.ws_col = 80;
    d->pid = forkpty(&d->master_fd, nullptr, nullptr, &ws);
    if (d->pid < 0) return testing::AssertionFailure() << "no terminal";
    if (d->pid == 0) {
        unsetenv("SBBSNODE");
        unsetenv("GWICK_CLOCK_FILE");
        if (chdir(dir.c_str()) != 0) _exit(126);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return testing::AssertionSuccess();
}

// A new caller at the start of a door: draws a phrase, guesses rare letters
// first until the play ends (the first one the phrase lacks ends it), does
// not replay, and quits.
testing::AssertionResult play_one_phrase_and_quit(door* d) {
    if (!reach(d, "Your Choice > ")) return testing::AssertionFailure() << "no menu\n" << d->output;
    door_send(d, "N");
    if (!reach(d, "Enter your guess: "))
        return testing::AssertionFailure() << "no guess\n" << d->output;
    size_t from = d->mark;
    bool missed = false, solved = false;
    for (char letter : std::string("QZXJKVWYBGFPMUCHLDRSNIOATE")) {
        door_send(d, std::string(1, letter));
        door_drain(d, 200);
        missed = d->output.find("is an incorrect guess.", from) != std::string::npos;
        solved = d->output.find("You've solved it!", from) != std::string::npos;
        if (missed || solved) break;
    }
    if (!missed && !solved)
        return testing::AssertionFailure() << "the play never ended\n" << d->output.substr(from);
    if (missed) {
        if (!reach(d, "Replay same phrase"))
            return testing::AssertionFailure() << "no replay offer\n" << d->output.substr(from);
        door_send(d, "n");
    }
    if (!reach(d, "Your Choice > "))
        return testing::AssertionFailure() << "no menu after the play\n" << d->output.substr(from);
    door_send(d, "Q");
    if (!reach(d, "Thanks for playing Glimmr Wick!"))
        return testing::AssertionFailure() << "no closing line\n" << d->output.substr(from);
    return testing::AssertionSuccess();
}

// What one play leaves: the caller's record with it, and files the
// unpacked gwick-sysop finds consistent.
void expect_one_play_saved(const std::string& game_dir, const char* caller,
                           const std::string& sysop_tool) {
    std::string players = game_dir + "/" + PLAYER_FILE;
    EXPECT_EQ(stored_player_header(players).player_count, 1);
    player_rec p = stored_player(players, 1);
    EXPECT_STREQ(p.name, caller);
    EXPECT_EQ(p.plays_today, 1);
    tool_call check_call = program_call(sysop_tool, {"check"});
    check_call.dir = game_dir;
    tool_run check = run_tool(check_call);
    EXPECT_EQ(check.exit_code, 0) << check.output;
}

// The unpacked gwick-host runs the unpacked door beside it, in a game
// directory it filled from the unpacked samples.
TEST_F(Package, ASessionPlaysFromTheUnpackedFiles) {
    std::string host = root + "/usr/games/gwick-host";
    std::string bbs_dir = scratch + "/bbs";
    tool_run setup = run_tool(program_call(host, {"setup", bbs_dir, "--nodes", "2"}));
    ASSERT_EQ(setup.exit_code, 0) << setup.output;
    EXPECT_EQ(read_file(bbs_dir + "/GAME/GWSOURCE.TXT"),
              read_file(root + "/usr/share/glimmr-wick/GWSOURCE.TXT"));

    door_guard guard;
    ASSERT_TRUE(start_on_terminal(
        &guard.d, scratch, {host, "play", bbs_dir, "--node", "1", "--name", "Package Caller"}));
    ASSERT_TRUE(play_one_phrase_and_quit(&guard.d));
    EXPECT_EQ(door_wait_exit(&guard.d, 15000), 0) << "gwick-host: the door's normal end\n"
                                                  << guard.d.output;
    expect_one_play_saved(bbs_dir + "/GAME", "Package Caller", root + "/usr/sbin/gwick-sysop");
}

// The unpacked door on a node of the test rig's BBS (its own XTRN.DAT,
// NODE.DAB and NAME.DAT), with the unpacked samples as its game files.
TEST_F(Package, TheUnpackedDoorPlaysOnTheRigsHost) {
    bbs_guard g{make_bbs(2, root + "/usr/share/glimmr-wick", scratch)};
    caller_info caller;
    write_xtrn(g.b, 2, caller);
    door_guard guard;
    ASSERT_TRUE(start_on_terminal(&guard.d, g.b.game_dir,
                                  {root + "/usr/games/gwick", "N:" + node_dir(g.b, 2)}));
    ASSERT_TRUE(play_one_phrase_and_quit(&guard.d));
    EXPECT_EQ(door_wait_exit(&guard.d, 15000), 1) << guard.d.output;
    expect_one_play_saved(g.b.game_dir, caller.name.c_str(), root + "/usr/sbin/gwick-sysop");
}

} // namespace
