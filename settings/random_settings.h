#pragma once

// Random settings: a random but plausible sun, drawn in a fixed order from a generator whose
// sequence for a seed is ours, so the same seed gives the same settings everywhere.

#include <cstdint>

#include "settings/parameter_record.h"

namespace lumenfold {

// A generator of numbers 0..32767 with a fixed sequence for each seed (the classic linear
// congruential formula of the C library's reference implementation).
struct RandomSource {
    uint32_t state = 1;
    int32_t next() {
        state = state * 1103515245u + 12345u;
        return int32_t((state >> 16) & 0x7FFF);
    }
};

// An integer in [low, high] (the bounds swapped when reversed): draws shifted right by 4,
// masked with the smallest 2^k − 1 not below high − low, until one fits.
int32_t random_in_range(RandomSource& random, int32_t low, int32_t high);

// Red, green and blue, in that order, each the low 8 bits of one draw.
void random_color(RandomSource& random, uint16_t& red, uint16_t& green, uint16_t& blue);

// Replaces the settings with random ones in the fixed order; glue and centre stay as they are.
void randomise(RandomSource& random, ParameterRecord& params);

} // namespace lumenfold
