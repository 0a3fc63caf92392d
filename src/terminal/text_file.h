// Shows a text or screen file (attribute codes and raw ANSI allowed), with
// paging, stopping on a key, and emptying it afterwards when asked.
#pragma once
#include <cstdint>

void show_text_file(const char* path, bool truncate_after);

// The display itself: shows length bytes of an open handle from its current
// position (from memory when length <= 32766, else byte by byte), stopping
// on a key or at the session's end. No colour resets, no truncation, the
// handle stays open. Message files use it to show exactly the bytes present
// when they looked, so a message appended meanwhile is kept for next time.
void show_text_span(int handle, int64_t length);
