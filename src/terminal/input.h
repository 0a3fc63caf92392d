// Keys, time left, inactivity, the lost connection and the two hot keys.
#pragma once
#include <cstdint>

struct input_state {
    bool session_over = false;
    bool idle_warned = false;
    bool hot_key_busy = false;
};

// State of the keyboard, owned by input.cpp.
extern input_state gw_input;

bool is_sysop();
bool check_time();
// The connection is lost: nobody is there to wait for or to show anything to.
bool caller_gone();
// The caller is connected, the session goes on and time is left; unlike
// check_time it looks only, ending and saying nothing.
bool caller_has_time();
int poll_key();
// poll_key without giving up the time slice when no key is waiting: for
// loops that have work to do between polls (a long file being shown), where
// a wait of one tick per byte would stall the output.
int poll_key_now();
int read_key(bool hot_keys);
int await_key(bool hot_keys);
int await_key_in_set(bool hot_keys, const char* set);
// a-z to A-Z; every other key (scan-code values included) unchanged.
int upper_key(int k);
void press_any_key();
void reset_input_state();
