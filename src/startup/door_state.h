// One place that knows every piece of program-wide state of the door.
#pragma once

// Puts the state of every module back as a door finds it at start-up: no
// session, no settings, a fresh screen and keyboard, no locks, no player
// file, the host's node file rather than the game's own node list, the
// shared-file layer reporting to the caller. The door calls it
// first; every test harness calls it before it sets up the caller it wants,
// so the harnesses and the door start from the same values.
void reset_door_state();
