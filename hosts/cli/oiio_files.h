#pragma once

// Image files through OpenImageIO, for every format and layout the command's own PNG, TIFF
// and JPEG codecs leave to it. The library and the many libraries it brings are large (about
// 120 MB of memory and a fifth of a second to load), so this part is a shared library of its
// own that the command loads only when a file needs it.

#include <cstdint>
#include <string>
#include <vector>

#include "hosts/cli/image_layout.h"

namespace lumenfold::cli {

struct OiioFiles {
    // As load_image (image_files.h), for any file OpenImageIO reads.
    LoadResult (*load)(const std::string& path, int float_copies, LoadedImage& out,
                       std::string& error, bool read_pixels);
    // As load_mask (image_files.h).
    bool (*load_mask)(const std::string& path, int32_t width, int32_t height,
                      std::vector<uint8_t>& mask, std::string& error);
    // Whether there is a writer for the format `path`'s extension names; false with `error`.
    bool (*can_write)(const std::string& path, std::string& error);
    // Writes `image` in the format `path`'s extension names into the file already created at
    // `opened`. False with a one-line `error` (without the path).
    bool (*write)(const std::string& path, const std::string& opened, const host::HostImage& image,
                  const SaveOptions& how, const std::vector<uint8_t>& icc, std::string& error);
};

// The name of the shared library's one entry point, `const OiioFiles* ()`.
inline constexpr const char* kOiioFilesEntry = "lumenfold_oiio_files";

} // namespace lumenfold::cli
