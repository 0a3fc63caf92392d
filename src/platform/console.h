// The caller's console: keys from standard input, the screen on standard
// output. The host relays both, so the door never opens a device of its own.
// This is the only place that knows about termios, poll and signals.
#pragma once
#include "platform/key_parser.h" // console_key

#include <cstddef>
#include <cstdint>
#include <string>

// Puts a terminal on standard input into raw mode for the run (restored on
// every way out), installs the signal handlers (SIGINT is Ctrl-Break,
// SIGHUP/SIGTERM are a lost connection, SIGPIPE is ignored) and attaches
// fds 0 and 1.
void console_open();
// Flushes pending output and restores the terminal. Safe to call twice.
void console_close();
// Tests attach pipes or socket pairs instead of fds 0 and 1; also resets the
// input parser, the output buffer and the lost-connection flag.
void console_attach(int in_fd, int out_fd);

// A line that carries a protocol of its own (telnet on a socket): the bytes
// read pass through `in`, which appends only the caller's data to `result`;
// the bytes written pass through `out`, which appends what goes on the wire.
// console_attach drops both.
using console_filter = void (*)(const uint8_t* bytes, size_t len, std::string* result);
void console_set_filters(console_filter in, console_filter out);

// True when a whole key is waiting. Never blocks.
bool console_key_waiting();
// Takes the next key; false when none is waiting. Never blocks.
bool console_read_key(console_key* key);
// Keys already read, taken without looking for more: no system call.
bool console_key_buffered();
bool console_take_key(console_key* key);
// Gives up the processor until input arrives, the connection is lost, a
// signal comes, the test clock moves, or at most max_ms passed (less while
// an escape sequence may still be finishing). Flushes output first.
void console_wait_input(int max_ms);
// Sleeps ms milliseconds (output is not flushed here). Ends early on
// Ctrl-Break and, when asked, as soon as the connection is lost; true when
// it was cut short.
bool console_sleep(int ms, bool end_on_lost_connection);
// The refusal texts' "press a key": flushes, then blocks until one byte
// arrives or the connection is gone.
void console_wait_key_blocking();

// The caller's terminal: CP437 (the default) or UTF-8. The door deals in
// CP437 bytes alone; for a UTF-8 terminal the console turns every byte it
// writes into the UTF-8 of its CP437 glyph and every character typed into
// one key, its CP437 byte (none when CP437 lacks it). Kept across
// console_attach: it belongs to the caller, not to the line.
void console_set_utf8(bool utf8);

// Output is gathered and written in blocks; everything is flushed before the
// program waits for anything and before it exits.
void console_write(const void* data, size_t len);
void console_flush();

// The lost connection: end of input, hang-up, broken pipe, SIGHUP, SIGTERM.
// Looks at the line first when no key is buffered.
bool console_connection_lost();
// The same without a look: what the last look, wait, write or signal saw.
// No system call.
bool console_connection_lost_seen();
// The signal (SIGHUP or SIGTERM) that ended the connection, or 0 when none
// came; and whether it is the hang-up one, for the sysop's log.
int console_lost_signal();
bool console_signal_was_hangup(int sig);
std::string console_signal_name(int sig);

// The Ctrl-Break handler, called from the SIGINT handler: it may only store
// a flag.
void console_set_break_handler(void (*handler)());
// Number of SIGINTs received so far; a wait that sees it change was broken.
uint32_t console_break_count();

// Counters for the benchmarks: write system calls made so far.
uint64_t console_write_calls();
