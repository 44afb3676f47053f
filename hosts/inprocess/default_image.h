#pragma once

#include <cstdint>

#include "hosts/inprocess/host_image.h"

namespace lumenfold::host {

// The picture a render uses when it is given none: a dusk sky, deep blue above, glowing orange
// at the horizon, over a dark band of land. 8-bit RGB.
HostImage dusk_sky(int32_t width = 1600, int32_t height = 1000);

} // namespace lumenfold::host
