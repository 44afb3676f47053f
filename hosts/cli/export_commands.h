#pragma once

// `lumenfold psd`, `lumenfold gallery` and `lumenfold dots`: the filter's exports and memory
// dots from the command line, carried out by the filter module itself.

#include <string>

#include "hosts/cli/render_command.h"

namespace lumenfold::cli {

struct PsdOptions {
    RenderOptions settings; // input, output, settings sources, threads, quiet
    bool elements = false;  // a layer per element of the sun above "layer 1"
};

int export_psd(const PsdOptions& options);

struct PageCommandOptions {
    std::string folder; // the presets' folder (gallery)
    std::string output;
    std::string size;  // "W,H": the picture the dot thumbnails are shaped like
    bool open = false; // hand the page to the desktop's browser
    bool quiet = false;
};

int presets_gallery(const PageCommandOptions& options);
int dots_page(const PageCommandOptions& options);

int list_dots();
int store_dot(int dot, const RenderOptions& settings);
int clear_dot(int dot);

} // namespace lumenfold::cli
