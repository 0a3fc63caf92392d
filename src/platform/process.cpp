// The door's process: the process id and the sub-second part of the clock,
// for seeding the generator; the environment; the end of the run.
#include "platform/process.h"

#include <cstdlib>
#include <ctime>
#include <unistd.h>

#include "platform/console.h"

uint32_t pf_seed_noise() {
    struct timespec ts = {};
    clock_gettime(CLOCK_REALTIME, &ts);
    uint32_t pid = static_cast<uint32_t>(getpid());
    uint32_t nsec = static_cast<uint32_t>(ts.tv_nsec);
    // Spread the pid over all 32 bits so neighbouring pids seed far apart.
    return pid * 2654435761u ^ nsec;
}

const char* pf_getenv(const char* name) {
    return name ? std::getenv(name) : nullptr;
}

void pf_exit(int code) {
    console_close();
    std::exit(code);
}
