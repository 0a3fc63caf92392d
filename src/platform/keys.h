// Keys named once: the terminal sequences that stand for the PC keys without
// a character, their BIOS scan codes, and the key values the game gives them.
// The console turns sequences into scan codes; the input layer turns scan
// codes into key values. Both read the tables below.
#pragma once
#include <cstdint>

// BIOS scan codes of the keys that have no character code.
constexpr uint8_t SCAN_HOME = 0x47;
constexpr uint8_t SCAN_UP = 0x48;
constexpr uint8_t SCAN_LEFT = 0x4B;
constexpr uint8_t SCAN_RIGHT = 0x4D;
constexpr uint8_t SCAN_END = 0x4F;
constexpr uint8_t SCAN_DOWN = 0x50;
constexpr uint8_t SCAN_INS = 0x52;
constexpr uint8_t SCAN_DEL = 0x53;

// Key values: character codes as typed, and the values the scan codes
// become. Down reads as Enter and Up as the message hot key.
constexpr int KEY_NONE = 0;
constexpr int KEY_HOME = 2;
constexpr int KEY_CTRL_C = 3;
constexpr int KEY_END = 5;
constexpr int KEY_RIGHT = 6;
constexpr int KEY_BELL = 7;
constexpr int KEY_BACKSPACE = 8;
constexpr int KEY_LF = 10;
constexpr int KEY_ENTER = 13;
constexpr int KEY_DOWN = KEY_ENTER;
constexpr int KEY_CTRL_P = 16;
constexpr int KEY_CTRL_U = 21;
constexpr int KEY_ESC = 27;
constexpr int KEY_LEFT = 29;
constexpr int KEY_UP = 30;
constexpr int KEY_INS = 31;
constexpr int KEY_DEL = 127;

// Terminal sequence to scan code. A sequence not listed is swallowed whole.
struct raw_key {
    const char* sequence;
    uint8_t scan;
};

inline constexpr raw_key raw_keys[] = {
    {"\x1b[A", SCAN_UP},    {"\x1b[B", SCAN_DOWN}, {"\x1b[C", SCAN_RIGHT}, {"\x1b[D", SCAN_LEFT},
    {"\x1b[H", SCAN_HOME},  {"\x1b[F", SCAN_END},  {"\x1b[1~", SCAN_HOME}, {"\x1b[2~", SCAN_INS},
    {"\x1b[3~", SCAN_DEL},  {"\x1b[4~", SCAN_END}, {"\x1bOA", SCAN_UP},    {"\x1bOB", SCAN_DOWN},
    {"\x1bOC", SCAN_RIGHT}, {"\x1bOD", SCAN_LEFT}, {"\x1bOH", SCAN_HOME},  {"\x1bOF", SCAN_END},
};

// Scan code to key value. A scan code not listed is a key without meaning
// here (0, ignored).
struct scan_key {
    uint8_t scan;
    uint8_t key;
};

inline constexpr scan_key scan_keys[] = {
    {SCAN_HOME, KEY_HOME}, {SCAN_UP, KEY_UP},     {SCAN_LEFT, KEY_LEFT}, {SCAN_RIGHT, KEY_RIGHT},
    {SCAN_END, KEY_END},   {SCAN_DOWN, KEY_DOWN}, {SCAN_INS, KEY_INS},   {SCAN_DEL, KEY_DEL},
};
