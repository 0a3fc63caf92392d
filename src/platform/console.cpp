// The caller's console (stub while the real code is written).
#include "platform/console.h"

void console_open() {}
void console_close() {}
void console_attach(int, int) {}
bool console_key_waiting() { return false; }
bool console_read_key(console_key*) { return false; }
void console_wait_input(int) {}
void console_wait_key_blocking() {}
void console_write(const void*, size_t) {}
void console_flush() {}
bool console_connection_lost() { return false; }
void console_set_break_handler(void (*)()) {}
uint32_t console_break_count() { return 0; }
uint64_t console_write_calls() { return 0; }
