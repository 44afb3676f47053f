/*
 * A half-open pixel rectangle with size, emptiness and point tests, and the intersection of two
 * rectangles.
 */
#pragma once

#include <algorithm>
#include <cstdint>

namespace lumenfold {

// A rectangle of pixels: rows top .. bottom - 1, columns left .. right - 1.
struct PixelRect {
    int32_t top = 0, left = 0, bottom = 0, right = 0;

    constexpr int32_t width() const { return right - left; }
    constexpr int32_t height() const { return bottom - top; }
    // This also counts inverted rectangles, where right < left or bottom < top, as empty.
    constexpr bool empty() const { return right <= left || bottom <= top; }
    constexpr bool contains(int32_t x, int32_t y) const {
        return x >= left && x < right && y >= top && y < bottom;
    }
    friend constexpr bool operator==(const PixelRect&, const PixelRect&) = default;
};

// When a and b do not overlap, the result is inverted (e.g. left 10, right 5), so width() is
// negative. Test it with empty().
constexpr PixelRect intersect(const PixelRect& a, const PixelRect& b) {
    return {std::max(a.top, b.top), std::max(a.left, b.left), std::min(a.bottom, b.bottom),
            std::min(a.right, b.right)};
}

} // namespace lumenfold
