#pragma once

// What the command's image readers and writers share: the picture as loaded, how a file is
// written, and the checks every reader makes before it holds a picture's samples.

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

// How a file is written: bits per channel (8, 16 or 32), half floats for 32, and the codec's
// compression setting ("" for the format's usual default, else a name with an optional level,
// e.g. "zip:4", "none", "jpeg:90").
struct SaveOptions {
    int bits = 8;
    bool half = false;
    std::string compression;
};

// "not enough memory for a W × H image (N GB needed)".
std::string memory_message(int64_t width, int64_t height, uint64_t bytes);

// The first line of a codec's message: the command reports one line.
std::string first_line(std::string text);

// Makes out.image, every sample 0, for a picture of width × height with `channels` samples a
// pixel (grey, grey and alpha, RGB, RGBA) of `type`. A picture that is empty, has other channel
// counts or more than 2^31 pixels is a bad image; one that plainly cannot fit in the memory
// available (`float_copies` images of its size when it loads as floats, see load_image) is
// refused before anything is allocated. `error` starts with the path.
LoadResult make_loaded_image(const std::string& path, int64_t width, int64_t height, int channels,
                             host::SampleType type, int float_copies, LoadedImage& out,
                             std::string& error);

} // namespace lumenfold::cli
