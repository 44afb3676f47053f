#pragma once

// Big-endian numbers in byte buffers: the byte order of settings files, the dot map, and the
// JPEG and metadata structures.

#include <cstdint>
#include <vector>

namespace lumenfold {

inline void put_be16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

inline void put_be32(std::vector<uint8_t>& out, uint32_t v) {
    put_be16(out, v >> 16);
    put_be16(out, v & 0xFFFF);
}

inline int32_t get_be32(const uint8_t* at) {
    return int32_t(uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 |
                   uint32_t(at[3]));
}

} // namespace lumenfold
