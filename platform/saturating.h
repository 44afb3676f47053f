#pragma once

#include <cmath>
#include <cstdint>

namespace lumenfold {

// Float to integer, truncating toward zero; NaN gives 0 and values beyond the 32-bit range
// give its ends. Every float-to-integer step that can meet an unchecked value goes through it.
inline int32_t trunc_i32(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    if (value <= double(INT32_MIN)) {
        return INT32_MIN;
    }
    if (value >= double(INT32_MAX)) {
        return INT32_MAX;
    }
    return int32_t(value);
}

// a × b, held at the ends of the 64-bit range instead of overflowing.
inline int64_t mul_sat(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_mul_overflow(a, b, &r)) {
        return (a < 0) != (b < 0) ? INT64_MIN : INT64_MAX;
    }
    return r;
}

} // namespace lumenfold
