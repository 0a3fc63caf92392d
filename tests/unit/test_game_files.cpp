// The game files changed or starved by the world while callers play: a
// sentence file replaced or edited under a running door, and a disk that
// fills up while the phrase table is cleared.
#include "console_capture.h"
#include "game/phrase_table.h"
#include "game/sentences.h"
#include "platform/console.h"
#include "platform/files.h"
#include "startup/rng.h"
#include "terminal/output.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sched.h>
#include <set>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "file_bytes.h"

namespace {

// Runs work in another process (another node) and returns its exit code.
template <typename Work> int in_other_node(Work work) {
    console_flush();
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int code = work();
        console_flush();
        _exit(code);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every sentence of a sentence file, as an index build and a fetch find it.
std::set<std::string> sentences_of(const std::string& source) {
    std::set<std::string> out;
    const uint8_t* data = reinterpret_cast<const uint8_t*>(source.data());
    for (int32_t at : sentence_offsets(data, source.size())) {
        char text[PHRASE_TEXT_SIZE];
        sentence_text_at(data, source.size(), at, text, PHRASE_TEXT_LIMIT);
        out.insert(text);
    }
    return out;
}

class GameFiles : public ::testing::Test {
  protected:
    console_capture cap;
    void SetUp() override {
        capture_begin(&cap);
        rng_seed(77);
    }
    void TearDown() override {
        close_game_data();
        capture_end(&cap);
    }
    std::string output() { return capture_output(&cap); }
};

// --- the sentence file changed under a running door ----------------------

enum class how { renamed_over, edited_in_place };

struct source_change {
    const char* what;
    how change;
    std::string after;
    bool another_node_opens; // and so rebuilds the index for the new file
};

// The same length as numbered_sentences(40), every sentence moved three
// bytes on: the old index's offsets fall inside the new lines.
std::string shifted_by_three() {
    std::string s = "X\r\n" + numbered_sentences(40);
    s.resize(numbered_sentences(40).size());
    return s;
}

std::string other_sentences() {
    std::string s;
    for (int i = 1; i <= 30; ++i) s += "Quite another line, " + std::to_string(i) + "!\r\n";
    return s;
}

/*
 * A door opened the game with one sentence file; then the sysop put another
 * in its place, by renaming a new file over it or by editing it, and another
 * node may have rebuilt the index for the new file meanwhile. Every phrase
 * the door draws afterwards is a whole sentence of the file as it is now,
 * never a fragment of a line ("er dogs") and never empty.
 */
TEST_F(GameFiles, DrawsAfterTheSentenceFileChangedAreWholeSentencesOfTheNewFile) {
    const source_change changes[] = {
        {"renamed over, rebuilt by another node", how::renamed_over, other_sentences(), true},
        {"renamed over, nobody else", how::renamed_over, other_sentences(), false},
        {"edited in place, rebuilt by another node", how::edited_in_place, other_sentences(), true},
        {"edited in place to the same length", how::edited_in_place, shifted_by_three(), false},
    };
    for (const source_change& c : changes) {
        SCOPED_TRACE(c.what);
        unlink(INDEX_FILE);
        unlink(PHRASE_TABLE_FILE);
        write_bytes(SENTENCE_FILE, numbered_sentences(40));
        ASSERT_TRUE(open_game_data(20));
        if (c.change == how::renamed_over) {
            write_bytes("GWSOURCE.NEW", c.after);
            ASSERT_EQ(rename("GWSOURCE.NEW", SENTENCE_FILE), 0);
        } else {
            write_bytes(SENTENCE_FILE, c.after);
        }
        if (c.another_node_opens) {
            EXPECT_EQ(in_other_node([] { return open_game_data(20) ? 0 : 1; }), 0);
        }
        std::set<std::string> now = sentences_of(c.after);
        for (int i = 1; i <= 10; ++i) {
            ASSERT_EQ(draw_new_phrase(), i);
            phrase_rec r;
            ASSERT_EQ(read_phrase(i, &r, false), PHRASE_RECORD_SIZE);
            EXPECT_GT(strlen(r.phrase_text), 0u);
            EXPECT_TRUE(now.count(r.phrase_text)) << "drew \"" << r.phrase_text << "\"";
        }
        close_game_data();
        output();
    }
}

// --- a full disk ------------------------------------------------------------

// Runs work in another node whose files may not grow past bytes (as on a
// full disk); a write that would is refused instead of ending the process.
template <typename Work> int on_a_full_disk(rlim_t bytes, Work work) {
    return in_other_node([&] {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit;
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = bytes;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 9;
        return work();
    });
}

/*
 * Clearing the phrase table on a full disk cuts it to 0 bytes and cannot
 * write the header. The door says which file and why; the next door, once
 * there is room, takes the empty file for a new table and plays on it.
 */
TEST_F(GameFiles, AClearingOnAFullDiskIsRecoveredByTheNextDoor) {
    write_bytes(SENTENCE_FILE, numbered_sentences(40));
    ASSERT_TRUE(open_game_data(10));
    ASSERT_EQ(draw_new_phrase(), 1);
    close_game_data();
    output();
    EXPECT_EQ(on_a_full_disk(0,
                             [] {
                                 clear_game_data();
                                 return 0;
                             }),
              0);
    std::string said = output();
    EXPECT_NE(said.find("Error writing file GWGLIMMR.GAM: File too large."), std::string::npos)
        << said;
    EXPECT_EQ(read_bytes(PHRASE_TABLE_FILE).size(), 0u);

    ASSERT_TRUE(open_game_data(10)) << output();
    EXPECT_EQ(phrase_count(), 0);
    EXPECT_EQ(draw_new_phrase(), 1);
    EXPECT_EQ(read_bytes(PHRASE_TABLE_FILE).size(),
              size_t(PHRASE_HEADER_SIZE + PHRASE_RECORD_SIZE));
}

// An index that cannot be built for want of room refuses that one game,
// naming the file; the next door builds it.
TEST_F(GameFiles, AnIndexBuildOnAFullDiskIsBuiltByTheNextDoor) {
    write_bytes(SENTENCE_FILE, numbered_sentences(400));
    write_bytes(PHRASE_TABLE_FILE, std::string(PHRASE_HEADER_SIZE, '\0'));
    EXPECT_EQ(on_a_full_disk(100, [] { return open_game_data(10) ? 0 : 1; }), 1);
    std::string said = output();
    EXPECT_NE(said.find("Error writing file GWINDEX.GAM: File too large."), std::string::npos)
        << said;
    EXPECT_NE(said.find("Cannot create Index File!"), std::string::npos);
    ASSERT_TRUE(open_game_data(10)) << output();
    EXPECT_EQ(sentence_count(), 400);
    EXPECT_EQ(draw_new_phrase(), 1);
}

/*
 * The same on a real full file system: a small tmpfs, mounted in a mount
 * namespace of the test's own and filled to the last page, beside the empty
 * table such a clearing leaves. Where a namespace or a mount is not
 * allowed, the test says why it is skipped.
 */
TEST_F(GameFiles, AnEmptyTableOnAFullTmpfsIsRecoveredOnceThereIsRoom) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    int code = in_other_node([&] {
        close(pipe_fds[0]);
        auto skip = [&](const char* why) {
            std::string text = std::string(why) + ": " + strerror(errno);
            if (write(pipe_fds[1], text.data(), text.size()) < 0) return 8;
            return 7;
        };
        if (unshare(CLONE_NEWNS) != 0) return skip("no mount namespace");
        if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return skip("mounts cannot be made private");
        if (mount("gwick-test", ".", "tmpfs", 0, "size=256k") != 0) return skip("no tmpfs mount");
        if (chdir("/") != 0 || chdir(cap.temp_dir.c_str()) != 0) return 6;
        write_bytes(SENTENCE_FILE, numbered_sentences(40));
        if (!open_game_data(10) || draw_new_phrase() != 1) return 1;
        close_game_data();
        // The table left empty by a clearing that ran out of room, and the
        // disk full to the last page.
        if (truncate(PHRASE_TABLE_FILE, 0) != 0) return 2;
        int filler = open("FILLER", O_WRONLY | O_CREAT, 0666);
        std::string block(4096, 'f');
        while (write(filler, block.data(), block.size()) > 0) {
        }
        close(filler);
        if (open_game_data(10)) return 3; // no room for the header
        unlink("FILLER");
        if (!open_game_data(10) || phrase_count() != 0 || draw_new_phrase() != 1) return 4;
        close_game_data();
        return 0;
    });
    close(pipe_fds[1]);
    char why[256] = {};
    ssize_t n = read(pipe_fds[0], why, sizeof why - 1);
    close(pipe_fds[0]);
    if (code == 7) GTEST_SKIP() << "skipped: " << std::string(why, n > 0 ? size_t(n) : 0);
    std::string said = output();
    EXPECT_EQ(code, 0) << said;
    // Which write runs out of room first (the table's header or the index
    // the new table needs) depends on the pages the resets free.
    EXPECT_NE(said.find(".GAM: No space left on device."), std::string::npos) << said;
}

} // namespace
