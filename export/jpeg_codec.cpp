/*
 * Encodes pictures to JPEG through libjpeg with its own quantisation tables and metadata markers,
 * and decodes JPEG streams into 8-bit grey or RGBA pictures. write_jpeg builds the IPTC and EXIF
 * blocks, sizes one output buffer and passes a CompressJob to compress, which pulls each row
 * through the PictureSource callback and reports the coded length; read_jpeg decodes through
 * decompress into a local picture. Fatal libjpeg errors jump back to a setjmp in the coder's own
 * frame, so the coder returns false instead of ending the process. The ten levels' tables are
 * built once and shared by the coder and the table getters.
 */
#include "export/jpeg_codec.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include <jerror.h>
#include <jpeglib.h>

#include "platform/big_endian.h"
#include "render/pyramid_image.h"

namespace lumenfold {

namespace {

// ---- Quantisation tables ------------------------------------------------------------------

using Table = std::array<uint16_t, 64>;

// Level 8 (quality 80), the level every caller uses.
constexpr Table kLuminance8 = {2, 2, 2, 2, 3,  4,  5,  6,  2, 2, 2, 2,  3,  4,  5,  6,
                               2, 2, 2, 2, 4,  5,  7,  9,  2, 2, 2, 4,  5,  7,  9,  12,
                               3, 3, 4, 5, 8,  13, 12, 12, 4, 4, 5, 7,  13, 12, 12, 12,
                               5, 5, 7, 9, 12, 12, 12, 12, 6, 6, 9, 12, 12, 12, 12, 12};
constexpr Table kChrominance8 = {3,  3,  5,  9,  10, 15, 15, 15, 3,  4,  6,  13, 14, 12, 12, 12,
                                 5,  6,  9,  14, 12, 12, 12, 12, 9,  13, 14, 12, 12, 12, 12, 12,
                                 10, 14, 12, 12, 12, 12, 12, 12, 15, 12, 12, 12, 12, 12, 12, 12,
                                 15, 12, 12, 12, 12, 12, 12, 12, 15, 12, 12, 12, 12, 12, 12, 12};

// The other levels follow the pattern of level 8: level 0 maps its steps onto 12..51
// (luminance) and 12..34 (chrominance), levels 1 to 7 lie in between, level 9 has steps 1..8.
struct Levels {
    std::array<Table, 10> luminance;
    std::array<Table, 10> chrominance;
};

// Level 8 is kept as it is. Levels 0..7 move each step linearly towards its level-0 target by t =
// (8 − level) / 8, and level 9 scales steps down with a floor of 1. A luminance step of 2 gives 12
// at level 0 and 2 + 0.5 × 10 = 7 at level 4; a step of 13 gives 12 + 11 × 39 / 11 = 51 at level
// 0. Results are rounded and clamped to 1..255.
Levels make_levels() {
    Levels l{};
    for (int level = 0; level < 10; ++level) {
        for (size_t i = 0; i < 64; ++i) {
            const double lum = kLuminance8[i], chroma = kChrominance8[i];
            double a = lum, b = chroma;
            if (level < 8) {
                const double t = (8 - level) / 8.0;
                a = lum + t * ((12 + (lum - 2) * 39.0 / 11.0) - lum);
                b = chroma + t * ((12 + (chroma - 3) * 22.0 / 12.0) - chroma);
            } else if (level == 9) {
                // Luminance 13 becomes round(8.06) = 8 and chrominance 15 becomes round(8.25) = 8,
                // so no level-9 step exceeds 8.
                a = std::max(1.0, std::round(lum * 0.62));
                b = std::max(1.0, std::round(chroma * 0.55));
            }
            l.luminance[size_t(level)][i] = uint16_t(std::clamp(std::lround(a), 1L, 255L));
            l.chrominance[size_t(level)][i] = uint16_t(std::clamp(std::lround(b), 1L, 255L));
        }
    }
    return l;
}

const Levels& levels() {
    static const Levels tables = make_levels();
    return tables;
}

// ---- libjpeg plumbing ---------------------------------------------------------------------

// A fatal coder error jumps back to the call that started the coder; messages go nowhere.
struct ErrorManager {
    // Must stay the first member: error_exit casts the jpeg_error_mgr pointer that libjpeg holds
    // back to the whole ErrorManager.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

void error_exit(j_common_ptr cinfo) {
    // libjpeg expects this handler never to return. The coder call that failed resumes at the
    // setjmp in compress or decompress, which then sees 1.
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

void output_message(j_common_ptr) {}

// The standard error manager with the jump back and without messages.
jpeg_error_mgr* quiet_errors(ErrorManager& err) {
    jpeg_std_error(&err.pub);
    err.pub.error_exit = error_exit;
    err.pub.output_message = output_message;
    return &err.pub;
}

// A destination over a fixed buffer; running past its end is a coder error.
struct FixedDestination {
    // First member for the same reason as in ErrorManager: the callbacks cast cinfo->dest back to
    // FixedDestination.
    jpeg_destination_mgr pub;
    uint8_t* buffer;
    size_t size;
};

void init_destination(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<FixedDestination*>(cinfo->dest);
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = d->size;
}

boolean empty_output_buffer(j_compress_ptr cinfo) {
    // Called only when the whole buffer is full. Since the buffer is never refilled, ERREXIT jumps
    // out through error_exit and the FALSE is never reached.
    ERREXIT(cinfo, JERR_BUFFER_SIZE);
    return FALSE;
}

void term_destination(j_compress_ptr) {}

// Kept outside compress's frame. buffer and row belong to write_jpeg, width and height are the
// sizes raised to 16, and length receives the coded size.
struct CompressJob {
    const PictureSource* picture;
    int32_t width, height;
    int quality;
    const std::vector<uint8_t>* icc;
    const std::vector<uint8_t>* iptc;
    const std::vector<uint8_t>* exif;
    uint8_t* buffer;
    size_t buffer_size;
    uint8_t* row; // width × 3 bytes
    size_t length;
};

uint8_t to_byte(float v) {
    // 1.0 gives 255 and 0.5 gives 127, truncated; NaN fails both comparisons and gives 0.
    const float c = v > 1.0f ? 1.0f : v > 0.0f ? v : 0.0f;
    return uint8_t(c * 255.0f);
}

// Runs the coder; false when it reported a fatal error. Only plain data lives in this frame,
// so the jump back from an error leaves nothing undone.
bool compress(CompressJob& job) {
    jpeg_compress_struct cinfo;
    ErrorManager err;
    FixedDestination dest;
    cinfo.err = quiet_errors(err);
    // Zero on the first pass; non-zero only after error_exit, when the coder is destroyed and the
    // failure is reported.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    dest.pub.init_destination = init_destination;
    dest.pub.empty_output_buffer = empty_output_buffer;
    dest.pub.term_destination = term_destination;
    dest.buffer = job.buffer;
    dest.size = job.buffer_size;
    cinfo.dest = &dest.pub;

    cinfo.image_width = JDIMENSION(job.width);
    cinfo.image_height = JDIMENSION(job.height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    // Quality 80 gives level 8; 100 and above clamp to 99, which is level 9; negatives give level
    // 0.
    const int level = std::clamp(job.quality, 0, 99) / 10;
    const Table& lum = levels().luminance[size_t(level)];
    const Table& chroma = levels().chrominance[size_t(level)];
    unsigned int table[64];
    std::copy(lum.begin(), lum.end(), table);
    // Scale 100 keeps the values as they are, and FALSE leaves them free of baseline limiting.
    // Under the defaults, slot 0 serves luminance and slot 1 the two chroma components.
    jpeg_add_quant_table(&cinfo, 0, table, 100, FALSE);
    std::copy(chroma.begin(), chroma.end(), table);
    jpeg_add_quant_table(&cinfo, 1, table, 100, FALSE);
    cinfo.optimize_coding = TRUE;
    // Levels 0..4 give luminance a factor of 2 over chroma's 1, halving chroma resolution both
    // ways; levels 5..9 keep it whole.
    const int sampling = level <= 4 ? 2 : 1;
    cinfo.comp_info[0].h_samp_factor = sampling;
    cinfo.comp_info[0].v_samp_factor = sampling;
    for (int c = 1; c < cinfo.num_components; ++c) {
        cinfo.comp_info[c].h_samp_factor = 1;
        cinfo.comp_info[c].v_samp_factor = 1;
    }
    // TRUE writes all tables; markers may be written only between this call and the first
    // scanline.
    jpeg_start_compress(&cinfo, TRUE);

    // The markers, in this order: comment, EXIF, ICC profile in chunks, IPTC.
    const size_t address_length = std::strlen(kMakerAddress) + 1;
    jpeg_write_marker(&cinfo, JPEG_COM, reinterpret_cast<const JOCTET*>(kMakerAddress),
                      unsigned(address_length));
    if (job.exif && !job.exif->empty()) {
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, job.exif->data(), unsigned(job.exif->size()));
    }
    if (job.icc && !job.icc->empty()) {
        // 65519 is 65535 minus the 2 length bytes and the 14-byte header (12-byte tag, sequence
        // number, count). A 140000-byte profile gives 3 chunks of 65519, 65519 and 8962 bytes.
        constexpr size_t kChunk = 65519;
        const size_t chunks = (job.icc->size() + kChunk - 1) / kChunk;
        // The count is one byte, so a profile needing more than 255 chunks fails the condition at
        // once and is not written at all.
        for (size_t i = 0; i < chunks && chunks <= 255; ++i) {
            const size_t size = std::min(kChunk, job.icc->size() - i * kChunk);
            jpeg_write_m_header(&cinfo, JPEG_APP0 + 2, unsigned(size + 14));
            // The explicit length keeps the zero byte as the tag's twelfth byte.
            for (const char ch : std::string_view("ICC_PROFILE\0", 12)) {
                jpeg_write_m_byte(&cinfo, ch);
            }
            jpeg_write_m_byte(&cinfo, int(i + 1));
            jpeg_write_m_byte(&cinfo, int(chunks));
            for (size_t b = 0; b < size; ++b) {
                jpeg_write_m_byte(&cinfo, (*job.icc)[i * kChunk + b]);
            }
        }
    }
    if (job.iptc && !job.iptc->empty()) {
        jpeg_write_marker(&cinfo, JPEG_APP0 + 13, job.iptc->data(), unsigned(job.iptc->size()));
    }

    const PictureSource& p = *job.picture;
    // Rows past the source's height repeat its last row, and columns past its width repeat its
    // last column, filling the 16-pixel minimum.
    while (cinfo.next_scanline < cinfo.image_height) {
        const int32_t y = std::min(int32_t(cinfo.next_scanline), p.height - 1);
        for (int32_t x = 0; x < job.width; ++x) {
            const PixelRGBA c = p.pixel(p.context, std::min(x, p.width - 1), y);
            job.row[3 * x] = to_byte(c.red);
            job.row[3 * x + 1] = to_byte(c.green);
            job.row[3 * x + 2] = to_byte(c.blue);
        }
        JSAMPROW rows[1] = {job.row};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    // free_in_buffer is final only after jpeg_finish_compress has flushed the end of the stream.
    job.length = job.buffer_size - dest.pub.free_in_buffer;
    jpeg_destroy_compress(&cinfo);
    return true;
}

// out and row live in read_jpeg's frame, which the jump never skips, so their memory is released
// normally after a failure.
struct DecodeJob {
    const uint8_t* data;
    size_t size;
    int32_t channels;
    int32_t max_side;
    Picture8* out;
    std::vector<uint8_t>* row;
};

bool decompress(DecodeJob& job) {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    cinfo.err = quiet_errors(err);
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, job.data, static_cast<unsigned long>(job.size));
    // Checked before jpeg_start_decompress, so an oversized picture is refused before any pixel
    // memory is allocated; streams with other than 1 or 3 components are refused too.
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK ||
        cinfo.image_width > JDIMENSION(job.max_side) ||
        cinfo.image_height > JDIMENSION(job.max_side) ||
        (cinfo.num_components != 1 && cinfo.num_components != 3)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    cinfo.out_color_space = cinfo.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&cinfo);
    const int32_t w = int32_t(cinfo.output_width), h = int32_t(cinfo.output_height);
    const int components = cinfo.output_components;
    Picture8& out = *job.out;
    out.width = w;
    out.height = h;
    out.channels = job.channels;
    // Filled with 255 first: with four channels the loop writes only three bytes a pixel, which
    // leaves alpha opaque.
    out.pixels.assign(size_t(w) * size_t(h) * size_t(job.channels), 255);
    job.row->assign(size_t(w) * size_t(components), 0);
    while (cinfo.output_scanline < cinfo.output_height) {
        const int32_t y = int32_t(cinfo.output_scanline);
        JSAMPROW rows[1] = {job.row->data()};
        jpeg_read_scanlines(&cinfo, rows, 1);
        uint8_t* to = out.pixels.data() + size_t(y) * size_t(w) * size_t(job.channels);
        const uint8_t* from = job.row->data();
        for (int32_t x = 0; x < w; ++x, from += components, to += job.channels) {
            if (job.channels == 1) {
                // The weights sum to 255: pure red 255 gives 77 × 255 >> 8 = 76.
                to[0] = components == 1
                            ? from[0]
                            : uint8_t((77 * from[0] + 150 * from[1] + 28 * from[2]) >> 8);
            } else {
                to[0] = from[0];
                to[1] = from[components == 1 ? 0 : 1];
                to[2] = from[components == 1 ? 0 : 2];
            }
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

} // namespace

PixelRGBA Picture8::pixel(int32_t x, int32_t y) const {
    // An empty picture gives a default PixelRGBA. Coordinates are clamped, so (−5, 3) on a 10-wide
    // picture reads (0, 3). Pictures with fewer than three channels are read as grey from the
    // first byte; three channels get alpha 1.
    if (width <= 0 || height <= 0 || pixels.empty()) {
        return {};
    }
    x = std::clamp(x, 0, width - 1);
    y = std::clamp(y, 0, height - 1);
    const uint8_t* p = pixels.data() + (size_t(y) * size_t(width) + size_t(x)) * size_t(channels);
    if (channels < 3) {
        const float g = p[0] / 255.0f;
        return {g, g, g, 1.0f};
    }
    return {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, channels > 3 ? p[3] / 255.0f : 1.0f};
}

PictureSource picture_source(const Picture8& picture) {
    // The source holds the picture's address, so the picture must outlive every use of the source.
    // The captureless lambda converts to the plain function pointer that the source stores.
    return {picture.width, picture.height,
            [](const void* context, int32_t x, int32_t y) {
                return static_cast<const Picture8*>(context)->pixel(x, y);
            },
            &picture};
}

PictureSource picture_source(const PyramidLevelSource& picture) {
    // Here the PyramidLevelSource itself, not just its image, must outlive the returned source.
    return {picture.image->width(picture.level), picture.image->height(picture.level),
            [](const void* context, int32_t x, int32_t y) {
                const auto* source = static_cast<const PyramidLevelSource*>(context);
                return source->image->pixel_at(source->level, x, y);
            },
            &picture};
}

const std::array<uint16_t, 64>& luminance_table(int level) {
    // Out-of-range levels are clamped: −1 gives level 0 and 12 gives level 9.
    return levels().luminance[size_t(std::clamp(level, 0, 9))];
}

const std::array<uint16_t, 64>& chrominance_table(int level) {
    return levels().chrominance[size_t(std::clamp(level, 0, 9))];
}

int32_t write_jpeg(const PictureSource* picture, std::vector<uint8_t>& out,
                   const JpegOptions& options) {
    if (picture == nullptr) {
        return kJpegNoPicture;
    }
    if (picture->pixel == nullptr || picture->width <= 0 || picture->height <= 0) {
        return kJpegNoPixels;
    }
    std::vector<uint8_t> iptc, exif;
    build_iptc(&iptc, true, options.keywords, options.date.empty() ? today_utc() : options.date);
    build_exif(&exif, true);

    // A 5 × 3 picture is coded at 16 × 16.
    const int32_t width = std::max(picture->width, 16);
    const int32_t height = std::max(picture->height, 16);
    std::vector<uint8_t> buffer, row;
    // Six bytes a pixel, far above the coded picture, plus the markers, which can be large:
    // a colour profile alone may run to megabytes.
    const size_t markers =
        std::strlen(kMakerAddress) + iptc.size() + exif.size() +
        (options.icc ? options.icc->size() + options.icc->size() / 65519 * 18 + 18 : 0) + 64;
    try {
        // A 100 × 100 picture needs 60000 bytes plus the markers. An allocation failure is caught
        // here rather than passed on.
        buffer.resize(size_t(width) * size_t(height) * 6 + markers);
        row.resize(size_t(width) * 3);
    } catch (const std::bad_alloc&) {
        if (options.block_header) {
            put_be32(out, 0);
        }
        return kJpegWritten;
    }
    CompressJob job{picture,       width,      height, options.quality,
                    options.icc,   &iptc,      &exif,  buffer.data(),
                    buffer.size(), row.data(), 0};
    if (!compress(job)) {
        // Nothing has reached out yet, since the header and data are appended only below.
        return kJpegCoderFailed;
    }
    if (options.block_header) {
        put_be32(out, 1);
        put_be32(out, uint32_t(width));
        put_be32(out, uint32_t(height));
        put_be32(out, uint32_t(job.length));
    }
    out.insert(out.end(), buffer.begin(), buffer.begin() + ptrdiff_t(job.length));
    return kJpegWritten;
}

bool read_jpeg(const uint8_t* data, size_t size, int32_t channels, int32_t max_side,
               Picture8& out) {
    if (data == nullptr || size == 0 || (channels != 1 && channels != 4) || max_side <= 0) {
        return false;
    }
    Picture8 decoded;
    std::vector<uint8_t> row;
    DecodeJob job{data, size, channels, max_side, &decoded, &row};
    if (!decompress(job)) {
        return false;
    }
    // Decoding into a local picture is what keeps out as it was when decompress fails partway.
    out = std::move(decoded);
    return true;
}

} // namespace lumenfold
