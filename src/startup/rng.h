// The game's one pseudo-random generator: values 0..32767, seeded from the
// clock at start-up, used by the locking test, the phrase draw and the
// flashing board.
#pragma once
#include <cstdint>

void rng_seed(uint32_t seed);
int rng_next();
