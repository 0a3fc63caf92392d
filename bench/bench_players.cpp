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

} // namespace

BENCHMARK_MAIN();
