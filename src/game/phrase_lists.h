// What a caller is shown of the phrase table: the L and D listings, the
// refusal of a phrase that cannot be played, and the P key's choice.
#pragma once

void list_phrases();
void list_solved();
// The first playable slot after the given one (no wrap-around), or 0.
int next_playable(int after);
// True when slot n may be played; otherwise the caller has been told why.
bool check_phrase_choice(int n);
