// Little-endian fields of the shared files, read and written byte by byte so
// that the layout on disk never depends on how this machine lays out memory.
#pragma once
#include <cstdint>

inline void put_u16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void put_i16(uint8_t* p, int16_t v) {
    put_u16(p, uint16_t(v));
}
inline void put_i32(uint8_t* p, int32_t v) {
    uint32_t u = uint32_t(v);
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(u >> (8 * i));
}
inline uint16_t get_u16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
inline int16_t get_i16(const uint8_t* p) {
    return int16_t(get_u16(p));
}
inline int32_t get_i32(const uint8_t* p) {
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= uint32_t(p[i]) << (8 * i);
    return int32_t(u);
}
