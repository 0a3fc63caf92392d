// What one step of the door asks of the file system, counted through the
// platform's call table (every open, read, write, lock, stat and rename the
// door makes on a file goes through it), printed beside the least a step
// could make: on a network mount each call is a round trip.
#pragma once
#include "platform/file_calls.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>

// Counts the calls made by step(), whose kinds are printed with the total.
template <typename Step> uint64_t file_calls_of(Step step, char* kinds, size_t kinds_size) {
    pf_reset_call_counts();
    step();
    uint64_t total = pf_call_count_of(PF_ALL_CALLS);
    size_t used = 0;
    kinds[0] = '\0';
    for (int k = 0; k < PF_CALL_KINDS; ++k) {
        uint64_t n = pf_call_count(pf_call_kind(k));
        if (n == 0 || used >= kinds_size) continue;
        int w = snprintf(kinds + used, kinds_size - used, "%s%s %llu", used ? ", " : "",
                         pf_call_name(pf_call_kind(k)), static_cast<unsigned long long>(n));
        if (w > 0) used += size_t(w);
    }
    return total;
}

// One row, in the layout of the per-node rows of bench_syscalls.
inline void print_call_row(const char* path, int size, const char* unit, uint64_t now,
                           uint64_t least, const char* kinds) {
    std::printf("  %-28s %6d %-8s %7llu   least %4llu   %-9s (%s)\n", path, size, unit,
                static_cast<unsigned long long>(now), static_cast<unsigned long long>(least),
                now <= 2 * least ? "within 2x" : "OVER 2x", kinds);
}

// A benchmark program's main: the benchmarks, then its rows of calls.
inline int run_benchmarks_then(int argc, char** argv, void (*rows)()) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rows();
    return 0;
}
