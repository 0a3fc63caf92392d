// Shows text and screen files.
#include "terminal/text_file.h"

void show_text_file(const char*, bool) {}
void show_text_span(int, int64_t) {}
