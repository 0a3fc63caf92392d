// The door's process: what tells it from another started beside it, its
// environment, and its end.
#pragma once
#include <cstdint>

// Bits that differ between doors started in the same second: the process id
// and the nanoseconds of the real-time clock, mixed.
uint32_t pf_seed_noise();

// The environment variable, or nullptr.
const char* pf_getenv(const char* name);
// Ends the process: flushes and restores the console first.
[[noreturn]] void pf_exit(int code);
