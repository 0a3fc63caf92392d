// Shows a text or screen file (attribute codes and raw ANSI allowed), with
// paging, stopping on a key, and emptying it afterwards when asked.
#pragma once

void show_text_file(const char* path, bool truncate_after);
