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

enum class LoadResult { done, bad_image, no_memory };

// 8-bit files load as 8-bit images, 16-bit (and other integer) files as 16-bit images in the
// host's 0..32768 range, half and float files as 32-bit images. One or two channels load as
// grey, an alpha channel as the transparency plane. A file the reader reports as cut short or
// damaged is a bad image. `float_copies` is how many images of this size the run will hold at
// once when the picture loads as floats (1 otherwise): a run that plainly cannot fit in the
// memory available is refused before anything is read. Without `read_pixels` only the
// picture's layout and profile are read, and its samples stay 0 (their pages untouched).
LoadResult load_image(const std::string& path, int float_copies, LoadedImage& out,
                      std::string& error, bool read_pixels = true);

// "not enough memory for a W × H image (N GB needed)".
std::string memory_message(int64_t width, int64_t height, uint64_t bytes);

// A grey image of width × height as selection coverage, one byte a pixel.
bool load_mask(const std::string& path, int32_t width, int32_t height, std::vector<uint8_t>& mask,
               std::string& error);

// How a file is written: bits per channel (8, 16 or 32), half floats for 32, and the codec's
// compression setting ("" for the format's usual default, else OpenImageIO's "compression"
// attribute, e.g. "zip:4").
struct SaveOptions {
    int bits = 8;
    bool half = false;
    std::string compression;
};

// Writes `image` in the format of the path's extension, straight from the host's samples a
// strip of rows at a time. The file is written beside the target under a fresh temporary name,
// made durable and renamed over the target only when complete; it keeps the permissions of the
// file it replaces. Temporaries left by killed runs for the same target are removed.
bool save_image(const std::string& path, const host::HostImage& image, const SaveOptions& how,
                const std::vector<uint8_t>& icc, std::string& error);

} // namespace lumenfold::cli
