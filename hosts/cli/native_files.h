#pragma once

// PNG, TIFF and JPEG files read and written directly through libpng, libtiff and libjpeg: the
// formats most pictures come in, without loading the general image library (oiio_files.h).
// Each codec takes the layouts it knows whole (8- and 16-bit grey, grey and alpha, RGB and
// RGBA, and 32-bit float TIFF) and declines the others, which go to the general library.

#include <cstdint>
#include <string>
#include <vector>

#include "hosts/cli/image_layout.h"

namespace lumenfold::cli {

enum class NativeFormat { none, png, tiff, jpeg };

// The format a file's first bytes announce; none when they announce none of the three or the
// file cannot be read.
NativeFormat native_format_of_file(const std::string& path);

// The format a file name's extension names (.png; .tif, .tiff; .jpg, .jpeg, .jpe; any case).
NativeFormat native_format_of_name(const std::string& path);

// Reads the `format` file at `path` as load_image does (image_files.h), into `out`, with
// `result` and `error` saying how it went. False, with nothing changed, when the file's layout
// is not one read here.
bool read_native(NativeFormat format, const std::string& path, int float_copies, LoadedImage& out,
                 bool read_pixels, LoadResult& result, std::string& error);

// Whether write_native writes `image` as `format` with `how`: the file's bits are the image's
// own (8-bit samples to 8 bits, 16 to 16, floats to 32-bit float TIFF), JPEG without alpha, and
// the compression is one of the format's own settings here.
bool writes_native(NativeFormat format, const host::HostImage& image, const SaveOptions& how);

// Writes `image` as `format` into the empty file open at `fd` (which stays open); the colour
// profile `icc` goes with it when not empty. False with a one-line `error` (without the path).
bool write_native(NativeFormat format, int fd, const host::HostImage& image, const SaveOptions& how,
                  const std::vector<uint8_t>& icc, std::string& error);

} // namespace lumenfold::cli
