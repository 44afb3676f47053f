/*
 * Writes a layered PSD file in one forward pass through a buffered byte sink. PsdSink collects
 * bytes in a 1 MiB buffer and writes it to a descriptor; with a negative descriptor, raw only adds
 * to the byte count, which is how psd_size measures a file without touching pixels. write_psd
 * emits the header, colour mode data, image resources, the layer section and the merged image in
 * that order. Every length word is computed in advance by the size helpers, so those helpers must
 * match, byte for byte, what the section writers emit. Layers are rendered one after another into
 * one shared picture by the caller's renderer, and run_psd_export adds the size check, the
 * metadata and the output file.
 */
#include "export/psd_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/big_endian.h"
#include "platform/whole_file.h"
#include "render/pyramid_image.h"

namespace lumenfold {

namespace {

// Buffer size of a writing sink; raw splits larger blocks into pieces of this size.
constexpr size_t kSinkBuffer = size_t(1) << 20;

} // namespace

// Only a sink with a real descriptor gets a buffer; a counting sink allocates nothing.
PsdSink::PsdSink(int fd) : fd_(fd) {
    if (fd_ >= 0) {
        buffer_.resize(kSinkBuffer);
    }
}

// Writes whatever is still buffered; the result is lost here, so callers that care call flush
// themselves.
PsdSink::~PsdSink() {
    flush();
}

// Retries interrupted writes and treats a zero-byte write as failure. Once failed, the sink stays
// failed: later flushes drop the buffer and report failure, so one error poisons the whole file.
int32_t PsdSink::flush() {
    if (fd_ >= 0 && used_ > 0 && !failed_) {
        size_t written = 0;
        while (written < used_) {
            const ssize_t n = ::write(fd_, buffer_.data() + written, used_ - written);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                failed_ = true;
                break;
            }
            written += size_t(n);
        }
    }
    // Emptied even on failure, so later writes can still reserve room and need not check each
    // result.
    used_ = 0;
    return failed_ ? kPsdWriteFailed : kPsdWriteOk;
}

// Returns room for n bytes at the end of the buffer, flushing first if they would not fit. The
// caller fills at most n bytes and then calls commit with the count it wrote.
uint8_t* PsdSink::reserve(size_t n) {
    if (used_ + n > buffer_.size()) {
        flush();
    }
    return buffer_.data() + used_;
}

// size_ counts every byte ever committed, not just the bytes in the buffer, so it is the file
// offset.
void PsdSink::commit(size_t n) {
    used_ += n;
    size_ += n;
}

// A counting sink only advances the size. The result reflects the sticky failure flag, not just
// this call.
int32_t PsdSink::raw(const void* bytes, size_t n) {
    if (fd_ < 0) {
        size_ += n;
        return kPsdWriteOk;
    }
    const auto* at = static_cast<const uint8_t*>(bytes);
    while (n > 0) {
        // Pieces of at most one buffer, so reserve can always fit one after a flush.
        const size_t room = std::min(n, buffer_.size());
        std::memcpy(reserve(room), at, room);
        commit(room);
        at += room;
        n -= room;
    }
    return failed_ ? kPsdWriteFailed : kPsdWriteOk;
}

int32_t PsdSink::u32(uint32_t v) {
    const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    return raw(b, 4);
}

int32_t PsdSink::u16(uint32_t v) {
    const uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
    return raw(b, 2);
}

int32_t PsdSink::byte(uint32_t v) {
    const uint8_t b = uint8_t(v);
    return raw(&b, 1);
}

// Writes from a static 256-byte block of zeros; n = 600 goes out as 256, 256 and 88. It keeps
// going after a failure but reports it.
int32_t PsdSink::zeros(uint64_t n) {
    static const uint8_t nothing[256] = {};
    int32_t result = kPsdWriteOk;
    while (n > 0) {
        const size_t part = size_t(std::min<uint64_t>(n, sizeof nothing));
        if (raw(nothing, part) != kPsdWriteOk) {
            result = kPsdWriteFailed;
        }
        n -= part;
    }
    return result;
}

namespace {

// ---- Fixed blocks -------------------------------------------------------------------------

// The colour mode data of 32-bit documents: the HDR toning defaults.
constexpr uint8_t kHdrToning[74] = {
    0x68, 0x64, 0x72, 0x74, 0x00, 0x00, 0x00, 0x03, 0x3F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x02, 0x00, 0x00, 0x00, 0x08, 0x00, 0x44, 0x00, 0x65, 0x00, 0x66, 0x00, 0x61, 0x00, 0x75,
    0x00, 0x6C, 0x00, 0x74, 0x00, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
    0xFF, 0x00, 0xFF, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x41, 0x80,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x3F, 0x80, 0x00, 0x00};

// The print record of resource 1001: its first 70 bytes, twenty zeros, then its last 30.
constexpr uint8_t kPrintHead[70] = {
    0x00, 0x28, 0x00, 0x00, 0x00, 0x48, 0x00, 0x48, 0x00, 0x00, 0x00, 0x00, 0x02, 0xE7,
    0x02, 0x52, 0xFF, 0xF7, 0xFF, 0xF7, 0x03, 0x0F, 0x02, 0x5B, 0x20, 0x02, 0x05, 0x28,
    0x03, 0xFC, 0x00, 0x00, 0x00, 0x00, 0x01, 0x68, 0x01, 0x68, 0x00, 0x00, 0x00, 0x00,
    0x0E, 0x83, 0x0B, 0x9A, 0x01, 0x74, 0x00, 0x32, 0x0B, 0x9A, 0x48, 0xA8, 0x00, 0x4B,
    0x00, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x01, 0x27, 0x0F, 0x00, 0x01, 0x00, 0x01};
constexpr uint8_t kPrintTail[30] = {0x00, 0x01, 0x00, 0x64, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00,
                                    0x00, 0x00, 0x02, 0x03, 0x20, 0xB1, 0x04, 0x00, 0x12, 0x00,
                                    0x03, 0x00, 0x45, 0x00, 0x00, 0x00, 0x36, 0x44, 0x61, 0x20};
// The print record must be exactly the 120 bytes that its resource header claims.
static_assert(sizeof kPrintHead + 20 + sizeof kPrintTail == 120);

void put_bytes(std::vector<uint8_t>& out, const void* bytes, size_t n) {
    const auto* at = static_cast<const uint8_t*>(bytes);
    out.insert(out.end(), at, at + n);
}

// A resource block: "8BIM", the identifier, an empty name, the length and the data, padded
// to an even length.
void put_resource(std::vector<uint8_t>& out, uint16_t id, const std::vector<uint8_t>& data,
                  uint32_t length) {
    // The empty name is written as two zero bytes, a length byte plus its padding. The caller
    // passes the length separately, and it must equal data.size() or the blocks after it are
    // misread.
    put_bytes(out, "8BIM", 4);
    put_be16(out, id);
    put_be16(out, 0);
    put_be32(out, length);
    put_bytes(out, data.data(), data.size());
    if (data.size() % 2 == 1) {
        out.push_back(0);
    }
}

// Builds the image resource section in memory, because its total length must be written before it.
std::vector<uint8_t> image_resources(const PsdContent& content) {
    const ExportOptions& o = content.options;
    std::vector<uint8_t> out;
    std::vector<uint8_t> data;

    // 70 + 20 + 30 = 120 bytes, matching the length given to put_resource.
    put_bytes(data, kPrintHead, sizeof kPrintHead);
    data.insert(data.end(), 20, 0);
    put_bytes(data, kPrintTail, sizeof kPrintTail);
    put_resource(out, 1001, data, 120);

    // 72 pixels per inch, whatever the host's resolution.
    data.clear();
    for (int axis = 0; axis < 2; ++axis) {
        put_be32(data, 72u << 16);
        put_be16(data, 1);
        put_be16(data, 1);
    }
    put_resource(out, 1005, data, 16);

    // Eight zeros and a one: 9 bytes, so put_resource adds a padding byte.
    data.assign(8, 0);
    data.push_back(1);
    put_resource(out, 1011, data, 9);

    data.clear();
    // Four records of 2 + 22 + 2 + 2 = 28 bytes each, 112 in all.
    for (int record = 0; record < 4; ++record) {
        put_be16(data, 0);
        for (int i = 0; i < 11; ++i) {
            put_be16(data, 0xFFFF);
        }
        put_be16(data, 1000);
        put_be16(data, 0);
    }
    put_resource(out, 1016, data, 112);

    // Written even when empty: it is then a header with length 0 and no data.
    data.assign(content.maker_address.begin(), content.maker_address.end());
    put_resource(out, 1035, data, uint32_t(data.size()));

    // An odd-sized profile gains a padding byte like every other resource: without it a
    // reader would take the following resource's first byte as the start of a block.
    if (content.icc != nullptr && !content.icc->empty()) {
        put_resource(out, 1039, *content.icc, uint32_t(content.icc->size()));
    }

    // The IPTC data carries its own resource header.
    put_bytes(out, content.iptc.data(), content.iptc.size());
    // EXIF data goes in as one resource; the IPTC block before it already carries its own resource
    // header.
    put_resource(out, 1058, content.exif, uint32_t(content.exif.size()));

    // Only float documents get these two; the second holds one byte of value 1 per layer.
    if (o.bytes_per_channel == 4) {
        data.clear();
        put_be16(data, 1);
        put_be32(data, 12);
        put_resource(out, 1069, data, 6);
        data.assign(size_t(o.layer_count), 1);
        put_resource(out, 1072, data, uint32_t(o.layer_count));
    }

    // The layer count as a 16-bit word, then two zero bytes per layer.
    data.clear();
    put_be16(data, uint32_t(o.layer_count));
    put_resource(out, 1024, data, 2);
    data.assign(size_t(2 * o.layer_count), 0);
    put_resource(out, 1026, data, uint32_t(data.size()));
    return out;
}

// ---- Sizes ----------------------------------------------------------------------------------

uint64_t padded_name_size(const std::string& name) {
    // A length byte plus at most 255 characters, rounded up to a multiple of 4: "Sun" needs 4, a
    // 4-character name 8, and a 300-character name 256.
    const uint64_t bytes = 1 + std::min<uint64_t>(name.size(), 255);
    return (bytes + 3) / 4 * 4;
}

// The size of one channel of one layer; a negative width or height counts as zero.
uint64_t plane_bytes(const ExportOptions& o) {
    return uint64_t(o.bytes_per_channel) * uint64_t(std::max(o.width, 0)) *
           uint64_t(std::max(o.height, 0));
}

uint64_t record_size(const LayerInfo& layer) {
    // 106 fixed bytes: rectangle 16, channel count 2, four channel entries 24, blend signature and
    // key 8, four single bytes, and extra-data length 4, then the mask length, range length and
    // ranges, 4 + 4 + 40.
    return 106 + padded_name_size(layer.name);
}

// The layer info: its length word, the count, the records and every layer's channels.
uint64_t layer_info_size(const PsdContent& content) {
    // Example: one unnamed layer with 4 channels at 10 × 10, 8 bits: 6 + 110 + 4 × 102 = 524.
    uint64_t size = 4 + 2;
    for (const LayerInfo& layer : content.layers) {
        // Each channel adds its 2-byte compression word and its plane.
        size += record_size(layer) +
                uint64_t(content.options.channels) * (2 + plane_bytes(content.options));
    }
    return size;
}

uint64_t round4(uint64_t n) {
    return (n + 3) / 4 * 4;
}

// What the layer and mask section's length word says.
uint64_t layer_section_length(const PsdContent& content) {
    // The length word does not count itself. 8-bit gives info + 4 for the trailing zero word.
    // 16-bit gives 28 bytes of fixed framing, two zero words and two tagged blocks, plus info
    // padded to 4, so 524 becomes 552. Float adds the 28-byte LMsk block and the 12-byte Pat3
    // block, 68 in all.
    const uint64_t info = layer_info_size(content);
    switch (content.options.bytes_per_channel) {
    case 2:
        return round4(info) + 28;
    case 4:
        return round4(info) + 68;
    default:
        return info + 4;
    }
}

int32_t header_channels(const ExportOptions& o) {
    // Only 16-bit documents store a fourth merged plane, which write_merged fills as opaque.
    return o.bytes_per_channel == 2 ? 4 : 3;
}

// ---- Pixels ---------------------------------------------------------------------------------

uint32_t float_bits(const uint8_t* at) {
    uint32_t bits;
    std::memcpy(&bits, at, 4);
    return bits;
}

uint16_t word_at(const uint8_t* at) {
    uint16_t v;
    std::memcpy(&v, at, 2);
    return v;
}

// A 16-bit value of the picture (0..0x8000) as the document's 0..65535.
uint16_t doubled(uint32_t v) {
    // 0x4000 becomes 0x8000, 0x7FFF becomes 0xFFFE, and anything from 0x8000 up saturates to
    // 0xFFFF.
    return v >= 0x8000 ? 0xFFFF : uint16_t(2 * v);
}

// The picture's channel indices in the order the document stores them.
constexpr int32_t kChannelOrder[4] = {3, 0, 1, 2};

// One row of one channel of the picture, written as the document's values.
void write_channel_row(PsdSink& sink, const PyramidImage& picture, int32_t channel, int32_t y) {
    const int32_t width = picture.width();
    const int32_t bpp = bytes_per_pixel(picture.format());
    // Pixels are read in runs of at most kPyramidBlock columns, each starting from its own pixel()
    // pointer and stepping bpp bytes per pixel.
    for (int32_t x0 = 0; x0 < width; x0 += kPyramidBlock) {
        const int32_t run = std::min(kPyramidBlock, width - x0);
        const uint8_t* p = picture.pixel(0, x0, y);
        switch (picture.format()) {
        case PictureFormat::rgba8: {
            // One byte per pixel of the chosen channel.
            uint8_t* out = sink.reserve(size_t(run));
            for (int32_t i = 0; i < run; ++i) {
                out[i] = p[i * bpp + channel];
            }
            sink.commit(size_t(run));
            break;
        }
        case PictureFormat::rgba16: {
            uint8_t* out = sink.reserve(size_t(run) * 2);
            for (int32_t i = 0; i < run; ++i) {
                const uint16_t v = doubled(word_at(p + i * bpp + channel * 2));
                out[2 * i] = uint8_t(v >> 8);
                out[2 * i + 1] = uint8_t(v);
            }
            sink.commit(size_t(run) * 2);
            break;
        }
        default: {
            uint8_t* out = sink.reserve(size_t(run) * 4);
            for (int32_t i = 0; i < run; ++i) {
                // Floats are copied as raw bits and written most significant byte first.
                const uint32_t v = float_bits(p + i * bpp + channel * 4);
                out[4 * i] = uint8_t(v >> 24);
                out[4 * i + 1] = uint8_t(v >> 16);
                out[4 * i + 2] = uint8_t(v >> 8);
                out[4 * i + 3] = uint8_t(v);
            }
            sink.commit(size_t(run) * 4);
            break;
        }
        }
    }
}

// One row of one merged plane: 8 and 16-bit pictures flattened over a checkerboard of
// 8 × 8 squares, floats as they are.
void write_merged_row(PsdSink& sink, const PyramidImage& picture, int32_t channel, int32_t y) {
    const int32_t width = picture.width();
    const int32_t bpp = bytes_per_pixel(picture.format());
    // Float merged planes are written unflattened, alpha ignored.
    if (picture.format() == PictureFormat::rgba_float) {
        write_channel_row(sink, picture, channel, y);
        return;
    }
    for (int32_t x0 = 0; x0 < width; x0 += kPyramidBlock) {
        const int32_t run = std::min(kPyramidBlock, width - x0);
        const uint8_t* p = picture.pixel(0, x0, y);
        if (picture.format() == PictureFormat::rgba8) {
            uint8_t* out = sink.reserve(size_t(run));
            for (int32_t i = 0; i < run; ++i) {
                // Squares alternate on bit 3 of x and y: (8, 0) is grey 204 and (8, 8) is white
                // 255.
                const uint32_t k = (((x0 + i) ^ y) & 8) == 0 ? 255 : 204;
                const uint32_t c = p[i * bpp + channel];
                const uint32_t a = p[i * bpp + 3];
                // Alpha 0 gives the square's grey, alpha 255 the colour. For c = 100, a = 128 on
                // white: (127 × 255 + 100 × 128) / 255 = 177.
                out[i] = uint8_t(((255 - a) * k + c * a) / 255);
            }
            sink.commit(size_t(run));
        } else {
            uint8_t* out = sink.reserve(size_t(run) * 2);
            for (int32_t i = 0; i < run; ++i) {
                // The same greys on the 0..0x8000 scale: 255 × 128 and 204 × 128.
                const uint32_t k = (((x0 + i) ^ y) & 8) == 0 ? 32640 : 26112;
                const uint32_t c = std::min<uint32_t>(word_at(p + i * bpp + channel * 2), 0x8000);
                const uint32_t a = std::min<uint32_t>(word_at(p + i * bpp + 6), 0x8000);
                // Blended on the 0..0x8000 scale, with both inputs clamped to 0x8000, then
                // doubled; fully transparent white gives 65280.
                const uint16_t v = doubled((k * (0x8000 - a) + a * c) >> 15);
                out[2 * i] = uint8_t(v >> 8);
                out[2 * i + 1] = uint8_t(v);
            }
            sink.commit(size_t(run) * 2);
        }
    }
}

// ---- Sections -------------------------------------------------------------------------------

// Keeps the first failure of a run of writes.
struct Outcome {
    // Later writes still run after a failure; only the first failing code is kept.
    int32_t code = kPsdWriteOk;
    void operator+=(int32_t result) {
        if (code == kPsdWriteOk && result != kPsdWriteOk) {
            code = result;
        }
    }
};

void write_header(const ExportOptions& o, PsdSink& sink, Outcome& out) {
    out += sink.text("8BPS");
    out += sink.u16(1);
    out += sink.zeros(6);
    out += sink.u16(uint32_t(header_channels(o)));
    out += sink.u32(uint32_t(o.height));
    out += sink.u32(uint32_t(o.width));
    out += sink.u16(uint32_t(8 * o.bytes_per_channel));
    out += sink.u16(3);
}

void write_colour_mode(const ExportOptions& o, PsdSink& sink, Outcome& out) {
    if (o.bytes_per_channel == 4) {
        // Float documents carry the fixed 74-byte block; others an empty colour mode section.
        out += sink.u32(sizeof kHdrToning);
        out += sink.raw(kHdrToning, sizeof kHdrToning);
    } else {
        out += sink.u32(0);
    }
}

void write_layer_record(const PsdContent& content, const LayerInfo& layer, PsdSink& sink,
                        Outcome& out) {
    const ExportOptions& o = content.options;
    out += sink.u32(0);
    out += sink.u32(0);
    out += sink.u32(uint32_t(o.height));
    out += sink.u32(uint32_t(o.width));
    out += sink.u16(uint32_t(o.channels));
    // Each channel's length covers its compression word and its plane; psd_fits makes sure it fits
    // in 32 bits.
    const uint32_t length = uint32_t(plane_bytes(o) + 2);
    // Four entries whatever o.channels says, with IDs in the order of kChannelOrder, so the
    // picture's channel 3 pairs with ID -1.
    for (int32_t id : {-1, 0, 1, 2}) {
        out += sink.u16(uint16_t(int16_t(id)));
        out += sink.u32(length);
    }
    out += sink.text("8BIM");
    out += sink.raw(layer.blend_key, 4);
    out += sink.byte(255);
    out += sink.byte(0);
    // Opacity 255 is written first. The hidden flag is bit 0x02, added to the depth-dependent
    // base.
    uint32_t flags = o.bytes_per_channel == 4 ? 0x08 : 0x28;
    if (layer.hidden) {
        flags |= 0x02;
    }
    out += sink.byte(flags);
    out += sink.byte(0);
    const uint64_t name_size = padded_name_size(layer.name);
    // Extra data: mask length 4, ranges length 4, 40 bytes of ranges, then the padded name.
    out += sink.u32(uint32_t(48 + name_size));
    out += sink.u32(0);
    out += sink.u32(40);
    for (int i = 0; i < 5; ++i) {
        static const uint8_t range[8] = {0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF};
        out += sink.raw(range, sizeof range);
    }
    // A name is cut to 255 bytes and padded with zeros to its padded_name_size.
    const size_t text = std::min<size_t>(layer.name.size(), 255);
    out += sink.byte(uint32_t(text));
    out += sink.raw(layer.name.data(), text);
    out += sink.zeros(name_size - 1 - text);
}

int32_t write_layer_info(const PsdContent& content, PyramidImage* picture,
                         const LayerRenderer& renderer, PsdSink& sink, Outcome& out) {
    const ExportOptions& o = content.options;
    // The length excludes its own word.
    out += sink.u32(uint32_t(layer_info_size(content) - 4));
    out += sink.u16(uint32_t(o.layer_count));
    for (const LayerInfo& layer : content.layers) {
        write_layer_record(content, layer, sink, out);
    }
    for (int32_t layer = 0; layer < o.layer_count; ++layer) {
        // Each layer is rendered into the same picture just before its planes are written; a
        // non-zero renderer code stops the export and is returned as it is.
        if (!sink.counting() && picture != nullptr && renderer.render != nullptr) {
            if (const int32_t code = renderer.render(renderer.context, layer, *picture);
                code != 0) {
                return code;
            }
        }
        // Alpha first, then the three colours, matching the channel IDs in the records.
        for (int32_t channel : kChannelOrder) {
            out += sink.u16(0);
            // With no picture, or on a counting sink, planes are zeros of the same size, so
            // psd_size matches a real export.
            if (sink.counting() || picture == nullptr) {
                out += sink.zeros(plane_bytes(o));
                continue;
            }
            for (int32_t y = 0; y < o.height; ++y) {
                write_channel_row(sink, *picture, channel, y);
            }
        }
    }
    return 0;
}

int32_t write_layer_section(const PsdContent& content, PyramidImage* picture,
                            const LayerRenderer& renderer, PsdSink& sink, Outcome& out) {
    const ExportOptions& o = content.options;
    const uint64_t info = layer_info_size(content);
    // The length is written before any data, so it must match what follows exactly.
    out += sink.u32(uint32_t(layer_section_length(content)));
    // Any depth other than 2 or 4 bytes per channel writes the plain layout.
    if (o.bytes_per_channel != 2 && o.bytes_per_channel != 4) {
        if (const int32_t code = write_layer_info(content, picture, renderer, sink, out)) {
            return code;
        }
        out += sink.u32(0);
        return 0;
    }
    const bool floats = o.bytes_per_channel == 4;
    // Zero layer-info and global-mask lengths; the real layer info follows in the Lr16 or Lr32
    // block, whose length is the first word write_layer_info writes.
    out += sink.u32(0);
    out += sink.u32(0);
    out += sink.text("8BIM");
    out += sink.text(floats ? "Mt32" : "Mt16");
    out += sink.u32(0);
    out += sink.text("8BIM");
    out += sink.text(floats ? "Lr32" : "Lr16");
    if (const int32_t code = write_layer_info(content, picture, renderer, sink, out)) {
        return code;
    }
    // Pads the layer info to a multiple of 4, as layer_section_length assumes.
    out += sink.zeros(round4(info) - info);
    if (floats) {
        out += sink.text("8BIM");
        out += sink.text("LMsk");
        out += sink.u32(14);
        // 2 × 6 + 1 + 3 = 16 bytes, although the block's length word says 14.
        for (uint32_t word : {0u, 65535u, 0u, 0u, 0u, 50u}) {
            out += sink.u16(word);
        }
        out += sink.byte(128);
        out += sink.zeros(3);
        out += sink.text("8BIM");
        out += sink.text("Pat3");
        out += sink.u32(0);
    }
    return 0;
}

void write_merged(const ExportOptions& o, const PyramidImage* picture, PsdSink& sink,
                  Outcome& out) {
    // Compression word 0, then uncompressed planes.
    out += sink.u16(0);
    const int32_t planes = header_channels(o);
    for (int32_t plane = 0; plane < planes; ++plane) {
        // Counting or pictureless runs write zeros of the same size.
        if (sink.counting() || picture == nullptr) {
            out += sink.zeros(plane_bytes(o));
        } else if (plane == 3) {
            // The fourth plane of a 16-bit document is fully opaque.
            for (int32_t y = 0; y < o.height; ++y) {
                // 0xFF bytes make every 16-bit sample 65535.
                uint8_t* row = sink.reserve(size_t(o.width) * 2);
                std::memset(row, 0xFF, size_t(o.width) * 2);
                sink.commit(size_t(o.width) * 2);
            }
        } else {
            for (int32_t y = 0; y < o.height; ++y) {
                write_merged_row(sink, *picture, plane, y);
            }
        }
    }
}

} // namespace

int32_t write_psd(const PsdContent& given, PyramidImage* picture, const LayerRenderer& renderer,
                  PsdSink& sink) {
    // The layer count is that of the layers described, at least the one layer of the sun.
    PsdContent content = given;
    // Works on a copy so the caller's content keeps its layer list.
    if (content.layers.empty()) {
        content.layers.push_back(LayerInfo{});
    }
    // The count follows the list, so the record count and the rendered layers agree.
    content.options.layer_count = int32_t(content.layers.size());
    Outcome out;
    const ExportOptions& o = content.options;
    write_header(o, sink, out);
    write_colour_mode(o, sink, out);
    // Built in full first because its length word precedes it.
    const std::vector<uint8_t> resources = image_resources(content);
    out += sink.u32(uint32_t(resources.size()));
    out += sink.raw(resources.data(), resources.size());
    if (const int32_t code = write_layer_section(content, picture, renderer, sink, out)) {
        return code;
    }
    // The merged image shows the first layer: render it again when others replaced it.
    if (o.layer_count > 1 && !sink.counting() && picture != nullptr && renderer.render != nullptr) {
        if (const int32_t code = renderer.render(renderer.context, 0, *picture); code != 0) {
            return code;
        }
    }
    // Uses the picture as it now stands: the only layer, or layer 0 rendered again.
    write_merged(o, picture, sink, out);
    // The final flush reports any write failure that Outcome has not yet seen.
    out += sink.flush();
    return out.code;
}

uint64_t psd_size(const PsdContent& content) {
    // A default sink and no picture or renderer: only sizes are counted.
    PsdSink counter;
    write_psd(content, nullptr, {}, counter);
    return counter.size();
}

bool psd_fits(const ExportOptions& o) {
    // Each side must be from 1 to kPsdMaxSide.
    if (o.width < 1 || o.height < 1 || o.width > kPsdMaxSide || o.height > kPsdMaxSide) {
        return false;
    }
    PsdContent content;
    content.options = o;
    // Unnamed layers stand in for the real ones, so the section length is computed with 4-byte
    // names.
    content.layers.assign(size_t(std::max(o.layer_count, 1)), LayerInfo{});
    // Both the channel length and the layer section length are 32-bit words in the file.
    return plane_bytes(o) + 2 <= UINT32_MAX && layer_section_length(content) <= UINT32_MAX;
}

int32_t run_psd_export(const PsdExport& job) {
    PsdContent content;
    content.options = job.options;
    content.layers = job.layers;
    // The same defaulting as write_psd, so the fit check sees the real layer count.
    if (content.layers.empty()) {
        content.layers.push_back(LayerInfo{});
    }
    content.options.layer_count = int32_t(content.layers.size());
    content.icc = job.icc;
    // Checked before any metadata, picture or file is made.
    if (!psd_fits(content.options)) {
        return kPsdTooLarge;
    }

    KeywordList keywords;
    keyword_list_init(keywords);
    add_export_keywords(keywords, job.keywords);
    // An empty date falls back to today's UTC date.
    build_iptc(&content.iptc, false, keywords, job.date.empty() ? today_utc() : job.date);
    build_exif(&content.exif, false);

    // Any depth other than 2 or 4 bytes per channel renders into an 8-bit picture.
    PictureFormat format = PictureFormat::rgba8;
    if (content.options.bytes_per_channel == 2) {
        format = PictureFormat::rgba16;
    } else if (content.options.bytes_per_channel == 4) {
        format = PictureFormat::rgba_float;
    }
    std::unique_ptr<PyramidImage> picture =
        PyramidImage::create(content.options.width, content.options.height, format, true);
    if (!picture) {
        return kPsdNoPicture;
    }

    FileReplacement file;
    if (!file.open(job.path)) {
        return kPsdCannotOpen;
    }
    int32_t result;
    {
        // Scoped so the sink is gone before commit, and its destructor's flush sees an empty
        // buffer because write_psd already flushed.
        PsdSink sink(file.descriptor());
        result = write_psd(content, picture.get(), job.renderer, sink);
    }
    if (result != kPsdWriteOk) {
        return result;
    }
    // Reached only after a fully successful write; a failure returns before commit.
    return file.commit() ? kPsdWriteOk : kPsdNotWritten;
}

} // namespace lumenfold
