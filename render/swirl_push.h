#pragma once

// The offsets the swirls give texture positions of the sun's surface: each swirl's push on a
// position, added up in the swirls' order, rounding after each. A position's additions wait
// for one another, but positions are independent, so they are worked out side by side in SIMD
// lanes, one position per lane.
//
// swirl_pushes_scalar and swirl_offsets_scalar are the readable reference; swirl_offsets gives
// the same offsets, on every instruction set it dispatches to, and falls back on the reference
// outside the range where that is proven (see swirl_pushes_in_lanes).

#include <cstdint>

namespace lumenfold {

// Room for every swirl of a sun.
constexpr int32_t kSwirlSlots = 128;

// The swirls a position is pushed by, in the order their pushes are added.
struct SwirlField {
    int32_t count = 0;
    int64_t radius = 1; // a swirl pushes positions closer than this on both axes
    float gain = 0;     // the push's scale: strength / radius²
    int32_t centre_x[kSwirlSlots] = {};
    int32_t centre_y[kSwirlSlots] = {};
    int32_t outward[kSwirlSlots] = {}; // 1: pushes by radius − distance, 0: by distance − radius
    int32_t radial[kSwirlSlots] = {};  // 1: along the offset, 0: across it
};

// What each swirl adds to the position's offset, or pushed[n] == 0 when swirl n does not push.
struct SwirlPushes {
    float add_x[kSwirlSlots];
    float add_y[kSwirlSlots];
    int32_t pushed[kSwirlSlots];
};

// The pushes of `field` on position (a, b), computed one swirl at a time.
void swirl_pushes_scalar(const SwirlField& field, int32_t a, int32_t b, SwirlPushes& out);

// True when lanes give exactly the reference's pushes for this field and position: every
// offset a swirl can push from is below 2^24 on each axis (so it and every intermediate value
// is a whole float and no conversion saturates) and the position's coordinates lie within
// ±2^30 (so offsets fit 32-bit lanes).
bool swirl_pushes_in_lanes(const SwirlField& field, int32_t a, int32_t b);

// True when no offset or sum of a push to it can come near ±2^24 for this field, whatever the
// position: each push is at most about 2 × radius² × |gain| (the push's factors are at most the
// radius each), and `count` of them add up. Lanes then keep the offsets as whole floats.
bool swirl_offsets_stay_small(const SwirlField& field);

// The offset `o` after one swirl's push `add`: added as floats, then truncated. A position's
// pushes are added in the swirls' order, truncating after each.
int32_t add_push(int32_t o, float add);

// The offsets the swirls of `field` give the `count` positions (a[i], b[i]): each position's
// pushes (swirl_pushes_scalar) added up in the swirls' order by add_push, from 0.
void swirl_offsets_scalar(const SwirlField& field, const int32_t* a, const int32_t* b,
                          int32_t count, int32_t* ox, int32_t* oy);

// Positions the lanes of swirl_offsets take at once: a whole number of vectors on every target.
constexpr int32_t kSwirlOffsetGroup = 64;

// swirl_offsets_scalar, bit for bit. The order of a position's additions is fixed, but
// different positions are independent: where swirl_pushes_in_lanes allows it for every
// position, the positions are taken a vector at a time, each lane making one position's pushes
// and additions swirl after swirl.
void swirl_offsets(const SwirlField& field, const int32_t* a, const int32_t* b, int32_t count,
                   int32_t* ox, int32_t* oy);

} // namespace lumenfold
