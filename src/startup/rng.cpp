// The pseudo-random generator (stub while the real code is written).
#include "startup/rng.h"

void rng_seed(uint32_t) {}
int rng_next() { return 0; }
