#include "hosts/cli/image_files.h"

#include <unistd.h>

#include <OpenImageIO/imageio.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

namespace lumenfold::cli {

namespace {

using OIIO::ImageInput;
using OIIO::ImageOutput;
using OIIO::ImageSpec;
using OIIO::TypeDesc;

std::string oiio_error(const std::string& fallback) {
    const std::string e = OIIO::geterror();
    return e.empty() ? fallback : e;
}

} // namespace

uint16_t to_host16(uint16_t v) {
    return uint16_t((uint32_t(v) * 32768 + 32767) / 65535);
}

uint16_t to_file16(uint16_t v) {
    const uint32_t h = std::min<uint32_t>(v, 32768);
    return uint16_t((h * 65535 + 16384) / 32768);
}

bool load_image(const std::string& path, LoadedImage& out, std::string& error) {
    auto in = ImageInput::open(path);
    if (!in) {
        error = path + ": " + oiio_error("cannot read the image");
        return false;
    }
    const ImageSpec& layout = in->spec();
    if (layout.width <= 0 || layout.height <= 0 || layout.depth > 1) {
        error = path + ": not a flat picture";
        return false;
    }
    if (layout.nchannels < 1 || layout.nchannels > 4) {
        error = path + ": " + std::to_string(layout.nchannels) +
                " channels; only grey, grey and alpha, RGB and RGBA pictures are supported";
        return false;
    }
    if (int64_t(layout.width) * layout.height > (int64_t(1) << 31)) {
        error = path + ": the picture is too large";
        return false;
    }
    const int channels = layout.nchannels;
    const bool alpha = channels == 2 || channels == 4;
    const int colour = channels <= 2 ? 1 : 3;
    const TypeDesc::BASETYPE base = TypeDesc::BASETYPE(layout.format.basetype);
    host::SampleType type = host::SampleType::u16;
    out.bits = 16;
    if (base == TypeDesc::UINT8 || base == TypeDesc::INT8) {
        type = host::SampleType::u8;
        out.bits = 8;
    } else if (base == TypeDesc::HALF || base == TypeDesc::FLOAT || base == TypeDesc::DOUBLE) {
        type = host::SampleType::f32;
        out.bits = 32;
        out.half = base == TypeDesc::HALF;
    }
    out.image = host::HostImage::make(layout.width, layout.height, colour, alpha, type);
    const size_t samples = size_t(layout.width) * size_t(layout.height) * size_t(channels);
    bool ok = false;
    switch (type) {
    case host::SampleType::u8:
        ok = in->read_image(0, 0, 0, channels, TypeDesc::UINT8, out.image.bytes.data());
        break;
    case host::SampleType::u16: {
        std::vector<uint16_t> file(samples);
        ok = in->read_image(0, 0, 0, channels, TypeDesc::UINT16, file.data());
        auto* host = reinterpret_cast<uint16_t*>(out.image.bytes.data());
        for (size_t i = 0; ok && i < samples; ++i) {
            host[i] = to_host16(file[i]);
        }
        break;
    }
    case host::SampleType::f32:
        ok = in->read_image(0, 0, 0, channels, TypeDesc::FLOAT, out.image.bytes.data());
        break;
    }
    if (!ok) {
        error = path + ": " + oiio_error(in->geterror());
        return false;
    }
    out.icc.clear();
    if (const OIIO::ParamValue* icc = layout.find_attribute("ICCProfile")) {
        const auto* bytes = static_cast<const uint8_t*>(icc->data());
        out.icc.assign(bytes, bytes + icc->type().size());
    }
    return true;
}

bool load_mask(const std::string& path, int32_t width, int32_t height, std::vector<uint8_t>& mask,
               std::string& error) {
    auto in = ImageInput::open(path);
    if (!in) {
        error = path + ": " + oiio_error("cannot read the mask");
        return false;
    }
    const ImageSpec& layout = in->spec();
    if (layout.width != width || layout.height != height) {
        error = path + ": the mask is " + std::to_string(layout.width) + "x" +
                std::to_string(layout.height) + ", the image " + std::to_string(width) + "x" +
                std::to_string(height);
        return false;
    }
    mask.assign(size_t(width) * size_t(height), 0);
    if (!in->read_image(0, 0, 0, 1, TypeDesc::UINT8, mask.data())) {
        error = path + ": " + oiio_error(in->geterror());
        return false;
    }
    return true;
}

bool save_image(const std::string& path, const host::HostImage& image, int bits, bool half,
                const std::vector<uint8_t>& icc, std::string& error) {
    const std::filesystem::path target(path);
    const std::filesystem::path folder =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    if (!std::filesystem::is_directory(folder)) {
        error = path + ": the folder " + folder.string() + " does not exist";
        return false;
    }
    // The temporary keeps the extension: it chooses the file format.
    const std::filesystem::path temporary =
        folder / ("." + target.stem().string() + ".tmp-" + std::to_string(getpid()) +
                  target.extension().string());
    auto out = ImageOutput::create(temporary.string());
    if (!out) {
        error = path + ": " + oiio_error("no image format for this file name");
        return false;
    }
    const int channels = image.planes();
    const TypeDesc format = bits == 32   ? (half ? TypeDesc::HALF : TypeDesc::FLOAT)
                            : bits == 16 ? TypeDesc::UINT16
                                         : TypeDesc::UINT8;
    ImageSpec layout(image.width, image.height, channels, format);
    if (image.alpha) {
        layout.alpha_channel = channels - 1;
    }
    if (!icc.empty()) {
        layout.attribute("ICCProfile", TypeDesc(TypeDesc::UINT8, int(icc.size())), icc.data());
    }
    if (!out->open(temporary.string(), layout)) {
        error = path + ": " + oiio_error(out->geterror());
        return false;
    }
    // Samples go to the writer as floats with 1.0 as full intensity; it quantises to the file.
    const size_t samples = size_t(image.width) * size_t(image.height) * size_t(channels);
    std::vector<float> pixels(samples);
    const float unit = image.type == host::SampleType::u8    ? 255.0f
                       : image.type == host::SampleType::u16 ? 32768.0f
                                                             : 1.0f;
    for (int32_t y = 0, i = 0; y < image.height; ++y) {
        for (int32_t x = 0; x < image.width; ++x) {
            for (int32_t c = 0; c < channels; ++c, ++i) {
                pixels[size_t(i)] = image.sample(x, y, c) / unit;
            }
        }
    }
    bool ok = true;
    if (bits == 16 && image.type == host::SampleType::u16) {
        // 16-bit to 16-bit converts exactly, without the float step.
        std::vector<uint16_t> file(samples);
        const auto* host = reinterpret_cast<const uint16_t*>(image.bytes.data());
        for (size_t i = 0; i < samples; ++i) {
            file[i] = to_file16(host[i]);
        }
        ok = out->write_image(TypeDesc::UINT16, file.data());
    } else {
        ok = out->write_image(TypeDesc::FLOAT, pixels.data());
    }
    ok = out->close() && ok;
    std::error_code ec;
    if (!ok) {
        error = path + ": " + oiio_error(out->geterror());
        std::filesystem::remove(temporary, ec);
        return false;
    }
    std::filesystem::rename(temporary, target, ec);
    if (ec) {
        error = path + ": " + ec.message();
        std::filesystem::remove(temporary, ec);
        return false;
    }
    return true;
}

} // namespace lumenfold::cli
