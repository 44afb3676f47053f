#pragma once

// Moving a GIMP drawable's pixels to and from the filter's image layout, through GEGL buffers
// at the image's own precision and colour space. The only GIMP-specific pixel code.

#include <libgimp/gimp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hosts/inprocess/host_image.h"
#include "platform/pixel_rect.h"

namespace lumenfold::gimp {

// How a drawable's samples are held for the filter: 8-bit, 16-bit or float, with the image's
// encoding (gamma or linear) and colour space. Half, double and 32-bit integer precisions are
// worked on as float and converted back by GEGL.
struct LayerFormat {
    const Babl* babl = nullptr;
    host::SampleType type = host::SampleType::u8;
    int32_t colour_planes = 3;
    bool alpha = false;
};

LayerFormat layer_format(gint32 image, gint32 drawable);

// The whole drawable in the filter's layout; false with `error` when it cannot be held.
bool read_layer(gint32 drawable, const LayerFormat& format, host::HostImage& layer,
                std::string& error);

// The selection's coverage (0..255) for each pixel of the drawable, or empty when nothing is
// selected.
std::vector<uint8_t> read_selection(gint32 image, gint32 drawable);

// Writes the whole layer to the drawable's shadow buffer.
void write_shadow(gint32 drawable, const LayerFormat& format, const host::HostImage& layer);

} // namespace lumenfold::gimp
