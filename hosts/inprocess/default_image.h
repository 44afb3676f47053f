#pragma once

#include <cstdint>

#include "hosts/inprocess/host_image.h"

namespace lumenfold::host {

// The size of the built-in picture.
constexpr int32_t kDuskSkyWidth = 1600;
constexpr int32_t kDuskSkyHeight = 1000;

// The picture a render uses when it is given none: a dusk sky, deep blue above, glowing orange
// at the horizon, over a dark band of land. 8-bit RGB.
HostImage dusk_sky(int32_t width = kDuskSkyWidth, int32_t height = kDuskSkyHeight);

} // namespace lumenfold::host
