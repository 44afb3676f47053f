#include "hosts/cli/image_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "hosts/cli/input_files.h"
#include "platform/system_info.h"
#include "platform/whole_file.h"

namespace lumenfold::cli {

namespace {

using OIIO::ImageInput;
using OIIO::ImageOutput;
using OIIO::ImageSpec;
using OIIO::TypeDesc;

// What a run holds beside its images: the filter's tile buffers, the codecs' own buffers.
constexpr uint64_t kRunOverhead = uint64_t(96) << 20;

// Rows are written in strips of about this many bytes: large enough for the codecs to work
// well, small enough not to count against memory.
constexpr size_t kStripBytes = size_t(4) << 20;

std::string oiio_error(const std::string& fallback) {
    const std::string e = OIIO::geterror();
    return e.empty() ? fallback : e;
}

// The first line of a codec's message: the command reports one line.
std::string first_line(std::string text) {
    const size_t end = text.find('\n');
    if (end != std::string::npos) {
        text.resize(end);
    }
    return text;
}

} // namespace

std::string memory_message(int64_t width, int64_t height, uint64_t bytes) {
    char text[96];
    const double gb = double(1ull << 30);
    const uint64_t available = memory_available();
    if (available == UINT64_MAX || available >= bytes) {
        std::snprintf(text, sizeof text, "%.1f GB needed", double(bytes) / gb);
    } else {
        std::snprintf(text, sizeof text, "%.1f GB needed, %.1f GB available", double(bytes) / gb,
                      double(available) / gb);
    }
    return "not enough memory for a " + std::to_string(width) + " × " + std::to_string(height) +
           " image (" + text + ")";
}

LoadResult load_image(const std::string& path, int float_copies, LoadedImage& out,
                      std::string& error, bool read_pixels) {
    if (!check_readable(path, error)) {
        return LoadResult::bad_image;
    }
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
    if (layout.width <= 0 || layout.height <= 0 || layout.depth > 1) {
        error = path + ": not a flat picture";
        return LoadResult::bad_image;
    }
    if (layout.nchannels < 1 || layout.nchannels > 4) {
        error = path + ": " + std::to_string(layout.nchannels) +
                " channels; only grey, grey and alpha, RGB and RGBA pictures are supported";
        return LoadResult::bad_image;
    }
    if (int64_t(layout.width) * layout.height > (int64_t(1) << 31)) {
        error = path + ": the picture is too large (more than 2^31 pixels)";
        return LoadResult::bad_image;
    }
    const int channels = layout.nchannels;
    const bool alpha = channels == 2 || channels == 4;
    const int colour = channels <= 2 ? 1 : 3;
    const TypeDesc::BASETYPE base = TypeDesc::BASETYPE(layout.format.basetype);
    host::SampleType type = host::SampleType::u16;
    size_t sample_size = 2;
    out.bits = 16;
    if (base == TypeDesc::UINT8 || base == TypeDesc::INT8) {
        type = host::SampleType::u8;
        sample_size = 1;
        out.bits = 8;
    } else if (base == TypeDesc::HALF || base == TypeDesc::FLOAT || base == TypeDesc::DOUBLE) {
        type = host::SampleType::f32;
        sample_size = 4;
        out.bits = 32;
        out.half = base == TypeDesc::HALF;
    }
    const size_t samples = size_t(layout.width) * size_t(layout.height) * size_t(channels);
    const int held = type == host::SampleType::f32 ? std::max(float_copies, 1) : 1;
    const uint64_t needed = uint64_t(samples * sample_size) * uint64_t(held) + kRunOverhead;
    if (needed > memory_available()) {
        error = path + ": " + memory_message(layout.width, layout.height, needed);
        return LoadResult::no_memory;
    }
    try {
        out.image = host::HostImage::make(layout.width, layout.height, colour, alpha, type);
    } catch (const std::bad_alloc&) {
        error = path + ": " + memory_message(layout.width, layout.height, needed);
        return LoadResult::no_memory;
    }
    // Samples are read straight into the host's buffer a strip of rows at a time, so that a
    // damaged or cut-short file stops the read at its first bad strip (some readers fill in
    // what is missing and only note the error); 16-bit samples are then rescaled in place.
    const TypeDesc as = type == host::SampleType::u8    ? TypeDesc::UINT8
                        : type == host::SampleType::u16 ? TypeDesc::UINT16
                                                        : TypeDesc::FLOAT;
    const size_t row_bytes = out.image.row_bytes();
    const int32_t strip =
        int32_t(std::clamp<size_t>(kStripBytes / std::max<size_t>(row_bytes, 1), 1, 4096));
    bool ok = true;
    for (int32_t y0 = 0; ok && read_pixels && y0 < layout.height; y0 += strip) {
        const int32_t y1 = std::min(layout.height, y0 + strip);
        ok = in->read_scanlines(0, 0, layout.y + y0, layout.y + y1, 0, 0, channels, as,
                                out.image.pixel(0, y0)) &&
             !in->has_error();
    }
    if (!ok) {
        const std::string why = first_line(in->geterror());
        error = path + ": the file is damaged or cut short" + (why.empty() ? "" : " (" + why + ")");
        return LoadResult::bad_image;
    }
    if (type == host::SampleType::u16 && read_pixels) {
        auto* host = reinterpret_cast<uint16_t*>(out.image.bytes.data());
        for (size_t i = 0; i < samples; ++i) {
            host[i] = host::to_host16(host[i]);
        }
    }
    out.icc.clear();
    if (const OIIO::ParamValue* icc = layout.find_attribute("ICCProfile")) {
        const auto* bytes = static_cast<const uint8_t*>(icc->data());
        out.icc.assign(bytes, bytes + icc->type().size());
    }
    return LoadResult::done;
}

bool load_mask(const std::string& path, int32_t width, int32_t height, std::vector<uint8_t>& mask,
               std::string& error) {
    if (!check_readable(path, error)) {
        return false;
    }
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

namespace {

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
            const auto* host = reinterpret_cast<const uint16_t*>(rows);
            for (size_t i = 0; i < count; ++i) {
                words[i] = host::to_file16(host[i]);
            }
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

} // namespace

bool save_image(const std::string& path, const host::HostImage& image, const SaveOptions& how,
                const std::vector<uint8_t>& icc, std::string& error) {
    const std::filesystem::path target(path);
    const std::filesystem::path folder =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        error = path + ": the folder " + folder.string() + " does not exist";
        return false;
    }
    if (std::filesystem::is_directory(target, ec)) {
        error = path + ": is a folder, not a file";
        return false;
    }
    // The temporary keeps the extension: it chooses the file format.
    const std::string extension = target.extension().string();
    auto out = ImageOutput::create(path);
    if (!out) {
        error = path + ": " + first_line(oiio_error("no image format for this file name"));
        return false;
    }
    remove_stale_temporaries(path, extension);
    std::string temporary = temporary_name_beside(path, extension);
    const int fd = create_temporary(temporary, extension.size());
    if (fd < 0) {
        error = path + ": cannot create a file in " + folder.string() + " (" +
                std::strerror(errno) + ")";
        return false;
    }
    const int channels = image.planes();
    const TypeDesc format = how.bits == 32   ? (how.half ? TypeDesc::HALF : TypeDesc::FLOAT)
                            : how.bits == 16 ? TypeDesc::UINT16
                                             : TypeDesc::UINT8;
    ImageSpec layout(image.width, image.height, channels, format);
    if (image.alpha) {
        layout.alpha_channel = channels - 1;
        // The colours are not premultiplied (see load_image): formats that store them so get
        // them as they are.
        layout.attribute("oiio:UnassociatedAlpha", 1);
    }
    if (!icc.empty()) {
        layout.attribute("ICCProfile", TypeDesc(TypeDesc::UINT8, int(icc.size())), icc.data());
    }
    if (!how.compression.empty()) {
        layout.attribute("compression", how.compression);
    }
    // The writer opens the file this process just created, through its descriptor: nothing
    // that could appear at the temporary's name meanwhile is written through.
    const std::string opened = "/proc/self/fd/" + std::to_string(fd);
    bool ok = false;
    try {
        ok = out->open(opened, layout);
        if (ok) {
            ok = write_rows(*out, image, format);
            ok = out->close() && ok;
        }
        if (!ok) {
            error = path + ": " + first_line(oiio_error(out->geterror()));
        }
    } catch (const std::bad_alloc&) {
        error = path + ": not enough memory to write the picture";
        ok = false;
    }
    // Durable, with the permissions of the file it replaces, before it takes the name.
    if (ok && (fchmod(fd, mode_t(replacement_mode(path, 0666))) != 0 || fsync(fd) != 0)) {
        error = path + ": " + std::strerror(errno);
        ok = false;
    }
    if (close(fd) != 0 && ok) {
        error = path + ": " + std::strerror(errno);
        ok = false;
    }
    if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = path + ": " + std::strerror(errno);
        ok = false;
    }
    if (!ok) {
        std::remove(temporary.c_str());
    }
    return ok;
}

} // namespace lumenfold::cli
