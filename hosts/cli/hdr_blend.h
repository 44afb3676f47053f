#pragma once

// At 32 bits the filter draws only the sun's light, as a layer of its own would hold it. The
// command stands in for the paint program that lays that layer over the picture: in linear
// float, without clamping, so values above 1.0 survive.

#include <string>

#include "hosts/inprocess/host_image.h"

namespace lumenfold::cli {

enum class HdrBlend {
    add,    // picture + light: how light adds up
    screen, // 1 − (1 − picture)(1 − light) up to 1; above 1 the brighter of the two
    none,   // the filter's own output: the light alone
};

bool parse_hdr_blend(const std::string& text, HdrBlend& blend);

// Lays the light (the filter's output on a black, transparent copy of the picture) over the
// picture, sample by sample, into `picture`. Both are 32-bit images of the same size and layout.
// Alpha, when present, combines as one layer over the other.
void lay_light_over(const host::HostImage& light, host::HostImage& picture, HdrBlend blend);

} // namespace lumenfold::cli
