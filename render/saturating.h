#pragma once

#include <cstdint>

namespace lumenfold {

// a × b, held at the ends of the 64-bit range instead of overflowing. Settings far outside
// their ranges reach the renderer's arithmetic; in range no product comes near the limits.
inline int64_t mul_sat(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_mul_overflow(a, b, &r)) {
        return (a < 0) != (b < 0) ? INT64_MIN : INT64_MAX;
    }
    return r;
}

} // namespace lumenfold
