#pragma once

// The sun's surface noise (sun_texture) for a run of neighbouring positions on one row. The
// noise is whole-number arithmetic over small tables, the same for every position, so a run is
// worked out in SIMD lanes, one position per lane.
//
// surface_run_scalar is the readable reference (sun_texture, position by position);
// surface_run gives the same values on every instruction set it dispatches to.

#include <cstdint>

#include "render/sun_tables.h"

namespace lumenfold {

// The length of a run: a whole number of vectors on every target.
constexpr int32_t kSurfaceRun = 16;

// sun_texture(t, a0 + i, b) into out[i] for i < kSurfaceRun, position by position. The
// positions a0 .. a0 + kSurfaceRun − 1 must lie in the 32-bit range.
void surface_run_scalar(const SunTables& t, int32_t a0, int32_t b, int32_t* out);

// surface_run_scalar in lanes, value for value.
void surface_run(const SunTables& t, int32_t a0, int32_t b, int32_t* out);

} // namespace lumenfold
