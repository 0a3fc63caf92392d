// In-process test harness: the door's console attached to pipes, so a unit
// test types keys and reads back the exact bytes the caller would see, and a
// scratch directory to serve as the game directory.
#pragma once
#include <string>

struct console_capture {
    int keys_write = -1;     // the test writes keys here
    int screen_read = -1;    // the test reads the screen here
    std::string saved_cwd;   // restored by capture_end
    std::string temp_dir;    // the scratch game directory (current directory)
    int door_keys_read = -1; // the door's ends of the two pipes
    int door_screen_write = -1;
};

// Attaches the console to fresh pipes, resets the terminal and input state
// (current_attr 0, capture on as after the host-session load, line_count 0),
// fills the session with a colour ANSI caller on node 1 of 4 (24 rows, an
// hour left, user 1 "Test Caller", session_start now), marks locking as
// working, sets the clock offset to 0 and makes a scratch directory the
// current directory.
void capture_begin(console_capture* c);
// Queues keys for the door to read.
void capture_keys(console_capture* c, const std::string& keys);
// Flushes the console and returns every byte written since the last call.
std::string capture_output(console_capture* c);
// Restores the directory, removes the scratch directory, closes the pipes.
void capture_end(console_capture* c);

// Makes a fresh directory under the system's temporary directory.
std::string make_temp_dir();
void remove_tree(const std::string& path);
