/*
 * Reads the blend mode's name and lays the filter's float light output over the picture, sample by
 * sample, in linear float without clamping.
 */
#include "hosts/cli/hdr_blend.h"

#include <algorithm>
#include <cstring>

namespace lumenfold::cli {

bool parse_hdr_blend(const std::string& text, HdrBlend& blend) {
    if (text == "add") {
        blend = HdrBlend::add;
    } else if (text == "screen") {
        blend = HdrBlend::screen;
    } else if (text == "none") {
        blend = HdrBlend::none;
    } else {
        return false;
    }
    return true;
}

void lay_light_over(const host::HostImage& light, host::HostImage& picture, HdrBlend blend) {
    // Any mismatch (not float, different types or byte sizes) or the none mode leaves the picture
    // untouched, without an error.
    if (blend == HdrBlend::none || picture.type != host::SampleType::f32 ||
        light.type != picture.type || light.bytes.size() != picture.bytes.size()) {
        return;
    }
    const size_t planes = size_t(picture.planes());
    const size_t colour = size_t(picture.colour_planes);
    const size_t pixels = size_t(picture.width) * size_t(picture.height);
    auto* p = reinterpret_cast<float*>(picture.bytes.data());
    const auto* l = reinterpret_cast<const float*>(light.bytes.data());
    // Both pointers step a whole pixel of `planes` samples; colour samples come first, then alpha
    // at index `colour`.
    for (size_t i = 0; i < pixels; ++i, p += planes, l += planes) {
        for (size_t c = 0; c < colour; ++c) {
            const float a = p[c], b = l[c];
            if (blend == HdrBlend::add) {
                p[c] = a + b;
            } else if (a <= 1.0f && b <= 1.0f) {
                p[c] = a + b - a * b;
            } else {
                p[c] = std::max(a, b);
            }
        }
        if (picture.alpha) {
            // Alpha combines as one layer over another, e.g. 0.5 and 0.5 give 0.75.
            p[colour] = p[colour] + l[colour] * (1.0f - p[colour]);
        }
    }
}

} // namespace lumenfold::cli
