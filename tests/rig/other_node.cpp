// Other nodes as child processes, driven over pipes by the test.
#include "other_node.h"
#include "range_locks.h"

#include "platform/console.h"
#include "players/players.h"
#include "startup/rng.h"

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The node's ends of its two pipes (in the child only).
int g_to_test = -1;
int g_from_test = -1;

} // namespace

other_node start_other_node(const std::function<void()>& work) {
    int down[2], up[2];
    if (pipe(down) != 0) return {};
    if (pipe(up) != 0) {
        close(down[0]);
        close(down[1]);
        return {};
    }
    // Whatever the test has gathered must not come out twice.
    fflush(nullptr);
    console_flush();
    pid_t pid = fork();
    if (pid == 0) {
        close(down[1]);
        close(up[0]);
        g_from_test = down[0];
        g_to_test = up[1];
        rng_seed(uint32_t(getpid()) * 2654435761u);
        gw_player_file = -1; // the test's handle, and the locks on it, are not this node's
        work();
        console_flush();
        _exit(0);
    }
    close(down[0]);
    close(up[1]);
    if (pid < 0) {
        close(down[1]);
        close(up[0]);
        return {};
    }
    return {pid, down[1], up[0]};
}

int run_other_node(const std::function<int()>& work) {
    fflush(nullptr);
    console_flush();
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        gw_player_file = -1; // the test's handle, and the locks on it, are not this node's
        int code = work();
        console_flush();
        _exit(code);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void node_report(int v) {
    if (write(g_to_test, &v, sizeof v) != ssize_t(sizeof v)) _exit(3);
}

void node_await_go() {
    char c;
    if (read(g_from_test, &c, 1) < 0) _exit(4);
}

void node_held_wait(int) {
    node_report(NODE_WAITING);
    node_await_go();
}

bool node_go(const other_node& n) {
    return write(n.to_node, "g", 1) == 1;
}

bool node_next_report(const other_node& n, int* v) {
    return read(n.from_node, v, sizeof *v) == ssize_t(sizeof *v);
}

bool finish_other_node(other_node* n) {
    if (n->pid < 0) return false;
    close(n->to_node);
    int v;
    while (read(n->from_node, &v, sizeof v) == ssize_t(sizeof v)) {
    }
    close(n->from_node);
    int status = 0;
    waitpid(n->pid, &status, 0);
    n->pid = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool outside_range_lock::take(const char* path, short type, long start, long length) {
    std::string name = path;
    holder = start_other_node([name, type, start, length] {
        node_report(outside_lock(name, type, start, length) >= 0 ? 1 : 0);
        node_await_go();
    });
    int v = 0;
    held = node_next_report(holder, &v) && v == 1;
    return held;
}

void outside_range_lock::let_go() {
    if (holder.pid < 0) return;
    node_go(holder);
    finish_other_node(&holder);
    held = false;
}
