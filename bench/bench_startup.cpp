// Costs of a running door as a caller feels them, measured on the real gwick
// under a pseudo-terminal: CPU spent while the caller sits at a prompt, write
// calls spent on a large screen file, and how soon a typed key is echoed.
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "host_rig.h"

namespace {

const std::string SAMPLE_DATA = std::string(GWICK_SOURCE_DIR) + "/data";

// utime + stime of a process, in seconds.
double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close_paren = text.rfind(')');
    if (close_paren == std::string::npos) return -1;
    std::istringstream fields(text.substr(close_paren + 2));
    std::string field;
    // Fields after the name start at 3 (state); utime is 14, stime 15.
    unsigned long long utime = 0, stime = 0;
    for (int n = 3; n <= 15 && fields >> field; n++) {
        if (n == 14) utime = std::stoull(field);
        if (n == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Time the process has spent on a CPU, in seconds, to the nanosecond
// (/proc/<pid>/schedstat); the clock ticks of /proc/<pid>/stat are 10 ms
// coarse, too coarse to tell 0.02 s from 0.03 s. -1 when not available.
double cpu_seconds_fine(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    unsigned long long ns = 0;
    if (!(in >> ns)) return -1;
    return static_cast<double>(ns) / 1e9;
}

// Write system calls the process has made so far (/proc/<pid>/io syscw).
long write_calls(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    long value = 0;
    while (in >> key >> value)
        if (key == "syscw:") return value;
    return -1;
}

// Starts a door and answers its pauses until the main menu asks.
bool reach_menu(door* d, const bbs& b) {
    caller_info caller;
    if (!start_door(d, b, 1, caller)) return false;
    for (int i = 0; i < 100; i++) {
        door_drain(d, 100);
        std::string seen = d->output.substr(d->mark);
        if (seen.find("Your Choice > ") != std::string::npos) {
            door_take(d);
            return true;
        }
        if (seen.find("[Press any key]") != std::string::npos) {
            door_take(d);
            door_send(d, "\r");
        }
    }
    return false;
}

// A door on a fresh sample BBS, waiting at its menu prompt; false (and the
// benchmark marked as failed, everything cleaned up) when it never gets there.
bool open_at_menu(benchmark::State& state, bbs* b, door* d) {
    *b = make_bbs(4, SAMPLE_DATA);
    if (reach_menu(d, *b)) return true;
    state.SkipWithError("the door never reached its menu");
    door_cleanup(d);
    remove_bbs(*b);
    return false;
}

// Quits the door from its menu and removes its BBS.
void quit_from_menu(bbs* b, door* d) {
    door_send(d, "Q");
    door_wait_exit(d, 5000);
    door_cleanup(d);
    remove_bbs(*b);
}

void BM_IdleAtPromptCpu(benchmark::State& state) {
    const int idle_seconds = static_cast<int>(state.range(0));
    for (auto _ : state) {
        bbs b;
        door d;
        if (!open_at_menu(state, &b, &d)) break;
        double before = cpu_seconds(d.pid);
        double fine_before = cpu_seconds_fine(d.pid);
        std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
        double spent = cpu_seconds(d.pid) - before;
        double fine_spent = cpu_seconds_fine(d.pid) - fine_before;
        state.SetIterationTime(idle_seconds);
        state.counters["cpu_s"] = spent;
        if (fine_before >= 0) state.counters["cpu_ms_fine"] = fine_spent * 1000.0;
        state.counters["limit_s"] = 0.05;
        state.counters["ok"] = spent < 0.05 ? 1 : 0;
        quit_from_menu(&b, &d);
    }
}
BENCHMARK(BM_IdleAtPromptCpu)->Arg(20)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// System calls of one idle wake-up: strace -c attached for a few seconds to
// a door idle at the menu prompt, its total divided by the 55 ms wake-ups of
// that time. Skipped where strace is missing or may not attach.
void BM_IdleWakeupSyscalls(benchmark::State& state) {
    const int trace_seconds = static_cast<int>(state.range(0));
    for (auto _ : state) {
        bbs b;
        door d;
        if (!open_at_menu(state, &b, &d)) break;
        // Past the moment the clock file was written, so the figure is that
        // of a long idle stretch.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        std::string out = b.root + "/strace.out";
        std::string cmd = "timeout -s INT " + std::to_string(trace_seconds) + " strace -c -p " +
                          std::to_string(d.pid) + " -o " + out + " >/dev/null 2>&1";
        int rc = std::system(cmd.c_str());
        (void)rc;
        std::ifstream in(out);
        std::string line, last_total;
        while (std::getline(in, line))
            if (line.find(" total") != std::string::npos) last_total = line;
        long calls = -1;
        if (!last_total.empty()) {
            // "100.00  <seconds>  <usecs/call>  <calls>  [errors]  total"
            std::istringstream fields(last_total);
            std::string percent, seconds, usecs;
            fields >> percent >> seconds >> usecs >> calls;
        }
        quit_from_menu(&b, &d);
        if (calls < 0) {
            state.SkipWithError("strace could not trace the door here");
            break;
        }
        double wakeups = trace_seconds * 1000.0 / 55.0;
        state.SetIterationTime(trace_seconds);
        state.counters["calls"] = static_cast<double>(calls);
        state.counters["per_wakeup"] = static_cast<double>(calls) / wakeups;
    }
}
BENCHMARK(BM_IdleWakeupSyscalls)->Arg(5)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// A 30 KB welcome screen: each pager pause is one wait; between two pauses
// the door may make at most one write call per 512 bytes shown, plus the one
// flush before the wait.
void BM_ScreenFileWriteCalls(benchmark::State& state) {
    for (auto _ : state) {
        bbs b = make_bbs(4, SAMPLE_DATA);
        std::string screen;
        int last_line = 0;
        for (; screen.size() < 30 * 1024; last_line++)
            screen += "\x01"
                      "B\x01"
                      "HLine " +
                      std::to_string(last_line) + " " + std::string(60, '=') + "\r\n";
        const std::string last_text = "Line " + std::to_string(last_line - 1) + " ";
        write_file(b.game_dir + "/GWWELCOM.SCR", screen);
        door d;
        caller_info caller;
        start_door(&d, b, 1, caller);
        long calls = 0;
        size_t bytes = 0;
        int waits = 0;
        long last_calls = -1;
        size_t seen_to = 0;
        // Counted from the first pause to the pause after the screen's last
        // line, so start-up before it and the game after it stay out.
        while (door_expect(&d, "[Press any key]", 3000)) {
            long now = write_calls(d.pid);
            std::string shown = d.output.substr(seen_to, d.mark - seen_to);
            seen_to = d.mark;
            if (last_calls >= 0) {
                calls += now - last_calls;
                bytes += shown.size();
                waits++;
            }
            last_calls = now;
            if (shown.find(last_text) != std::string::npos) break;
            door_send(&d, "\r");
        }
        double allowed = static_cast<double>(bytes) / 512.0 + waits;
        state.SetIterationTime(1);
        state.counters["bytes"] = static_cast<double>(bytes);
        state.counters["waits"] = waits;
        state.counters["write_calls"] = static_cast<double>(calls);
        state.counters["allowed"] = allowed;
        state.counters["ok"] = (waits > 0 && static_cast<double>(calls) <= allowed) ? 1 : 0;
        door_cleanup(&d);
        remove_bbs(b);
    }
}
BENCHMARK(BM_ScreenFileWriteCalls)->Iterations(1)->UseManualTime();

// A digit typed at the main menu prompt and its echo; a backspace takes it
// away again before the next sample.
void BM_KeyEchoLatency(benchmark::State& state) {
    const int samples = static_cast<int>(state.range(0));
    for (auto _ : state) {
        bbs b;
        door d;
        if (!open_at_menu(state, &b, &d)) break;
        std::vector<double> ms;
        for (int i = 0; i < samples; i++) {
            auto t0 = std::chrono::steady_clock::now();
            door_send(&d, "1");
            if (!door_expect(&d, "1", 1000)) break;
            auto t1 = std::chrono::steady_clock::now();
            ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
            door_send(&d, "\b");
            door_expect(&d, "\b \b", 1000);
        }
        std::sort(ms.begin(), ms.end());
        double median = ms.empty() ? -1 : ms[ms.size() / 2];
        double p99 = ms.empty() ? -1 : ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
        state.SetIterationTime(1);
        state.counters["samples"] = static_cast<double>(ms.size());
        state.counters["median_ms"] = median;
        state.counters["p99_ms"] = p99;
        state.counters["ok"] = (!ms.empty() && median < 2.0) ? 1 : 0;
        quit_from_menu(&b, &d);
    }
}
BENCHMARK(BM_KeyEchoLatency)->Arg(500)->Iterations(1)->UseManualTime();

} // namespace

BENCHMARK_MAIN();
