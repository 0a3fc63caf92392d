// The whole life of one run of the door: node directory, host session,
// refusals, locking test, configuration, welcome screen, game, goodbye.
#include "startup/entry.h"

int gwick_main(int, char**) {
    return 1;
}
void probe_locking() {}
