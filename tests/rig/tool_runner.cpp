// Programs run as child processes, their output read over a pipe.
#include "tool_runner.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void record_end(tool_run* t, int status) {
    if (WIFSIGNALED(status)) {
        t->term_signal = WTERMSIG(status);
        // SIGKILL (9) gives 137. A program that itself exits with 137 gives the same code, but its
        // term_signal stays 0.
        t->exit_code = 128 + t->term_signal;
    } else {
        t->exit_code = WEXITSTATUS(status);
    }
}

// True when the program has ended and was reaped now (wait: blocking).
bool reap(tool_run* t, bool wait) {
    int status = 0;
    pid_t got;
    do got = waitpid(t->pid, &status, wait ? 0 : WNOHANG);
    while (got < 0 && errno == EINTR);
    // With WNOHANG, waitpid returns 0 while the program still runs; exit_code then stays -1, which
    // finish_tool's loop relies on.
    if (got != t->pid) return false;
    record_end(t, status);
    return true;
}

void close_pipe(tool_run* t) {
    if (t->out_fd >= 0) close(t->out_fd);
    // Marks the pipe as gone, so that a second call does nothing and read_some reports READ_END at
    // once.
    t->out_fd = -1;
}

enum read_result { READ_END, READ_NOTHING, READ_SOME };

// Waits up to wait_ms for output and reads what is there.
read_result read_some(tool_run* t, int wait_ms) {
    if (t->out_fd < 0) return READ_END;
    struct pollfd p = {t->out_fd, POLLIN, 0};
    int ready = poll(&p, 1, wait_ms);
    if (ready < 0) return errno == EINTR ? READ_NOTHING : READ_END;
    if (ready == 0) return READ_NOTHING;
    char buf[4096];
    ssize_t n = read(t->out_fd, buf, sizeof buf);
    if (n > 0) {
        t->output.append(buf, size_t(n));
        return READ_SOME;
    }
    if (n < 0 && errno == EINTR) return READ_NOTHING;
    close_pipe(t);
    return READ_END;
}

// Everything the pipe holds now, without waiting for more.
void drain(tool_run* t) {
    while (read_some(t, 0) == READ_SOME) {
    }
}

} // namespace

tool_call program_call(const std::string& program, const std::vector<std::string>& args) {
    tool_call call;
    call.program = program;
    call.args = args;
    return call;
}

tool_call host_tool_call(const std::vector<std::string>& args) {
    return program_call(GWICK_TOOLS_DIR "/gwick-host", args);
}

tool_call sysop_tool_call(const std::vector<std::string>& args) {
    return program_call(GWICK_TOOLS_DIR "/gwick-sysop", args);
}

bool start_tool(tool_run* t, const tool_call& call) {
    *t = tool_run{};
    std::vector<std::string> words = {call.program};
    words.insert(words.end(), call.args.begin(), call.args.end());
    std::vector<char*> argv;
    // argv points into the strings of words, so words must not change from here until execv.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int fds[2];
    // The close-on-exec flag keeps both ends out of executed programs; the copies dup2 makes on 1
    // and 2 do not carry it.
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        int none = open("/dev/null", O_RDONLY);
        if (none < 0 || dup2(none, 0) < 0 || dup2(fds[1], 1) < 0 || dup2(fds[1], 2) < 0) _exit(126);
        // The directory changes before execv, so a relative program path is looked up from
        // call.dir.
        if (!call.dir.empty() && chdir(call.dir.c_str()) != 0) _exit(126);
        if (!call.locale.empty()) setenv("LC_ALL", call.locale.c_str(), 1);
        execv(argv[0], argv.data());
        // start_tool has already succeeded in the parent, so a failed exec shows only as exit code
        // 127, and a failed setup step as 126.
        _exit(127);
    }
    // While the parent held this write end, reading could never reach the end of the pipe.
    close(fds[1]);
    t->pid = pid;
    t->out_fd = fds[0];
    t->timeout_ms = call.timeout_ms;
    return true;
}

bool tool_ended(tool_run* t) {
    if (t->exit_code != -1) return true;
    if (t->pid < 0) return false;
    // Reaped before draining: once the program has ended, all it wrote is in the pipe, so the
    // drain misses none of it.
    bool ended = reap(t, false);
    drain(t); // a program that writes much must not stall on a full pipe
    return ended;
}

int finish_tool(tool_run* t) {
    if (t->pid < 0) return t->exit_code;
    auto start = std::chrono::steady_clock::now();
    while (t->exit_code == -1) {
        if (reap(t, false)) break;
        auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        // The time counts from the call of finish_tool, not from start_tool.
        if (t->timeout_ms > 0 && spent.count() > t->timeout_ms) {
            kill(t->pid, SIGKILL);
            t->timed_out = true;
            reap(t, true);
            break;
        }
        // Waiting up to 50 ms for output also paces the loop. With the pipe closed nothing would
        // wait, so a 10 ms sleep keeps it from spinning until the program ends.
        if (t->out_fd < 0 || read_some(t, 50) == READ_END) poll(nullptr, 0, 10);
    }
    drain(t);
    close_pipe(t);
    return t->exit_code;
}

tool_run run_tool(const tool_call& call) {
    tool_run t;
    if (start_tool(&t, call)) finish_tool(&t);
    return t;
}
