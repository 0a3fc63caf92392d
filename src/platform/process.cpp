// What tells one door process from another started beside it: the process id
// and the sub-second part of the clock, for seeding the generator.
#include "platform/process.h"

#include <ctime>
#include <unistd.h>

uint32_t pf_seed_noise() {
    struct timespec ts = {};
    clock_gettime(CLOCK_REALTIME, &ts);
    uint32_t pid = static_cast<uint32_t>(getpid());
    uint32_t nsec = static_cast<uint32_t>(ts.tv_nsec);
    // Spread the pid over all 32 bits so neighbouring pids seed far apart.
    return pid * 2654435761u ^ nsec;
}
