// Yes/no questions, the number-or-command prompt, and one-line text input.
#pragma once
#include <cstdint>

bool confirm_yes(const char* question);
// 0..max, -1 for no answer, or minus the upper-case code of a command key.
int32_t read_choice(bool hot_keys, const char* keys, int32_t max);
// buffer holds at least max_len + 1 bytes; true when Enter accepted it.
bool read_text_line(char* buffer, int max_len, uint8_t field_attr);
