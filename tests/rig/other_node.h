// "Another node" for the tests: a child process that runs a piece of door
// code and is driven over two pipes, so a race between nodes is forced
// step by step instead of hoped for. A node's waits for a lock can be held
// by the test (held_wait as the sleep hook) until it says go.
#pragma once
#include <functional>
#include <sys/types.h>

struct other_node {
    pid_t pid = -1;
    int to_node = -1;   // the test's "go"
    int from_node = -1; // the node's reports
};

// What a node reports when one of its waits (for a lock, say) begins.
constexpr int NODE_WAITING = -1000;

// Starts work in a child process with no player file open and its own
// random numbers; the child flushes its console and exits 0 when work
// returns. pid -1 when the pipes or the fork failed.
other_node start_other_node(const std::function<void()>& work);

// Runs work in a child process (another node, with no player file open)
// to its end and returns work's result as the child's exit code, or -1 when
// the child could not be started or did not exit.
int run_other_node(const std::function<int()>& work);

// In the node: tells the test v; returns on the test's go, or at once for
// good once the test has let the node run freely (finish_other_node).
void node_report(int v);
void node_await_go();
// In the node, as the sleep hook (pf_set_sleep_hook): says NODE_WAITING
// and waits for the test's go, so each wait for a lock ends on the test's
// word.
void node_held_wait(int ms);

// In the test: lets the node go on from its current wait.
bool node_go(const other_node& n);
// The node's next report (NODE_WAITING for a wait); false when the node
// ended without one.
bool node_next_report(const other_node& n, int* v);
// Lets every wait of the node end at once from now on, then collects its
// end: true when it exited 0.
bool finish_other_node(other_node* n);

// A node that holds a lock of the given type (F_RDLCK or F_WRLCK) over
// [start, start + length) of path, taken with raw OFD calls, as another
// program would. held is false when the lock could not be taken at once.
struct outside_range_lock {
    other_node holder;
    bool held = false;
    bool take(const char* path, short type, long start, long length);
    void let_go();
    ~outside_range_lock() { let_go(); }
};
