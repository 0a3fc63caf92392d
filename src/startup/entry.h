// The whole life of one run of the door on one node.
#pragma once
#include <cstdint>

// Returns the process exit code (always 1; 0 only after a player-file
// failure, which exits from inside).
int gwick_main(int argc, char** argv);
// The generator's seed at start-up: differs between doors started in the
// same second.
uint32_t door_seed();
// Sets locking_works by trying to lock a scratch file; only a lock the
// system cannot take turns the locks off, other failures are tried again.
void probe_locking();
// With the locks off and more than one node, says so and returns true: the
// door must not play.
bool refuse_play_without_locks();
