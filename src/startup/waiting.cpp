// Waiting (stub while the real code is written).
#include "startup/waiting.h"

void idle_wait(uint16_t) {}
int idle_wait_target(uint16_t) { return 0; }
void release_time_slice() {}
void install_critical_handler() {}
