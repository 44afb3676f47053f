#pragma once

// Image files for the command-line host: read into the host's image layout and written back,
// converting between a file's samples and the host's ranges. PNG, TIFF and JPEG files of the
// usual layouts go through the command's own codecs (native_files.h); every other file through
// OpenImageIO, loaded when first needed (oiio_files.h).

#include <cstdint>
#include <string>
#include <vector>

#include "hosts/cli/image_layout.h"
#include "hosts/inprocess/host_image.h"

namespace lumenfold::cli {

// 8-bit files load as 8-bit images, 16-bit (and other integer) files as 16-bit images in the
// host's 0..32768 range, half and float files as 32-bit images. One or two channels load as
// grey, an alpha channel as the transparency plane. A file the reader reports as cut short or
// damaged is a bad image. `float_copies` is how many images of this size the run will hold at
// once when the picture loads as floats (1 otherwise): a run that plainly cannot fit in the
// memory available is refused before anything is read. Without `read_pixels` only the
// picture's layout and profile are read, and its samples stay 0 (their pages untouched).
LoadResult load_image(const std::string& path, int float_copies, LoadedImage& out,
                      std::string& error, bool read_pixels = true);

// A grey image of width × height as selection coverage, one byte a pixel.
bool load_mask(const std::string& path, int32_t width, int32_t height, std::vector<uint8_t>& mask,
               std::string& error);

// Writes `image` in the format of the path's extension, straight from the host's samples a
// strip of rows at a time. The file is written beside the target under a fresh temporary name,
// made durable and renamed over the target only when complete; it keeps the permissions of the
// file it replaces. Temporaries left by killed runs for the same target are removed.
bool save_image(const std::string& path, const host::HostImage& image, const SaveOptions& how,
                const std::vector<uint8_t>& icc, std::string& error);

} // namespace lumenfold::cli
