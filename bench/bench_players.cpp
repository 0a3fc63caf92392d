// Costs of the player file at the size of a big board and at the file's limit:
// logging in as the last of 1,000 and of 32,767 players (the search through
// the whole file) and writing the score report for them, with distinct
// scores. Targets: log-in under 20 ms, report under 100 ms, at 32,767 players.
// The reads are made in blocks of PLAYER_BLOCK_RECORDS, so the largest file
// is searched in a handful of reads: count them with
//   strace -c -e trace=read,lseek,fcntl build/bench_players --benchmark_min_time=1x
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "console_capture.h"
#include "file_call_rows.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "players/players.h"
#include "players/score_report.h"
#include "sharedfile/shared_file.h"
#include "startup/host_session.h"
#include "terminal/output.h"

namespace {

// GWUSERS.GAM with players records of users 1..players, scores distinct,
// already in this month.
void write_big_player_file(int players) {
    player_file_header h = {};
    h.player_count = uint16_t(players);
    h.score_month = static_cast<int16_t>(pf_today().month);
    h.champion_record = 7;
    h.champion_score = 123456;
    std::string image(PLAYER_HEADER_SIZE + size_t(players) * PLAYER_RECORD_SIZE, '\0');
    encode_player_header(h, reinterpret_cast<uint8_t*>(image.data()));
    for (int n = 1; n <= players; ++n) {
        player_rec r = {};
        r.user_number = int16_t(n);
        r.record_number = int16_t(n);
        snprintf(r.name, sizeof r.name, "Player %d", n);
        r.score = (n * 7919) % 100003 + 1; // distinct, in no order
        r.plays = int16_t(n % 50);
        snprintf(r.last_on, sizeof r.last_on, "05/14/26");
        encode_player_rec(r, reinterpret_cast<uint8_t*>(image.data()) + player_offset(n));
    }
    int fd = open(PLAYER_FILE, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0 || write(fd, image.data(), image.size()) != ssize_t(image.size())) abort();
    close(fd);
}

void close_handle() {
    pf_close(gw_player_file);
    gw_player_file = -1;
}

void BM_LoginAsLast(benchmark::State& state) {
    const int players = int(state.range(0));
    console_capture cap;
    capture_begin(&cap);
    write_big_player_file(players);
    gw_session.user_number = uint16_t(players);
    for (auto _ : state) {
        player_rec rec = {};
        player_login(&rec);
        close_handle();
        if (rec.record_number != players) state.SkipWithError("wrong record found");
        gw_term.line_count = 0;
        capture_output(&cap);
    }
    capture_end(&cap);
}
BENCHMARK(BM_LoginAsLast)->Arg(1000)->Arg(PLAYER_LIMIT)->Unit(benchmark::kMillisecond);

void BM_ScoreReport(benchmark::State& state) {
    console_capture cap;
    capture_begin(&cap);
    write_big_player_file(int(state.range(0)));
    open_player_file();
    for (auto _ : state) {
        report_stale = true;
        generate_score_report();
        gw_term.line_count = 0;
        capture_output(&cap);
    }
    if (!pf_exists(THIS_REPORT)) state.SkipWithError("no report written");
    close_handle();
    capture_end(&cap);
}
BENCHMARK(BM_ScoreReport)->Arg(1000)->Arg(PLAYER_LIMIT)->Unit(benchmark::kMillisecond);

// The calls behind the two figures above. The least a log-in as the last
// player can make: open, lock, read the header, one read of all the records,
// unlock, close (6). The least a report can make: lock the player file, one
// read of the header and the records, unlock, then open the report, cut it,
// lock it, one write, unlock, close (9).
void print_player_calls() {
    console_capture cap;
    capture_begin(&cap);
    std::printf("\nCalls that reach the file system (one round trip each on a network mount):\n");
    for (int players : {1000, PLAYER_LIMIT}) {
        char kinds[256];
        write_big_player_file(players);
        gw_session.user_number = uint16_t(players);
        player_rec rec = {};
        uint64_t login = file_calls_of(
            [&] {
                player_login(&rec);
                close_handle();
            },
            kinds, sizeof kinds);
        print_call_row("log-in as the last player", players, "players", login, 6, kinds);
        open_player_file();
        report_stale = true;
        generate_score_report(); // the board's first report writes last month's too
        uint64_t report = file_calls_of(
            [&] {
                report_stale = true;
                generate_score_report();
            },
            kinds, sizeof kinds);
        close_handle();
        print_call_row("score report", players, "players", report, 9, kinds);
        gw_term.line_count = 0;
        capture_output(&cap);
    }
    capture_end(&cap);
}

} // namespace

int main(int argc, char** argv) {
    return run_benchmarks_then(argc, argv, print_player_calls);
}
