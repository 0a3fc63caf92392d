// The game files changed or starved by the world while callers play: a
// sentence file replaced or edited under a running door, a disk that fills
// up while the phrase table is cleared, and the file system failing, or the
// door killed, at each call of a draw, a solve, a clearing and a rebuild.
#include "console_capture.h"
#include "game/phrase_table.h"
#include "game/sentences.h"
#include "platform/console.h"
#include "platform/file_calls.h"
#include "platform/files.h"
#include "startup/rng.h"
#include "terminal/output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <set>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "file_bytes.h"
#include "other_node.h"
#include "range_locks.h"

namespace {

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
            EXPECT_EQ(run_other_node([] { return open_game_data(20) ? 0 : 1; }), 0);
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
    return run_other_node([&] {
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
    int code = run_other_node([&] {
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

// --- the file system failing, or the door killed, at each call ---------

// Arms a fault on the nth of the given kinds of call from now on.
void fault_at(uint32_t kinds, uint64_t nth, pf_fault_action action, int err, uint64_t times = 1) {
    pf_fault f;
    f.calls = kinds;
    f.first = nth;
    f.times = times;
    f.action = action;
    f.err = err;
    pf_set_fault(f);
}

// The board as its files hold it, read past the door.
struct board_files {
    std::string table, index;
    phrase_header header() const {
        std::string h = table;
        h.resize(std::max(h.size(), size_t(PHRASE_HEADER_SIZE)), '\0');
        return decode_phrase_header(reinterpret_cast<const uint8_t*>(h.data()));
    }
    int count() const { return header().phrase_count; }
    phrase_rec slot(int n) const {
        return decode_phrase_rec(reinterpret_cast<const uint8_t*>(table.data()) +
                                 PHRASE_HEADER_SIZE + size_t(n - 1) * PHRASE_RECORD_SIZE);
    }
    std::vector<int> sentences() const {
        std::vector<int> out;
        for (int n = 1; n <= count(); ++n) out.push_back(slot(n).sentence_number);
        return out;
    }
    std::set<int> marks() const {
        std::set<int> out;
        for (size_t at = INDEX_HEADER_SIZE, n = 1; at + INDEX_RECORD_SIZE <= index.size();
             at += INDEX_RECORD_SIZE, ++n)
            if (decode_index_rec(reinterpret_cast<const uint8_t*>(index.data()) + at).in_use)
                out.insert(int(n));
        return out;
    }
};

board_files board_now() {
    return {read_bytes(PHRASE_TABLE_FILE), read_bytes(INDEX_FILE)};
}

void put_board(const board_files& b) {
    write_bytes(PHRASE_TABLE_FILE, b.table);
    write_bytes(INDEX_FILE, b.index);
}

// At rest: the table is its header and slots, no sentence twice, and the
// index marks exactly the board's sentences.
void expect_at_rest(const board_files& b) {
    EXPECT_EQ(b.table.size(), size_t(PHRASE_HEADER_SIZE + b.count() * PHRASE_RECORD_SIZE));
    std::vector<int> on_board = b.sentences();
    std::set<int> distinct(on_board.begin(), on_board.end());
    EXPECT_EQ(distinct.size(), on_board.size()) << "a sentence on the board twice";
    EXPECT_EQ(b.marks(), distinct);
}

// Solves slot n the way a play does.
void solve_slot(int n) {
    phrase_rec r;
    ASSERT_EQ(read_phrase(n, &r, true), PHRASE_RECORD_SIZE);
    r.letters_shown = r.letters_total;
    r.last_player = 1;
    ASSERT_TRUE(stamp_solved(&r));
    write_phrase(n, &r);
}

/* Boards a draw meets: a growing table, and a full one whose slot 1 another
   node is playing and whose slot 3 is solved, the one a draw may replace. */
enum class board_kind { growing, full };

board_files make_board(board_kind kind) {
    unlink(INDEX_FILE);
    write_bytes(SENTENCE_FILE, numbered_sentences(12));
    write_bytes(PHRASE_TABLE_FILE, std::string(PHRASE_HEADER_SIZE, '\0'));
    int capacity = kind == board_kind::full ? 3 : 6;
    EXPECT_TRUE(open_game_data(capacity));
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(draw_new_phrase(), i);
    solve_slot(3);
    phrase_rec r;
    EXPECT_EQ(read_phrase(1, &r, true), PHRASE_RECORD_SIZE);
    r.being_played = -1;
    write_phrase(1, &r);
    close_game_data();
    return board_now();
}

int capacity_of(board_kind kind) {
    return kind == board_kind::full ? 3 : 6;
}

// A board after a draw that failed or went through: the old one, or the
// old one with the new phrase in the next slot (growing) or in slot 3
// (full), never a change to the slot being played or to the unsolved one.
void expect_old_or_drawn(const board_files& before, const board_files& now, board_kind kind) {
    std::vector<int> was = before.sentences(), is = now.sentences();
    if (is == was) return;
    if (kind == board_kind::growing) {
        ASSERT_EQ(is.size(), was.size() + 1);
        is.pop_back();
    } else {
        ASSERT_EQ(is.size(), was.size());
        is[2] = was[2];
    }
    EXPECT_EQ(is, was) << "a draw changed a slot that is not its own";
    EXPECT_EQ(now.slot(1).being_played, -1);
}

struct draw_fault {
    const char* what;
    uint32_t calls;
    pf_fault_action action;
    int err;
};

/*
 * A draw, with each of its calls in turn failing (EIO, ENOSPC, EAGAIN on a
 * read) or the door killed just before it, on a growing and a full board.
 * A draw that fails says so and leaves the board's phrases as they were.
 * Whatever the call, after the next opening (which mends what a cut or a
 * failed undo left) the board is at rest and plays on: never a mark on no
 * phrase, never a sentence twice, never a slot replaced that another node
 * plays.
 */
TEST_F(GameFiles, EveryFaultAtEveryCallOfADrawLeavesABoardAtRest) {
    const draw_fault faults[] = {
        {"EIO on a change", PF_CHANGING_CALLS, PF_FAULT_ERRNO, EIO},
        {"ENOSPC on a change", PF_CHANGING_CALLS, PF_FAULT_ERRNO, ENOSPC},
        {"EIO on a read", pf_call_bit(PF_CALL_PREAD) | pf_call_bit(PF_CALL_READ), PF_FAULT_ERRNO,
         EIO},
        {"EAGAIN on a read", pf_call_bit(PF_CALL_PREAD), PF_FAULT_ERRNO, EAGAIN},
        {"EIO on a look at a file", pf_call_bit(PF_CALL_FSTAT) | pf_call_bit(PF_CALL_STAT),
         PF_FAULT_ERRNO, EIO},
        {"SIGKILL before a change", PF_CHANGING_CALLS, PF_FAULT_KILL, 0},
    };
    for (board_kind kind : {board_kind::growing, board_kind::full}) {
        board_files before = make_board(kind);
        for (const draw_fault& f : faults) {
            // The calls of this kind a draw makes, counted on a draw that
            // nothing disturbs.
            put_board(before);
            ASSERT_TRUE(open_game_data(capacity_of(kind)));
            fault_at(f.calls, uint64_t(-1), PF_FAULT_ERRNO, EIO);
            ASSERT_GT(draw_new_phrase(), 0);
            uint64_t calls = pf_fault_counted();
            pf_clear_fault();
            close_game_data();
            ASSERT_GT(calls, 0u) << f.what;
            for (uint64_t nth = 1; nth <= calls; ++nth) {
                SCOPED_TRACE(std::string(kind == board_kind::full ? "full, " : "growing, ") +
                             f.what + " at call " + std::to_string(nth));
                put_board(before);
                output();
                if (f.action == PF_FAULT_KILL) {
                    int code = run_other_node([&] {
                        if (!open_game_data(capacity_of(kind))) return 2;
                        fault_at(f.calls, nth, PF_FAULT_KILL, 0);
                        draw_new_phrase();
                        return 0;
                    });
                    EXPECT_EQ(code, -1) << "the door was not killed";
                } else {
                    ASSERT_TRUE(open_game_data(capacity_of(kind)));
                    fault_at(f.calls, nth, PF_FAULT_ERRNO, f.err);
                    int slot = draw_new_phrase();
                    pf_clear_fault();
                    close_game_data();
                    std::string said = output();
                    EXPECT_NE(slot, 0) << "a failure is no lack of room: " << said;
                    if (slot < 0) {
                        EXPECT_NE(said.find("Error "), std::string::npos) << said;
                        EXPECT_EQ(board_now().sentences(), before.sentences());
                    }
                }
                output();
                ASSERT_TRUE(open_game_data(capacity_of(kind))) << output();
                close_game_data();
                board_files after = board_now();
                expect_at_rest(after);
                expect_old_or_drawn(before, after, kind);
                ASSERT_TRUE(open_game_data(capacity_of(kind)));
                EXPECT_GE(draw_new_phrase(), 0) << output();
                close_game_data();
                expect_at_rest(board_now());
                gw_term.line_count = 0;
            }
        }
    }
}

/*
 * An opening that rebuilds the index for a changed sentence file, with the
 * door killed before each of its changes in turn: the next opening always
 * finds the board's sentences marked, and a draw never puts one of them on
 * the board a second time.
 */
TEST_F(GameFiles, AKillAtEveryCallOfARebuildLeavesTheBoardsSentencesMarked) {
    board_files before = make_board(board_kind::growing);
    std::string source = numbered_sentences(12) + "One more line\r\n";
    write_bytes(SENTENCE_FILE, source);
    ASSERT_TRUE(open_game_data(6));
    close_game_data();
    put_board(before);
    fault_at(PF_CHANGING_CALLS, uint64_t(-1), PF_FAULT_ERRNO, EIO);
    ASSERT_TRUE(open_game_data(6));
    uint64_t calls = pf_fault_counted();
    pf_clear_fault();
    close_game_data();
    ASSERT_GE(calls, 3u);
    for (uint64_t nth = 1; nth <= calls; ++nth) {
        SCOPED_TRACE(nth);
        put_board(before);
        output();
        int code = run_other_node([&] {
            fault_at(PF_CHANGING_CALLS, nth, PF_FAULT_KILL, 0);
            open_game_data(6);
            return 0;
        });
        EXPECT_EQ(code, -1);
        output();
        ASSERT_TRUE(open_game_data(6)) << output();
        close_game_data();
        expect_at_rest(board_now());
        ASSERT_TRUE(open_game_data(6));
        for (int slot = 4; slot <= 6; ++slot) EXPECT_EQ(draw_new_phrase(), slot) << output();
        close_game_data();
        expect_at_rest(board_now());
        gw_term.line_count = 0;
    }
}

/*
 * A solve whose header write fails is not stamped: the phrase keeps 0 (the
 * oldest, replaced first) and the next solve gets the number the header
 * still holds, so no solve number is ever used twice.
 */
TEST_F(GameFiles, ASolveWhoseHeaderCannotBeWrittenIsNotStamped) {
    put_board(make_board(board_kind::growing));
    ASSERT_TRUE(open_game_data(6));
    int32_t next = board_now().header().next_solve_seq;
    for (uint32_t kind : {pf_call_bit(PF_CALL_PWRITE), pf_call_bit(PF_CALL_PREAD)}) {
        SCOPED_TRACE(kind);
        phrase_rec r;
        ASSERT_EQ(read_phrase(2, &r, false), PHRASE_RECORD_SIZE);
        r.letters_shown = r.letters_total;
        output();
        fault_at(kind, 1, PF_FAULT_ERRNO, EIO);
        EXPECT_FALSE(stamp_solved(&r));
        pf_clear_fault();
        EXPECT_NE(output().find("Error "), std::string::npos);
        EXPECT_EQ(r.solve_seq, 0);
        EXPECT_EQ(board_now().slot(1).solve_seq, 0);
        EXPECT_EQ(board_now().header().next_solve_seq, next);
    }
    phrase_rec r;
    ASSERT_EQ(read_phrase(2, &r, false), PHRASE_RECORD_SIZE);
    ASSERT_TRUE(stamp_solved(&r));
    EXPECT_EQ(r.solve_seq, next);
}

/*
 * The clearing of a new month when GWINDEX.GAM cannot be cut: the index is
 * made invalid with a header of zeros, so that the next opening builds it
 * with every sentence free for the empty board; and when not even that can
 * be written, the board is left as it was, with its marks, and the door
 * says so. Never an empty board beside last month's marks.
 */
TEST_F(GameFiles, AClearingThatCannotResetTheIndexLeavesNoMarkWithoutAPhrase) {
    struct clearing_fault {
        const char* what;
        uint32_t calls;
        uint64_t times;
        bool board_cleared;
    };
    const clearing_fault cases[] = {
        {"the cut of the index fails", pf_call_bit(PF_CALL_FTRUNCATE), 1, true},
        {"the cut and the header of zeros fail",
         pf_call_bit(PF_CALL_FTRUNCATE) | pf_call_bit(PF_CALL_PWRITE), 2, false},
    };
    for (const clearing_fault& c : cases) {
        SCOPED_TRACE(c.what);
        board_files before = make_board(board_kind::growing);
        output();
        ASSERT_TRUE(open_game_data(6));
        fault_at(c.calls, 1, PF_FAULT_ERRNO, EIO, c.times);
        clear_game_data();
        pf_clear_fault();
        std::string said = output();
        EXPECT_NE(said.find("Error writing file GWINDEX.GAM"), std::string::npos) << said;
        close_game_data();
        if (c.board_cleared) {
            EXPECT_EQ(board_now().table, std::string(PHRASE_HEADER_SIZE, '\0'));
        } else {
            EXPECT_NE(said.find("Can't create game data file!"), std::string::npos) << said;
            EXPECT_EQ(board_now().table, before.table);
        }
        ASSERT_TRUE(open_game_data(6)) << output();
        close_game_data();
        expect_at_rest(board_now());
        gw_term.line_count = 0;
    }
}

// The slot read at the start of a play fails: the caller is told, and the
// lock the read took is let go.
TEST_F(GameFiles, AFailedSlotReadWithTheLockSaysSoAndLetsTheLockGo) {
    put_board(make_board(board_kind::growing));
    ASSERT_TRUE(open_game_data(6));
    output();
    fault_at(pf_call_bit(PF_CALL_PREAD), 1, PF_FAULT_ERRNO, EIO);
    phrase_rec r;
    EXPECT_EQ(read_phrase(2, &r, true), -1);
    pf_clear_fault();
    EXPECT_EQ(output(), "Error reading file.\r\n");
    int other = outside_lock(PHRASE_TABLE_FILE, F_WRLCK, 0, 0);
    EXPECT_GE(other, 0) << "the table is still locked";
    if (other >= 0) close(other);
}

} // namespace
