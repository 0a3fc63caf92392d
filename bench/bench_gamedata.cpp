// Timings of the sentence index and the phrase draw at full size: building
// the index of a 32,767-sentence, 2 MB sentence file (target: under 50 ms),
// opening the game data with that index valid (it reads the index's header,
// not the index: target under 0.1 ms), and drawing a new phrase while
// 32,000 of the 32,767 sentences are in use (target: under 10 ms).
#include "console_capture.h"
#include "file_call_rows.h"
#include "game/phrase_table.h"
#include "game/sentences.h"
#include "platform/files.h"
#include "startup/rng.h"
#include "terminal/output.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void write_file(const char* name, const std::string& bytes) {
    FILE* f = fopen(name, "wb");
    if (!f) return;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

// 32,767 lines of about 64 bytes: a 2 MB sentence file.
std::string full_sentence_file() {
    std::string s;
    for (int i = 0; i < MAX_SENTENCES; ++i) {
        std::string line = "The quick brown fox number " + std::to_string(i) + " jumps over it";
        line.resize(62, '.');
        s += line + "\r\n";
    }
    return s;
}

// Every sentence number once, in the generator's shuffled order, so the
// first n of them are n sentences spread over the whole index.
std::vector<int> shuffled_sentences() {
    std::vector<int> order(MAX_SENTENCES);
    for (size_t i = 0; i < order.size(); ++i) order[i] = int(i) + 1;
    for (size_t i = order.size() - 1; i > 0; --i)
        std::swap(order[i], order[size_t(rng_next()) % (i + 1)]);
    return order;
}

void BM_BuildFullIndex(benchmark::State& state) {
    console_capture cap;
    capture_begin(&cap);
    write_file(SENTENCE_FILE, full_sentence_file());
    // The unlink and the close are a few microseconds beside the build.
    for (auto _ : state) {
        unlink(INDEX_FILE);
        bool ok = open_sentence_index();
        benchmark::DoNotOptimize(ok);
        if (!ok || sentence_count() != MAX_SENTENCES) state.SkipWithError("index not built");
        close_sentence_index();
        capture_output(&cap);
        // No "[More]" pause between iterations.
        gw_term.line_count = 0;
    }
    capture_end(&cap);
}
BENCHMARK(BM_BuildFullIndex)->Unit(benchmark::kMillisecond);

void BM_OpenWithAValidFullIndex(benchmark::State& state) {
    console_capture cap;
    capture_begin(&cap);
    write_file(SENTENCE_FILE, full_sentence_file());
    write_file(PHRASE_TABLE_FILE, std::string(PHRASE_HEADER_SIZE, '\0'));
    unlink(INDEX_FILE);
    if (!open_game_data(100)) state.SkipWithError("no game data");
    close_game_data();
    for (auto _ : state) {
        bool ok = open_game_data(100);
        benchmark::DoNotOptimize(ok);
        if (!ok || index_rebuilt) state.SkipWithError("the index was not kept");
        close_game_data();
    }
    capture_end(&cap);
}
BENCHMARK(BM_OpenWithAValidFullIndex)->Unit(benchmark::kMicrosecond);

void BM_DrawWithIndexNearlyFull(benchmark::State& state) {
    console_capture cap;
    capture_begin(&cap);
    rng_seed(77);
    write_file(SENTENCE_FILE, full_sentence_file());
    write_file(PHRASE_TABLE_FILE, std::string(PHRASE_HEADER_SIZE, '\0'));
    if (!open_game_data(100)) {
        state.SkipWithError("no game data");
        capture_end(&cap);
        return;
    }
    // Mark 32,000 sentences in use, spread over the whole index.
    std::vector<int> order = shuffled_sentences();
    for (size_t i = 0; i < 32000; ++i) mark_sentence_in_use(order[i]);
    capture_output(&cap);
    for (auto _ : state) {
        int slot = draw_new_phrase();
        state.PauseTiming();
        phrase_rec rec;
        if (slot != 1 || read_phrase(1, &rec, false) < 0) {
            state.SkipWithError("draw failed");
            break;
        }
        // Back to an empty table with the same 32,000 sentences in use.
        release_sentence(rec.sentence_number);
        truncate(PHRASE_TABLE_FILE, 0);
        write_file(PHRASE_TABLE_FILE, std::string(PHRASE_HEADER_SIZE, '\0'));
        state.ResumeTiming();
    }
    close_game_data();
    capture_end(&cap);
}
BENCHMARK(BM_DrawWithIndexNearlyFull)->Unit(benchmark::kMillisecond);

/* The calls behind a draw, on an empty board and with 32,000 sentences in
   use. The least a draw can make: lock the phrase table and read its header,
   lock and read the index, fetch the sentence, mark it in use, write the
   slot past the last one and then the header that counts it, unlock both
   (10). */
void print_draw_calls() {
    console_capture cap;
    capture_begin(&cap);
    std::printf("\nCalls that reach the file system (one round trip each on a network mount):\n");
    rng_seed(77);
    write_file(SENTENCE_FILE, full_sentence_file());
    for (int in_use : {0, 32000}) {
        write_file(PHRASE_TABLE_FILE, std::string(PHRASE_HEADER_SIZE, '\0'));
        unlink(INDEX_FILE);
        if (!open_game_data(100)) break;
        std::vector<int> order = shuffled_sentences();
        for (size_t i = 0; i < size_t(in_use); ++i) mark_sentence_in_use(order[i]);
        char kinds[256];
        int slot = 0;
        uint64_t calls = file_calls_of([&] { slot = draw_new_phrase(); }, kinds, sizeof kinds);
        if (slot == 1) print_call_row("a draw", in_use, "in use", calls, 10, kinds);
        close_game_data();
        gw_term.line_count = 0;
        capture_output(&cap);
    }
    capture_end(&cap);
}

} // namespace

int main(int argc, char** argv) {
    return run_benchmarks_then(argc, argv, print_draw_calls);
}
