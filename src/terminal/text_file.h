// Shows a text or screen file (attribute codes and raw ANSI allowed), with
// paging, stopping on a key, and emptying it afterwards when asked.
#pragma once
#include <cstdint>

void show_text_file(const char* path, bool truncate_after);

// The colour reset before and after a display. It goes to 0 and then to 7
// because set_color sends nothing when the colour already is 7, and the
// step to 7 from any other colour is a full reset: whatever the file left on
// the terminal (raw ANSI included) is cleared.
void reset_display_colors();

// The display itself: shows length bytes of an open handle from its current
// position (from memory when length <= 32766, else byte by byte), stopping
// on a key or at the session's end. No colour resets, no truncation, the
// handle stays open. Message files use it to show exactly the bytes present
// when they looked, so a message appended meanwhile is kept for next time.
// Returns the bytes of the span shown before the display stopped (a NUL in
// the whole-file path, a key, or the caller gone).
int64_t show_text_span(int handle, int64_t length);
