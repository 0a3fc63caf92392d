// The game's one pseudo-random generator: the classic linear congruential
// generator of the C library's example rand(), values 0..32767.
#include "startup/rng.h"

namespace {
uint32_t g_rng_state = 1;
}

void rng_seed(uint32_t seed) {
    g_rng_state = seed;
}

int rng_next() {
    g_rng_state = g_rng_state * 1103515245u + 12345u;
    return static_cast<int>((g_rng_state >> 16) & 0x7FFF);
}
