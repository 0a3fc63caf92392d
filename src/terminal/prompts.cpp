// Yes/no questions, the number-or-command prompt, one-line text input.
#include "terminal/prompts.h"

bool confirm_yes(const char*) { return false; }
bool confirm_no(const char*) { return false; }
int32_t read_choice(bool, const char*, int32_t) { return -1; }
bool read_text_line(char*, int, uint8_t) { return false; }
