#include "hosts/cli/oiio_files.h"

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <new>

namespace lumenfold::cli {

namespace {

using OIIO::ImageInput;
using OIIO::ImageOutput;
using OIIO::ImageSpec;
using OIIO::TypeDesc;

// Rows are read and written in strips of about this many bytes: large enough for the codecs to
// work well, small enough not to count against memory.
constexpr size_t kStripBytes = size_t(4) << 20;

std::string oiio_error(const std::string& fallback) {
    const std::string e = OIIO::geterror();
    return e.empty() ? fallback : e;
}

LoadResult load(const std::string& path, int float_copies, LoadedImage& out, std::string& error,
                bool read_pixels) {
    // A layer's transparency is held beside colours that are not multiplied by it, as paint
    // programs hold them: files that store them so are read as they are, not premultiplied.
    ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = ImageInput::open(path, &config);
    if (!in) {
        error = path + ": " + first_line(oiio_error("not a picture this program can read"));
        return LoadResult::bad_image;
    }
    const ImageSpec& layout = in->spec();
    if (layout.depth > 1) {
        error = path + ": not a flat picture";
        return LoadResult::bad_image;
    }
    const int channels = layout.nchannels;
    const TypeDesc::BASETYPE base = TypeDesc::BASETYPE(layout.format.basetype);
    host::SampleType type = host::SampleType::u16;
    if (base == TypeDesc::UINT8 || base == TypeDesc::INT8) {
        type = host::SampleType::u8;
    } else if (base == TypeDesc::HALF || base == TypeDesc::FLOAT || base == TypeDesc::DOUBLE) {
        type = host::SampleType::f32;
    }
    if (const LoadResult made = make_loaded_image(path, layout.width, layout.height, channels, type,
                                                  float_copies, out, error);
        made != LoadResult::done) {
        return made;
    }
    out.half = base == TypeDesc::HALF;
    // Samples are read straight into the host's buffer a strip of rows at a time, so that a
    // damaged or cut-short file stops the read at its first bad strip (some readers fill in
    // what is missing and only note the error); 16-bit samples are then rescaled in place.
    const TypeDesc as = type == host::SampleType::u8    ? TypeDesc::UINT8
                        : type == host::SampleType::u16 ? TypeDesc::UINT16
                                                        : TypeDesc::FLOAT;
    const size_t row_bytes = out.image.row_bytes();
    int32_t strip =
        int32_t(std::clamp<size_t>(kStripBytes / std::max<size_t>(row_bytes, 1), 1, 4096));
    // A tiled file is read a band of whole tiles at a time (this version of the library fails
    // with a division by zero when asked for the scanlines of a tiled OpenEXR file).
    const int32_t tile_height = layout.tile_width > 0 ? std::max(layout.tile_height, 1) : 0;
    if (tile_height > 0) {
        strip = std::max(strip / tile_height, 1) * tile_height;
    }
    bool ok = true;
    for (int32_t y0 = 0; ok && read_pixels && y0 < layout.height; y0 += strip) {
        const int32_t y1 = std::min(layout.height, y0 + strip);
        unsigned char* rows = out.image.pixel(0, y0);
        ok = (tile_height > 0
                  ? in->read_tiles(0, 0, layout.x, layout.x + layout.width, layout.y + y0,
                                   layout.y + y1, layout.z, layout.z + 1, 0, channels, as, rows)
                  : in->read_scanlines(0, 0, layout.y + y0, layout.y + y1, 0, 0, channels, as,
                                       rows)) &&
             !in->has_error();
    }
    if (!ok) {
        const std::string why = first_line(in->geterror());
        error = path + ": the file is damaged or cut short" + (why.empty() ? "" : " (" + why + ")");
        return LoadResult::bad_image;
    }
    if (type == host::SampleType::u16 && read_pixels) {
        host::to_host16(reinterpret_cast<uint16_t*>(out.image.bytes.data()),
                        out.image.bytes.size() / 2);
    }
    if (const OIIO::ParamValue* icc = layout.find_attribute("ICCProfile")) {
        const auto* bytes = static_cast<const uint8_t*>(icc->data());
        out.icc.assign(bytes, bytes + icc->type().size());
    }
    return LoadResult::done;
}

bool load_mask(const std::string& path, int32_t width, int32_t height, std::vector<uint8_t>& mask,
               std::string& error) {
    auto in = ImageInput::open(path);
    if (!in) {
        error = path + ": " + first_line(oiio_error("not a picture this program can read"));
        return false;
    }
    const ImageSpec& layout = in->spec();
    if (layout.width != width || layout.height != height || layout.depth > 1) {
        error = path + ": the mask is " + std::to_string(layout.width) + "x" +
                std::to_string(layout.height) + ", the image " + std::to_string(width) + "x" +
                std::to_string(height);
        return false;
    }
    mask.assign(size_t(width) * size_t(height), 0);
    if (!in->read_image(0, 0, 0, 1, TypeDesc::UINT8, mask.data()) || in->has_error()) {
        const std::string why = first_line(in->geterror());
        error = path + ": the mask is damaged or cut short" + (why.empty() ? "" : " (" + why + ")");
        return false;
    }
    return true;
}

bool can_write(const std::string& path, std::string& error) {
    if (!ImageOutput::create(path)) {
        error = first_line(oiio_error("no image format for this file name"));
        return false;
    }
    return true;
}

// Writes the rows of `image` to an open writer in strips, converting each strip from the host's
// samples to what the file takes.
bool write_rows(ImageOutput& out, const host::HostImage& image, TypeDesc format) {
    const size_t channels = size_t(image.planes());
    const size_t row_samples = size_t(image.width) * channels;
    const int32_t strip = int32_t(std::clamp<size_t>(
        kStripBytes / std::max<size_t>(row_samples * 4, 1), 1, size_t(std::max(image.height, 1))));
    const bool same_16 = format == TypeDesc::UINT16 && image.type == host::SampleType::u16;
    const bool native = (format == TypeDesc::UINT8 && image.type == host::SampleType::u8) ||
                        (format != TypeDesc::UINT8 && format != TypeDesc::UINT16 &&
                         image.type == host::SampleType::f32);
    std::vector<uint16_t> words;
    std::vector<float> floats;
    for (int32_t y0 = 0; y0 < image.height; y0 += strip) {
        const int32_t y1 = std::min(image.height, y0 + strip);
        const size_t count = size_t(y1 - y0) * row_samples;
        const unsigned char* rows = image.pixel(0, y0);
        bool ok = false;
        if (native) {
            // The host's samples are the file's (8-bit), or floats the writer narrows to half.
            ok = out.write_scanlines(
                y0, y1, 0, image.type == host::SampleType::u8 ? TypeDesc::UINT8 : TypeDesc::FLOAT,
                rows);
        } else if (same_16) {
            // 16-bit to 16-bit converts exactly, without a float step.
            words.resize(count);
            host::to_file16(reinterpret_cast<const uint16_t*>(rows), count, words.data());
            ok = out.write_scanlines(y0, y1, 0, TypeDesc::UINT16, words.data());
        } else {
            // Any other pair goes through floats with 1.0 as full intensity.
            floats.resize(count);
            const float unit = image.type == host::SampleType::u8    ? 255.0f
                               : image.type == host::SampleType::u16 ? 32768.0f
                                                                     : 1.0f;
            for (int32_t y = y0, i = 0; y < y1; ++y) {
                for (int32_t x = 0; x < image.width; ++x) {
                    for (int32_t c = 0; c < image.planes(); ++c, ++i) {
                        floats[size_t(i)] = image.sample(x, y, c) / unit;
                    }
                }
            }
            ok = out.write_scanlines(y0, y1, 0, TypeDesc::FLOAT, floats.data());
        }
        if (!ok) {
            return false;
        }
    }
    return true;
}

bool write(const std::string& path, const std::string& opened, const host::HostImage& image,
           const SaveOptions& how, const std::vector<uint8_t>& icc, std::string& error) {
    auto out = ImageOutput::create(path);
    if (!out) {
        error = first_line(oiio_error("no image format for this file name"));
        return false;
    }
    const int channels = image.planes();
    const TypeDesc format = how.bits == 32   ? (how.half ? TypeDesc::HALF : TypeDesc::FLOAT)
                            : how.bits == 16 ? TypeDesc::UINT16
                                             : TypeDesc::UINT8;
    ImageSpec layout(image.width, image.height, channels, format);
    if (image.alpha) {
        layout.alpha_channel = channels - 1;
        // The colours are not premultiplied (see load): formats that store them so get them as
        // they are.
        layout.attribute("oiio:UnassociatedAlpha", 1);
    }
    if (!icc.empty()) {
        layout.attribute("ICCProfile", TypeDesc(TypeDesc::UINT8, int(icc.size())), icc.data());
    }
    if (!how.compression.empty()) {
        layout.attribute("compression", how.compression);
    }
    bool ok = false;
    try {
        ok = out->open(opened, layout);
        if (ok) {
            ok = write_rows(*out, image, format);
            ok = out->close() && ok;
        }
        if (!ok) {
            error = first_line(oiio_error(out->geterror()));
        }
    } catch (const std::bad_alloc&) {
        error = "not enough memory to write the picture";
        ok = false;
    }
    return ok;
}

constexpr OiioFiles kFiles{load, load_mask, can_write, write};

} // namespace

} // namespace lumenfold::cli

extern "C" __attribute__((visibility("default"))) const lumenfold::cli::OiioFiles*
lumenfold_oiio_files() {
    return &lumenfold::cli::kFiles;
}
