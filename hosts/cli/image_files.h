#pragma once

// Image files for the command-line host, through OpenImageIO: read into the host's image
// layout and written back, converting between a file's samples and the host's ranges.

#include <cstdint>
#include <string>
#include <vector>

#include "hosts/inprocess/host_image.h"

namespace lumenfold::cli {

struct LoadedImage {
    host::HostImage image;
    std::vector<uint8_t> icc; // the file's colour profile, if any
    int bits = 8;             // 8, 16 or 32: how the file stores its samples
    bool half = false;        // 16-bit floats: written back as such
};

// 8-bit files load as 8-bit images, 16-bit (and other integer) files as 16-bit images in the
// host's 0..32768 range, half and float files as 32-bit images. One or two channels load as
// grey, an alpha channel as the transparency plane.
bool load_image(const std::string& path, LoadedImage& out, std::string& error);

// A grey image of width × height as selection coverage, one byte a pixel.
bool load_mask(const std::string& path, int32_t width, int32_t height, std::vector<uint8_t>& mask,
               std::string& error);

// Writes `image` at `bits` (8, 16 or 32) in the format of the path's extension. The file is
// written beside the target under a temporary name and renamed only when complete.
bool save_image(const std::string& path, const host::HostImage& image, int bits, bool half,
                const std::vector<uint8_t>& icc, std::string& error);

// Host 16-bit samples (0..32768) from file samples (0..65535) and back: black and white stay
// exact and a value moves by at most one step of the smaller range.
uint16_t to_host16(uint16_t file_value);
uint16_t to_file16(uint16_t host_value);

} // namespace lumenfold::cli
