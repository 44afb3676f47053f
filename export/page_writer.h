#pragma once

// Web pages of settings side by side: every preset file of a folder with its stored picture,
// or every occupied memory dot with a rendered thumbnail. The page is HTML 4.01 in
// ISO-8859-1; its pictures are JPEG files in a folder "web_images" beside it, each framed by
// four small grey shadow images.

#include <cstdint>
#include <string>
#include <vector>

namespace lumenfold {

// ---- Text encodings ---------------------------------------------------------------------------

// Names and captions: markup characters and the bytes 123 .. 255 as references. Text that is
// valid UTF-8 is taken by its characters (so "é" is one character, 233); a byte that is not
// part of a valid sequence stands for itself; characters beyond Latin-1 become "&#N;".
std::string entity_text(const std::string& text);

// File names in src attributes: ASCII letters and digits as themselves, every other byte as
// "%xx".
std::string link_text(const std::string& text);

// The name of a picture file made from any name: control bytes become spaces, bytes of 128 or
// more a printable character (never "."), and "\", "/" and ":" become "_".
std::string safe_file_name(const std::string& name);

// ---- The page ---------------------------------------------------------------------------------

enum class PageKind { presets, dots };

// The state of one page while it is written. The page is built in memory and written when it
// is finished, so that it appears whole or not at all.
struct PageWriter {
    PageKind kind = PageKind::presets;
    std::string images_folder; // the page's folder + "web_images/"
    int32_t columns = 5;       // pictures per row, at most 10
    int32_t cell = 1;          // 1-based position of the next picture in its row
    int32_t row = 1;
    std::string text;
};

// Starts a page: the head, with `source_folder` (presets page) named in it.
void begin_page(PageWriter& page, PageKind kind, const std::string& source_folder);
// One picture cell, for the picture `name` + ".jpg" shown at width × height; a row is started
// before the first cell of a row and closed after its last.
void add_picture_cell(PageWriter& page, const std::string& name, int32_t width, int32_t height);
// Fills the last row with empty cells and closes the page.
void end_page(PageWriter& page);

// The four frame images, as GIF89a files of sixteen greys: "top.gif" (94 × 2), "left.gif"
// (3 × 88), "right.gif" (3 × 88), "bottom.gif" (94 × 5).
struct FrameImage {
    const char* name;
    int32_t width;
    int32_t height;
};
constexpr FrameImage kFrameImages[4] = {
    {"top.gif", 94, 2}, {"left.gif", 3, 88}, {"right.gif", 3, 88}, {"bottom.gif", 94, 5}};
std::vector<uint8_t> frame_gif(const FrameImage& frame);

// ---- The two pages ----------------------------------------------------------------------------

// Page results.
constexpr int32_t kPageWritten = 0;
constexpr int32_t kPageCannotWrite = 1; // the page, its images folder or a frame image
constexpr int32_t kPageNoFolder = 2;    // the source folder cannot be read

struct PageOptions {
    const std::vector<uint8_t>* icc = nullptr; // the host's colour profile, for the pictures
    bool open_when_done = false;               // hand the page to the user's browser
};

// Settings files larger than this are not read for their pictures.
constexpr int64_t kMaxPresetBytes = int64_t(100) << 20;

// The presets page of a folder: a cell for every regular file whose name contains ".q4q"
// (letter case ignored), sorted by name, with the file's stored picture written at JPEG
// quality 80. A file that holds no picture, or cannot be read, shows a plain placeholder.
int32_t write_presets_page(const std::string& source_folder, const std::string& page_path,
                           const PageOptions& options);

// Thumbnails of the memory dots: `render` makes the JPEG of dot `dot`'s settings at width ×
// height and appends it to `jpeg`; false when it could not.
struct DotThumbnails {
    bool (*render)(void* context, int32_t dot, int32_t width, int32_t height,
                   std::vector<uint8_t>& jpeg) = nullptr;
    void* context = nullptr;
    bool occupied[25] = {};
    int32_t image_width = 1; // the picture the thumbnails are shaped like
    int32_t image_height = 1;
};

// The size of a dot thumbnail: the image scaled so that its longer side is 300.
void thumbnail_size(int32_t image_width, int32_t image_height, int32_t& width, int32_t& height);

// The memory-dots page: a cell "dot N" (N = 1 .. 25) for every occupied dot, 4 to a row.
int32_t write_dots_page(const std::string& page_path, const DotThumbnails& thumbnails,
                        const PageOptions& options);

// Hands a file to the desktop's "open" action (xdg-open) without waiting for it; does nothing
// where no desktop session is present.
void open_with_desktop(const std::string& path);

} // namespace lumenfold
