#pragma once

#include <string>

#include "hosts/inprocess/host_image.h"

namespace lumenfold::host {

// Writes the image as an 8-bit PNG (RGBA, grey as equal channels; 16-bit and float samples
// scaled so that full intensity is 255). False with `error` set when it cannot.
bool write_png(const std::string& path, const HostImage& image, std::string& error);

// FNV-1a of the image's samples: the same render gives the same number on any machine.
uint64_t image_checksum(const HostImage& image);

} // namespace lumenfold::host
