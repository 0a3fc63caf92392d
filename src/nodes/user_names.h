// Host user names from USER\NAME.DAT, looked up by user number.
#pragma once
#include <cstdint>

const char* User_Name(uint16_t n);
