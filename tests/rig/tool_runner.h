// A program run as a sysop or a script runs it: gwick-host, gwick-sysop, or
// a shell line of the packaging tests. Its stdout and stderr are read
// together into one text, as they would interleave on a terminal, and its
// end is told apart as an exit code or a signal.
#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

// What to run. program is a path (no search of PATH); args come after the
// program's own name. The tool writes names for its locale's character
// set, so the locale is set for the run: "C" (CP437 as stored) unless a
// test asks for another; "" leaves the test's own.
struct tool_call {
    std::string program;
    std::vector<std::string> args;
    std::string dir;          // where it starts; "" for the test's directory
    std::string locale = "C"; // LC_ALL for the run
    int timeout_ms = 20000;   // killed after this long; 0 waits without limit
};

// program with args, the rest as the defaults above.
tool_call program_call(const std::string& program, const std::vector<std::string>& args);

// This build's gwick-host and gwick-sysop with args.
tool_call host_tool_call(const std::vector<std::string>& args);
tool_call sysop_tool_call(const std::vector<std::string>& args);

// One run: stdin is /dev/null, stdout and stderr go to one pipe.
struct tool_run {
    pid_t pid = -1;
    int out_fd = -1;
    std::string output;  // stdout and stderr, as read so far
    int exit_code = -1;  // -1 until it ended; 128 + signal when killed
    int term_signal = 0; // the signal that ended it, 0 when it exited
    bool timed_out = false;
    int timeout_ms = 0; // the call's
};

// Starts the program and leaves it running; false when no pipe or process
// could be had (nothing is left open then).
bool start_tool(tool_run* t, const tool_call& call);
// True once the program has ended (reaped here, with what it wrote read
// into output); false while it runs. Never waits.
bool tool_ended(tool_run* t);
// Reads the output to the program's end and reaps it: its exit code, or
// 128 + the signal (SIGKILL when it outran the call's timeout). Output is
// read until the program itself has ended, not until every process it left
// behind lets go of the pipe.
int finish_tool(tool_run* t);
// start_tool and finish_tool in one: the run as it ended (exit_code -1
// when it could not be started).
tool_run run_tool(const tool_call& call);
