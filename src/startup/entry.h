// The whole life of one run of the door on one node.
#pragma once

// Returns the process exit code (always 1; 0 only after a player-file
// failure, which exits from inside).
int gwick_main(int argc, char** argv);
// Sets locking_works by trying once to lock a scratch file.
void probe_locking();
