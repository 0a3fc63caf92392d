// Keys, time left, inactivity, the lost connection and the hot keys.
#include "terminal/input.h"

input_state input;

bool is_sysop() { return false; }
bool check_time() { return false; }
int poll_key() { return 0; }
int read_key(bool) { return 0; }
int await_key(bool) { return 0; }
int await_key_in_set(bool, const char*) { return 0; }
void press_any_key() {}
int64_t time_remaining() { return 0; }
void reset_input_state() {}
