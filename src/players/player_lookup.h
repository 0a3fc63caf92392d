// The caller's player record for hosts that give no user number: DORINFO#.DEF
// never does, and the other drop files give 0 or less for a caller the host
// has not numbered (or an XTRN.DAT cut short before its line 17). Such a
// caller is known by name; no record of user 0 is ever made.
#pragma once

// Gives the session a user number when it has none: the number of the
// player record whose name is the caller's (case-blind), or, for a new
// caller, the next number above every one in the player file, with the
// record appended at once so that no other node can hand out the same
// number. True at once when the session has a number. False when start-up
// must end (no name, no number left); the message has been shown.
bool find_caller_record();
