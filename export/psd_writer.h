#pragma once

// Layered documents: the sun as one layer with transparency, written field by field in the
// layered-document format (version 1, big-endian), at 8 or 16 bits per channel or in 32-bit
// floats, with a merged image and the program's keywords and software tag.

#include <cstdint>
#include <string>
#include <vector>

#include "export/jpeg_metadata.h"

namespace lumenfold {

class PyramidImage;

// What one export writes, filled afresh for every export.
struct ExportOptions {
    int32_t channels = 4;    // transparency, red, green, blue
    int32_t layer_count = 1; // the sun's layer, and the element layers when asked for
    int32_t width = 0;
    int32_t height = 0;
    int32_t bytes_per_channel = 1; // 1, 2, or 4 for 32-bit float
};

// The largest side a version-1 document may have.
constexpr int32_t kPsdMaxSide = 30000;

// Primitive writer results.
constexpr int32_t kPsdWriteOk = 0;
constexpr int32_t kPsdWriteFailed = -20;

// Where the document's bytes go: buffered writes to an open file, or, with no file, only
// counted (the size-only mode the length fields are computed with). After a failed write the
// following writes still count but are not attempted.
class PsdSink {
public:
    explicit PsdSink(int fd = -1);
    ~PsdSink();
    PsdSink(const PsdSink&) = delete;
    PsdSink& operator=(const PsdSink&) = delete;

    bool counting() const { return fd_ < 0; }
    uint64_t size() const { return size_; }
    bool failed() const { return failed_; }

    int32_t u32(uint32_t v);
    int32_t u16(uint32_t v);
    int32_t byte(uint32_t v);
    int32_t zeros(uint64_t n);
    int32_t raw(const void* bytes, size_t n);
    int32_t text(const char* four_chars) { return raw(four_chars, 4); }
    // Space for up to `n` bytes in the buffer, to be filled and then handed back with
    // commit(n). Only for n up to the buffer's size; never in the counting mode.
    uint8_t* reserve(size_t n);
    void commit(size_t n);
    // Writes out what is buffered. 0, or kPsdWriteFailed when any write failed.
    int32_t flush();

private:
    int fd_;
    std::vector<uint8_t> buffer_;
    size_t used_ = 0;
    uint64_t size_ = 0;
    bool failed_ = false;
};

// Renders layer `layer` (0 is the sun; the element layers follow) into the picture. Returns 0,
// or a non-zero code that ends the export.
struct LayerRenderer {
    int32_t (*render)(void* context, int32_t layer, PyramidImage& picture) = nullptr;
    void* context = nullptr;
};

// One layer of the document besides its pixels.
struct LayerInfo {
    std::string name = "layer 1";
    bool hidden = false;
    char blend_key[5] = "norm";
};

struct PsdContent {
    ExportOptions options;
    std::vector<LayerInfo> layers;             // layer_count entries
    std::vector<uint8_t> iptc;                 // the IPTC block without its prefix
    std::vector<uint8_t> exif;                 // the EXIF block without its prefix
    const std::vector<uint8_t>* icc = nullptr; // the host's colour profile, when offered
    std::string maker_address = kMakerAddress;
};

// Writes the document's five sections in order (header, colour mode data, image resources,
// layer and mask information, merged image) into `sink`. Each layer is rendered into
// `picture` just before its pixels are written; the merged image is made from layer 0, which
// is rendered again when other layers followed it. In the counting mode nothing is rendered.
// Returns 0, kPsdWriteFailed when a write failed (the writing still went on to the end), or
// the renderer's code.
int32_t write_psd(const PsdContent& content, PyramidImage* picture, const LayerRenderer& renderer,
                  PsdSink& sink);

// The document's size in bytes, from the size-only mode.
uint64_t psd_size(const PsdContent& content);

// Whether every length field of such a document fits in 32 bits and its sides in the format.
bool psd_fits(const ExportOptions& options);

// run_psd_export results, besides 0 and the renderer's codes.
constexpr int32_t kPsdNoPicture = -99;  // the offscreen picture cannot be created
constexpr int32_t kPsdCannotOpen = 99;  // the file cannot be created
constexpr int32_t kPsdTooLarge = 98;    // the size does not fit the format
constexpr int32_t kPsdNotWritten = -20; // a write or the final rename failed

struct PsdExport {
    std::string path;
    ExportOptions options;
    std::vector<LayerInfo> layers; // empty: the one layer "layer 1"
    ExportKeywords keywords;
    const std::vector<uint8_t>* icc = nullptr;
    LayerRenderer renderer;
    std::string date; // the IPTC date; today (UTC) when empty
};

// The export: the keywords and metadata collected, the offscreen picture created in the
// format of the depth, the document written to a temporary beside `path` and renamed over it
// when whole. Nothing is left at `path` or beside it when the export fails.
int32_t run_psd_export(const PsdExport& job);

} // namespace lumenfold
