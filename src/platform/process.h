// What tells one door process from another started beside it.
#pragma once
#include <cstdint>

// Bits that differ between doors started in the same second: the process id
// and the nanoseconds of the real-time clock, mixed.
uint32_t pf_seed_noise();
