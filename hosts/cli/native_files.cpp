#include "hosts/cli/native_files.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <new>

// (jpeglib.h needs FILE declared first.)
#include <jerror.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include "platform/system_info.h"

namespace lumenfold::cli {

namespace {

static_assert(std::endian::native == std::endian::little,
              "16-bit samples are swapped from the files' byte order to the host's");

// The widest PNG read, in pixels.
constexpr png_uint_32 kMaxPngWidth = png_uint_32(1) << 24;

// The largest PNG chunk other than the pixels read (the colour profile).
constexpr png_alloc_size_t kMaxPngChunk = png_alloc_size_t(64) << 20;

// The ancillary PNG chunks libpng knows that reading a picture does not use: texts, times,
// resolutions, background and gamma notes and the like, each name followed by a zero byte.
constexpr png_byte kUnusedPngChunks[] = "tEXt\0zTXt\0iTXt\0eXIf\0tIME\0pHYs\0oFFs\0pCAL\0sCAL\0"
                                        "sPLT\0hIST\0bKGD\0cHRM\0gAMA\0sBIT\0sRGB";

// The largest TIFF tile read.
constexpr uint64_t kMaxTileBytes = uint64_t(256) << 20;

// Rows written to a TIFF strip: its usual strip height, small enough to keep the writer's
// buffers small.
constexpr uint32_t kTiffRowsPerStrip = 32;

std::string damaged(const std::string& path, const std::string& why) {
    return path + ": the file is damaged or cut short" + (why.empty() ? "" : " (" + why + ")");
}

std::string lower(std::string text) {
    for (char& c : text) {
        c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// A compression setting, "name" or "name:level"; level -1 when none is given, -2 when what
// follows the colon is not a number of at most three digits.
struct Compression {
    std::string name;
    int level = -1;
};

Compression parse_compression(const std::string& text) {
    Compression c;
    const size_t colon = text.find(':');
    c.name = lower(text.substr(0, colon));
    if (colon != std::string::npos) {
        const std::string digits = text.substr(colon + 1);
        const bool number =
            !digits.empty() && digits.size() <= 3 &&
            std::all_of(digits.begin(), digits.end(), [](char d) { return d >= '0' && d <= '9'; });
        c.level = number ? std::stoi(digits) : -2;
    }
    return c;
}

// Host samples of one row as the file's 16-bit samples.
void file_words(const host::HostImage& image, int32_t y, std::vector<uint16_t>& words) {
    words.resize(size_t(image.width) * size_t(image.planes()));
    host::to_file16(reinterpret_cast<const uint16_t*>(image.pixel(0, y)), words.size(),
                    words.data());
}

void rescale_16(LoadedImage& out) {
    host::to_host16(reinterpret_cast<uint16_t*>(out.image.bytes.data()),
                    out.image.bytes.size() / 2);
}

// A stdio stream on its own duplicate of `fd`, so that closing it leaves `fd` open.
FILE* stream_on(int fd) {
    const int copy = dup(fd);
    if (copy < 0) {
        return nullptr;
    }
    FILE* file = fdopen(copy, "wb");
    if (file == nullptr) {
        close(copy);
    }
    return file;
}

// Opens `path` for reading; null, with a bad image and the system's reason, when it cannot.
FILE* open_picture(const std::string& path, LoadResult& result, std::string& error) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        result = LoadResult::bad_image;
        error = path + ": " + std::strerror(errno);
    }
    return file;
}

// Closes a stream written to (and forgets it), saying whether its last writes went through.
bool close_written(FILE*& file, std::string& error) {
    FILE* closing = file;
    file = nullptr;
    if (std::fclose(closing) != 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

// ---- PNG ----------------------------------------------------------------------------------

// libpng reports a failure by jumping back to where the calls began (see png_guarded).
struct PngJump {
    std::jmp_buf jump;
    char message[200] = "";
};

[[noreturn]] void png_failed(png_structp png, png_const_charp message) {
    auto* j = static_cast<PngJump*>(png_get_error_ptr(png));
    std::snprintf(j->message, sizeof j->message, "%s", message);
    std::longjmp(j->jump, 1);
}

void png_warned(png_structp, png_const_charp) {}

// Runs `steps`, which make libpng calls and nothing that needs cleaning up, and says whether
// they finished: a failure inside libpng jumps back here.
template <typename Steps> bool png_guarded(PngJump& j, Steps&& steps) {
    if (setjmp(j.jump) != 0) {
        return false;
    }
    steps();
    return true;
}

struct PngReading {
    FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngJump jump;
    ~PngReading() {
        if (png != nullptr) {
            png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
        }
        if (file != nullptr) {
            std::fclose(file);
        }
    }
};

bool read_png(const std::string& path, int float_copies, LoadedImage& out, bool read_pixels,
              LoadResult& result, std::string& error) {
    PngReading r;
    r.file = open_picture(path, result, error);
    if (r.file == nullptr) {
        return true;
    }
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r.jump, png_failed, png_warned);
    r.info = r.png != nullptr ? png_create_info_struct(r.png) : nullptr;
    if (r.info == nullptr) {
        result = LoadResult::no_memory;
        error = path + ": not enough memory to read the picture";
        return true;
    }
    png_uint_32 width = 0, height = 0;
    int depth = 0, colour = 0, interlace = 0;
    bool transparent_colour = false;
    if (!png_guarded(r.jump, [&] {
            png_init_io(r.png, r.file);
            // The picture's size is checked against memory below, not against libpng's limits;
            // only a row wider than any picture's (libpng holds a row or two of its own) is not.
            png_set_user_limits(r.png, kMaxPngWidth, 0x7fffffff);
            // Only the pixels and the colour profile are used: every other chunk is passed
            // over unread (libpng would hold a text chunk whole, however long it claims to be,
            // before looking for its bytes). A profile longer than any real one is refused.
            png_set_keep_unknown_chunks(r.png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
            png_set_keep_unknown_chunks(r.png, PNG_HANDLE_CHUNK_NEVER, kUnusedPngChunks,
                                        int(sizeof kUnusedPngChunks / 5));
            png_set_chunk_malloc_max(r.png, kMaxPngChunk);
            png_read_info(r.png, r.info);
            png_get_IHDR(r.png, r.info, &width, &height, &depth, &colour, &interlace, nullptr,
                         nullptr);
            transparent_colour = png_get_valid(r.png, r.info, PNG_INFO_tRNS) != 0;
        })) {
        result = LoadResult::bad_image;
        error = damaged(path, r.jump.message);
        return true;
    }
    // Palettes, fewer than 8 bits and a transparent colour go to the general library.
    if ((depth != 8 && depth != 16) || (colour & PNG_COLOR_MASK_PALETTE) != 0 ||
        transparent_colour) {
        return false;
    }
    const int channels = png_get_channels(r.png, r.info);
    result = make_loaded_image(path, width, height, channels,
                               depth == 8 ? host::SampleType::u8 : host::SampleType::u16,
                               float_copies, out, error);
    if (result != LoadResult::done) {
        return true;
    }
    png_charp name = nullptr;
    int method = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (png_get_iCCP(r.png, r.info, &name, &method, &profile, &length) != 0 && length > 0) {
        out.icc.assign(profile, profile + length);
    }
    if (!read_pixels) {
        return true;
    }
    const size_t row_bytes = out.image.row_bytes();
    if (!png_guarded(r.jump, [&] {
            if (depth == 16) {
                png_set_swap(r.png);
            }
            // An interlaced file comes in passes over the rows, each filling in more of them.
            const int passes = png_set_interlace_handling(r.png);
            png_read_update_info(r.png, r.info);
            if (png_get_rowbytes(r.png, r.info) != row_bytes) {
                png_error(r.png, "unexpected row size");
            }
            for (int pass = 0; pass < passes; ++pass) {
                for (png_uint_32 y = 0; y < height; ++y) {
                    png_read_row(r.png, out.image.pixel(0, int32_t(y)), nullptr);
                }
            }
        })) {
        result = LoadResult::bad_image;
        error = damaged(path, r.jump.message);
        return true;
    }
    if (depth == 16) {
        rescale_16(out);
    }
    return true;
}

struct PngWriting {
    FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngJump jump;
    ~PngWriting() {
        if (png != nullptr) {
            png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
        }
        if (file != nullptr) {
            std::fclose(file);
        }
    }
};

// The zlib level of a PNG compression setting; -1 when it is not one of PNG's.
int png_level(const std::string& setting) {
    const Compression c = parse_compression(setting);
    if (c.name.empty() || (c.name == "zip" && c.level == -1)) {
        return 6;
    }
    if (c.name == "zip" && c.level >= 0 && c.level <= 9) {
        return c.level;
    }
    return c.name == "none" && c.level == -1 ? 0 : -1;
}

bool write_png(int fd, const host::HostImage& image, const SaveOptions& how,
               const std::vector<uint8_t>& icc, std::string& error) {
    PngWriting w;
    w.file = stream_on(fd);
    w.png = w.file != nullptr
                ? png_create_write_struct(PNG_LIBPNG_VER_STRING, &w.jump, png_failed, png_warned)
                : nullptr;
    w.info = w.png != nullptr ? png_create_info_struct(w.png) : nullptr;
    if (w.info == nullptr) {
        error = w.file == nullptr ? std::strerror(errno) : "not enough memory to write the picture";
        return false;
    }
    const bool sixteen = image.type == host::SampleType::u16;
    const int colour = (image.colour_planes == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB) |
                       (image.alpha ? PNG_COLOR_MASK_ALPHA : 0);
    std::vector<uint16_t> words;
    // (Reserved here: png_guarded's steps allocate nothing.)
    if (sixteen) {
        words.reserve(size_t(image.width) * size_t(image.planes()));
    }
    if (!png_guarded(w.jump, [&] {
            png_init_io(w.png, w.file);
            // A colour profile libpng finds faulty is left out rather than failing the write.
            png_set_benign_errors(w.png, 1);
            png_set_IHDR(w.png, w.info, png_uint_32(image.width), png_uint_32(image.height),
                         sixteen ? 16 : 8, colour, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                         PNG_FILTER_TYPE_DEFAULT);
            png_set_compression_level(w.png, png_level(how.compression));
            if (!icc.empty()) {
                png_set_iCCP(w.png, w.info, "ICC Profile", PNG_COMPRESSION_TYPE_BASE, icc.data(),
                             png_uint_32(icc.size()));
            }
            png_write_info(w.png, w.info);
            if (sixteen) {
                png_set_swap(w.png);
            }
            for (int32_t y = 0; y < image.height; ++y) {
                if (sixteen) {
                    file_words(image, y, words);
                    png_write_row(w.png, reinterpret_cast<png_const_bytep>(words.data()));
                } else {
                    png_write_row(w.png, image.pixel(0, y));
                }
            }
            png_write_end(w.png, nullptr);
        })) {
        error = w.jump.message;
        return false;
    }
    return close_written(w.file, error);
}

// ---- TIFF ---------------------------------------------------------------------------------

// The first error libtiff reports for a file; warnings are not reported.
struct TiffMessages {
    std::string error;
};

int tiff_error(TIFF*, void* user, const char*, const char* format, va_list args) {
    auto* messages = static_cast<TiffMessages*>(user);
    if (messages->error.empty()) {
        char text[256];
        std::vsnprintf(text, sizeof text, format, args);
        // The command reports one line: libtiff's messages may hold several.
        for (char* c = text; *c != '\0'; ++c) {
            if (*c == '\n' || *c == '\r') {
                *c = ' ';
            }
        }
        messages->error = text;
    }
    return 1;
}

int tiff_warning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

TIFF* open_tiff(const std::string& path, int fd, const char* mode, TiffMessages& messages) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) {
        messages.error = "not enough memory";
        return nullptr;
    }
    TIFFOpenOptionsSetErrorHandlerExtR(options, tiff_error, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, tiff_warning, &messages);
    TIFF* tif = fd < 0 ? TIFFOpenExt(path.c_str(), mode, options)
                       : TIFFFdOpenExt(fd, path.c_str(), mode, options);
    TIFFOpenOptionsFree(options);
    return tif;
}

struct TiffFile {
    TIFF* tif = nullptr;
    ~TiffFile() {
        if (tif != nullptr) {
            TIFFClose(tif);
        }
    }
};

bool read_tiff(const std::string& path, int float_copies, LoadedImage& out, bool read_pixels,
               LoadResult& result, std::string& error) {
    TiffMessages messages;
    TiffFile file;
    file.tif = open_tiff(path, -1, "rm", messages);
    if (file.tif == nullptr) {
        result = LoadResult::bad_image;
        error = damaged(path, messages.error);
        return true;
    }
    TIFF* tif = file.tif;
    // What libtiff found amiss in the tags of a file it could open (an ink count that does not
    // match, say) does not touch the samples: only what goes wrong reading them counts.
    messages.error.clear();
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, channels = 0, format = 0, photometric = 0, planar = 0, orientation = 0;
    uint16_t extra_count = 0;
    uint16_t* extra = nullptr;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &channels);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    const bool has_photometric = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) != 0;
    // Grey or RGB, with at most a transparency (its samples taken as they are stored, whether
    // or not the colours were multiplied by it), in one plane of whole 8-, 16- or 32-bit float
    // samples, top row first.
    const int colour = photometric == PHOTOMETRIC_MINISBLACK ? 1 : 3;
    const bool handled =
        has_photometric &&
        (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_RGB) &&
        (channels == colour ||
         (channels == colour + 1 && extra_count == 1 && extra != nullptr &&
          (extra[0] == EXTRASAMPLE_UNASSALPHA || extra[0] == EXTRASAMPLE_ASSOCALPHA))) &&
        planar == PLANARCONFIG_CONTIG && orientation == ORIENTATION_TOPLEFT &&
        TIFFIsCODECConfigured(compression) != 0 &&
        (((bits == 8 || bits == 16) && format == SAMPLEFORMAT_UINT) ||
         (bits == 32 && format == SAMPLEFORMAT_IEEEFP));
    if (!handled) {
        return false;
    }
    const host::SampleType type = bits == 8    ? host::SampleType::u8
                                  : bits == 16 ? host::SampleType::u16
                                               : host::SampleType::f32;
    result = make_loaded_image(path, width, height, channels, type, float_copies, out, error);
    if (result != LoadResult::done) {
        return true;
    }
    uint32_t icc_length = 0;
    void* icc = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &icc_length, &icc) != 0 && icc != nullptr) {
        const auto* bytes = static_cast<const uint8_t*>(icc);
        out.icc.assign(bytes, bytes + icc_length);
    }
    if (!read_pixels) {
        return true;
    }
    const size_t row_bytes = out.image.row_bytes();
    bool ok = true;
    if (TIFFIsTiled(tif) != 0) {
        uint32_t tile_width = 0, tile_height = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tile_width);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tile_height);
        const tmsize_t tile_bytes = TIFFTileSize(tif);
        const size_t pixel_bytes = out.image.pixel_bytes();
        // (A tile is held whole while it is copied: larger ones than kMaxTileBytes are refused.)
        ok = tile_width > 0 && tile_height > 0 && tile_bytes > 0 &&
             uint64_t(tile_bytes) == uint64_t(tile_width) * tile_height * pixel_bytes &&
             uint64_t(tile_bytes) <= kMaxTileBytes;
        std::vector<uint8_t> tile(ok ? size_t(tile_bytes) : 0);
        for (uint32_t y0 = 0; ok && y0 < height; y0 += tile_height) {
            for (uint32_t x0 = 0; ok && x0 < width; x0 += tile_width) {
                ok = TIFFReadTile(tif, tile.data(), x0, y0, 0, 0) >= 0;
                const uint32_t rows = std::min(tile_height, height - y0);
                const size_t span = size_t(std::min(tile_width, width - x0)) * pixel_bytes;
                for (uint32_t y = 0; ok && y < rows; ++y) {
                    std::memcpy(out.image.pixel(int32_t(x0), int32_t(y0 + y)),
                                tile.data() + size_t(y) * tile_width * pixel_bytes, span);
                }
            }
        }
    } else {
        uint32_t strip_rows = 0;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &strip_rows);
        strip_rows = std::clamp<uint32_t>(strip_rows, 1, height);
        ok = uint64_t(TIFFScanlineSize64(tif)) == row_bytes;
        for (uint32_t y0 = 0; ok && y0 < height; y0 += strip_rows) {
            // Each strip decodes straight into its rows of the picture.
            const uint32_t rows = std::min(strip_rows, height - y0);
            const tmsize_t size = tmsize_t(size_t(rows) * row_bytes);
            ok = TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y0, 0),
                                      out.image.pixel(0, int32_t(y0)), size) == size;
        }
    }
    if (!ok || !messages.error.empty()) {
        result = LoadResult::bad_image;
        error = damaged(path, messages.error);
        return true;
    }
    if (type == host::SampleType::u16) {
        rescale_16(out);
    }
    return true;
}

// The libtiff compression scheme and zip level of a TIFF compression setting; false when it is
// not one of those written here.
bool tiff_compression(const std::string& setting, uint16_t& scheme, int& level) {
    const Compression c = parse_compression(setting);
    level = -1;
    if (c.name.empty() || c.name == "zip") {
        scheme = COMPRESSION_ADOBE_DEFLATE;
        level = c.level;
        return c.name.empty() || c.level == -1 || (c.level >= 1 && c.level <= 9);
    }
    if (c.level != -1) {
        return false;
    }
    if (c.name == "none") {
        scheme = COMPRESSION_NONE;
    } else if (c.name == "lzw") {
        scheme = COMPRESSION_LZW;
    } else if (c.name == "packbits") {
        scheme = COMPRESSION_PACKBITS;
    } else {
        return false;
    }
    return true;
}

bool write_tiff(int fd, const host::HostImage& image, const SaveOptions& how,
                const std::vector<uint8_t>& icc, std::string& error) {
    uint16_t scheme = COMPRESSION_ADOBE_DEFLATE;
    int level = -1;
    tiff_compression(how.compression, scheme, level);
    // Beyond 4 GB of samples, offsets need the large TIFF variant.
    const bool large = uint64_t(image.row_bytes()) * uint64_t(image.height) > (uint64_t(15) << 28);
    // libtiff closes the descriptor it is given: it gets a copy.
    const int copy = dup(fd);
    if (copy < 0) {
        error = std::strerror(errno);
        return false;
    }
    TiffMessages messages;
    TiffFile file;
    file.tif = open_tiff("output", copy, large ? "w8" : "w", messages);
    if (file.tif == nullptr) {
        close(copy);
        error = messages.error.empty() ? "cannot write a TIFF file" : messages.error;
        return false;
    }
    TIFF* tif = file.tif;
    const uint16_t bits = uint16_t(image.depth_bits());
    const bool floats = image.type == host::SampleType::f32;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(image.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(image.height));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(image.planes()));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, floats ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                 image.colour_planes == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    if (image.alpha) {
        const uint16_t kinds[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(1), kinds);
    }
    TIFFSetField(tif, TIFFTAG_COMPRESSION, scheme);
    if (scheme == COMPRESSION_ADOBE_DEFLATE || scheme == COMPRESSION_LZW) {
        // Neighbouring samples' differences compress far better than the samples.
        TIFFSetField(tif, TIFFTAG_PREDICTOR,
                     floats ? PREDICTOR_FLOATINGPOINT : PREDICTOR_HORIZONTAL);
    }
    if (scheme == COMPRESSION_ADOBE_DEFLATE && level > 0) {
        TIFFSetField(tif, TIFFTAG_ZIPQUALITY, level);
    }
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kTiffRowsPerStrip);
    if (!icc.empty()) {
        TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(icc.size()), icc.data());
    }
    char when[20] = "";
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) != nullptr &&
        std::strftime(when, sizeof when, "%Y:%m:%d %H:%M:%S", &local) > 0) {
        TIFFSetField(tif, TIFFTAG_DATETIME, when);
    }
    // Each strip goes through a buffer of its own: the encoder may work in what it is given.
    const size_t row_bytes = image.row_bytes();
    std::vector<uint8_t> strip(size_t(kTiffRowsPerStrip) * row_bytes);
    std::vector<uint16_t> words;
    bool ok = messages.error.empty();
    for (int32_t y0 = 0; ok && y0 < image.height; y0 += int32_t(kTiffRowsPerStrip)) {
        const int32_t rows = std::min(int32_t(kTiffRowsPerStrip), image.height - y0);
        for (int32_t y = 0; y < rows; ++y) {
            uint8_t* to = strip.data() + size_t(y) * row_bytes;
            if (image.type == host::SampleType::u16) {
                file_words(image, y0 + y, words);
                std::memcpy(to, words.data(), row_bytes);
            } else {
                std::memcpy(to, image.pixel(0, y0 + y), row_bytes);
            }
        }
        const tmsize_t size = tmsize_t(size_t(rows) * row_bytes);
        ok = TIFFWriteEncodedStrip(tif, uint32_t(y0) / kTiffRowsPerStrip, strip.data(), size) ==
             size;
    }
    ok = ok && TIFFWriteDirectory(tif) != 0;
    TIFFClose(tif);
    file.tif = nullptr;
    ok = ok && messages.error.empty();
    if (!ok) {
        error = messages.error.empty() ? "cannot write the TIFF file" : messages.error;
    }
    return ok;
}

// ---- JPEG ---------------------------------------------------------------------------------

// libjpeg reports a failure by jumping back to where the calls began, like libpng; so does a
// warning about damaged data (see jpeg_noted).
struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = "";
};

[[noreturn]] void jpeg_failed(j_common_ptr info) {
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->jump, 1);
}

void jpeg_noted(j_common_ptr info, int level) {
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    // Level -1 is a warning about the data: a cut-short or corrupt file, which the decoder
    // would fill in with grey, all of it however large the picture claims to be. The file is
    // damaged: decoding stops there. Stray bytes between markers are harmless and common, and
    // a malformed colour profile is only left out.
    const int code = info->err->msg_code;
    if (level == -1 && code != JWRN_EXTRANEOUS_DATA && code != JWRN_BOGUS_ICC) {
        (*info->err->format_message)(info, errors->message);
        std::longjmp(errors->jump, 1);
    }
}

void jpeg_quiet(j_common_ptr) {}

void use_errors(JpegErrors& errors) {
    jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpeg_failed;
    errors.manager.emit_message = jpeg_noted;
    errors.manager.output_message = jpeg_quiet;
}

template <typename Steps> bool jpeg_guarded(JpegErrors& errors, Steps&& steps) {
    if (setjmp(errors.jump) != 0) {
        return false;
    }
    steps();
    return true;
}

struct JpegReading {
    FILE* file = nullptr;
    jpeg_decompress_struct info{};
    JpegErrors errors;
    bool created = false;
    ~JpegReading() {
        if (created) {
            jpeg_destroy_decompress(&info);
        }
        if (file != nullptr) {
            std::fclose(file);
        }
    }
};

bool read_jpeg(const std::string& path, int float_copies, LoadedImage& out, bool read_pixels,
               LoadResult& result, std::string& error) {
    JpegReading r;
    r.file = open_picture(path, result, error);
    if (r.file == nullptr) {
        return true;
    }
    use_errors(r.errors);
    r.info.err = &r.errors.manager;
    JOCTET* profile = nullptr;
    unsigned int profile_length = 0;
    if (!jpeg_guarded(r.errors, [&] {
            jpeg_create_decompress(&r.info);
            r.created = true;
            jpeg_stdio_src(&r.info, r.file);
            jpeg_save_markers(&r.info, JPEG_APP0 + 2, 0xFFFF);
            jpeg_read_header(&r.info, TRUE);
            // (A malformed profile is left out: see jpeg_noted.)
            if (jpeg_read_icc_profile(&r.info, &profile, &profile_length) == 0) {
                profile = nullptr;
            }
        })) {
        result = LoadResult::bad_image;
        error = damaged(path, r.errors.message);
        return true;
    }
    // (Every libjpeg call that can fail runs inside jpeg_guarded: a failure outside would jump
    // into a frame that has returned.)
    const std::unique_ptr<JOCTET, decltype(&std::free)> held(profile, &std::free);
    // Grey and colour (YCbCr or RGB) files; CMYK and the like go to the general library.
    const int channels = r.info.num_components;
    const bool grey = channels == 1 && r.info.jpeg_color_space == JCS_GRAYSCALE;
    const bool rgb = channels == 3 &&
                     (r.info.jpeg_color_space == JCS_YCbCr || r.info.jpeg_color_space == JCS_RGB);
    if (!grey && !rgb) {
        return false;
    }
    result = make_loaded_image(path, r.info.image_width, r.info.image_height, channels,
                               host::SampleType::u8, float_copies, out, error);
    if (result != LoadResult::done) {
        return true;
    }
    if (profile != nullptr) {
        out.icc.assign(profile, profile + profile_length);
    }
    if (!read_pixels) {
        return true;
    }
    const size_t row_bytes = out.image.row_bytes();
    // A progressive file is decoded through a copy of all its coefficients (about twice the
    // picture): libjpeg's working memory is held to what is left beside the picture, so that
    // a file that cannot fit is refused instead of exhausting the machine.
    const uint64_t left = memory_available();
    const uint64_t picture = out.image.bytes.size();
    r.info.mem->max_memory_to_use = long(std::min<uint64_t>(
        left > picture ? left - picture : 1, uint64_t(std::numeric_limits<long>::max())));
    if (!jpeg_guarded(r.errors, [&] {
            r.info.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
            jpeg_start_decompress(&r.info);
            if (size_t(r.info.output_width) * size_t(r.info.output_components) != row_bytes) {
                ERREXIT(&r.info, JERR_BAD_LENGTH);
            }
            while (r.info.output_scanline < r.info.output_height) {
                JSAMPROW row = out.image.pixel(0, int32_t(r.info.output_scanline));
                jpeg_read_scanlines(&r.info, &row, 1);
            }
            jpeg_finish_decompress(&r.info);
        })) {
        if (r.errors.manager.msg_code == JERR_NO_BACKING_STORE) {
            out = LoadedImage();
            result = LoadResult::no_memory;
            error = path + ": not enough memory to decode the picture";
            return true;
        }
        result = LoadResult::bad_image;
        error = damaged(path, r.errors.message);
        return true;
    }
    return true;
}

// The quality of a JPEG compression setting; -1 when it is not one of JPEG's.
int jpeg_quality(const std::string& setting) {
    const Compression c = parse_compression(setting);
    if (c.name.empty() || (c.name == "jpeg" && c.level == -1)) {
        return 98;
    }
    return c.name == "jpeg" && c.level >= 1 && c.level <= 100 ? c.level : -1;
}

struct JpegWriting {
    FILE* file = nullptr;
    jpeg_compress_struct info{};
    JpegErrors errors;
    bool created = false;
    ~JpegWriting() {
        if (created) {
            jpeg_destroy_compress(&info);
        }
        if (file != nullptr) {
            std::fclose(file);
        }
    }
};

bool write_jpeg(int fd, const host::HostImage& image, const SaveOptions& how,
                const std::vector<uint8_t>& icc, std::string& error) {
    JpegWriting w;
    w.file = stream_on(fd);
    if (w.file == nullptr) {
        error = std::strerror(errno);
        return false;
    }
    use_errors(w.errors);
    w.info.err = &w.errors.manager;
    if (!jpeg_guarded(w.errors, [&] {
            jpeg_create_compress(&w.info);
            w.created = true;
            jpeg_stdio_dest(&w.info, w.file);
            w.info.image_width = JDIMENSION(image.width);
            w.info.image_height = JDIMENSION(image.height);
            w.info.input_components = image.colour_planes;
            w.info.in_color_space = image.colour_planes == 1 ? JCS_GRAYSCALE : JCS_RGB;
            jpeg_set_defaults(&w.info);
            w.info.density_unit = 1; // dots per inch
            w.info.X_density = 72;
            w.info.Y_density = 72;
            jpeg_set_quality(&w.info, jpeg_quality(how.compression), TRUE);
            jpeg_start_compress(&w.info, TRUE);
            if (!icc.empty()) {
                jpeg_write_icc_profile(&w.info, icc.data(), unsigned(icc.size()));
            }
            while (w.info.next_scanline < w.info.image_height) {
                // (libjpeg reads the rows it is given, never writes them.)
                JSAMPROW row =
                    const_cast<unsigned char*>(image.pixel(0, int32_t(w.info.next_scanline)));
                jpeg_write_scanlines(&w.info, &row, 1);
            }
            jpeg_finish_compress(&w.info);
        })) {
        error = w.errors.message;
        return false;
    }
    return close_written(w.file, error);
}

} // namespace

NativeFormat native_format_of_file(const std::string& path) {
    unsigned char head[8] = {};
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return NativeFormat::none;
    }
    const size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    if (got == 8 && png_sig_cmp(head, 0, 8) == 0) {
        return NativeFormat::png;
    }
    // Classic and large TIFF, in either byte order.
    if (got >= 4 &&
        ((head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0) ||
         (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43)))) {
        return NativeFormat::tiff;
    }
    if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) {
        return NativeFormat::jpeg;
    }
    return NativeFormat::none;
}

NativeFormat native_format_of_name(const std::string& path) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return NativeFormat::none;
    }
    const std::string extension = lower(path.substr(dot + 1));
    if (extension == "png") {
        return NativeFormat::png;
    }
    if (extension == "tif" || extension == "tiff") {
        return NativeFormat::tiff;
    }
    if (extension == "jpg" || extension == "jpeg" || extension == "jpe") {
        return NativeFormat::jpeg;
    }
    return NativeFormat::none;
}

bool read_native(NativeFormat format, const std::string& path, int float_copies, LoadedImage& out,
                 bool read_pixels, LoadResult& result, std::string& error) {
    try {
        switch (format) {
        case NativeFormat::png:
            return read_png(path, float_copies, out, read_pixels, result, error);
        case NativeFormat::tiff:
            return read_tiff(path, float_copies, out, read_pixels, result, error);
        case NativeFormat::jpeg:
            return read_jpeg(path, float_copies, out, read_pixels, result, error);
        case NativeFormat::none:
            break;
        }
    } catch (const std::bad_alloc&) {
        out = LoadedImage();
        result = LoadResult::no_memory;
        error = path + ": not enough memory to read the picture";
        return true;
    }
    return false;
}

bool writes_native(NativeFormat format, const host::HostImage& image, const SaveOptions& how) {
    if (how.half || image.width <= 0 || image.height <= 0) {
        return false;
    }
    const int own_bits = image.depth_bits();
    if (how.bits != own_bits) {
        return false;
    }
    switch (format) {
    case NativeFormat::png:
        return own_bits != 32 && png_level(how.compression) >= 0;
    case NativeFormat::tiff: {
        uint16_t scheme = 0;
        int level = 0;
        return tiff_compression(how.compression, scheme, level);
    }
    case NativeFormat::jpeg:
        return own_bits == 8 && !image.alpha && jpeg_quality(how.compression) > 0;
    case NativeFormat::none:
        break;
    }
    return false;
}

bool write_native(NativeFormat format, int fd, const host::HostImage& image, const SaveOptions& how,
                  const std::vector<uint8_t>& icc, std::string& error) {
    switch (format) {
    case NativeFormat::png:
        return write_png(fd, image, how, icc, error);
    case NativeFormat::tiff:
        return write_tiff(fd, image, how, icc, error);
    case NativeFormat::jpeg:
        return write_jpeg(fd, image, how, icc, error);
    case NativeFormat::none:
        break;
    }
    error = "no image format for this file name";
    return false;
}

} // namespace lumenfold::cli
