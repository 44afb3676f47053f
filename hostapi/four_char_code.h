#pragma once

#include <cstdint>

// A four-character code ("Fsol", "0014", "PSP8") is a 32-bit number whose characters read in
// big-endian order: the first character is the most significant byte.
constexpr uint32_t four_char_code(const char (&text)[5]) {
    return (uint32_t(uint8_t(text[0])) << 24) | (uint32_t(uint8_t(text[1])) << 16) |
           (uint32_t(uint8_t(text[2])) << 8) | uint32_t(uint8_t(text[3]));
}
