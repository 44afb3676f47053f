/*
 * Moves a GIMP drawable's pixels to and from a host image. layer_format chooses the sample type,
 * planes, alpha and babl format from the image precision and drawable. read_layer fills a new
 * HostImage from the drawable, and write_shadow writes one back to the drawable's shadow buffer,
 * both in strips of kStripRows rows. The same LayerFormat must serve both directions so the babl
 * format and the 16-bit rescaling match. read_selection returns the image selection under the
 * layer as one byte per layer pixel.
 */
#include "hosts/gimp/gimp_pixels.h"

#include <algorithm>
#include <new>

namespace lumenfold::gimp {

namespace {

// Rows moved per GEGL call: large enough to keep the calls few, small enough that the strip
// costs little memory beside the layer.
constexpr int32_t kStripRows = 64;

// Only the linear precisions listed here count as linear, and every other precision gets the
// primed, perceptual babl names.
bool linear_precision(GimpPrecision precision) {
    switch (precision) {
    case GIMP_PRECISION_U8_LINEAR:
    case GIMP_PRECISION_U16_LINEAR:
    case GIMP_PRECISION_U32_LINEAR:
    case GIMP_PRECISION_HALF_LINEAR:
    case GIMP_PRECISION_FLOAT_LINEAR:
    case GIMP_PRECISION_DOUBLE_LINEAR:
        return true;
    default:
        return false;
    }
}

// Every precision not named here, including 32-bit integer, half and double, is moved as f32.
host::SampleType sample_type(GimpPrecision precision) {
    switch (precision) {
    case GIMP_PRECISION_U8_LINEAR:
    case GIMP_PRECISION_U8_GAMMA:
        return host::SampleType::u8;
    case GIMP_PRECISION_U16_LINEAR:
    case GIMP_PRECISION_U16_GAMMA:
        return host::SampleType::u16;
    default:
        return host::SampleType::f32;
    }
}

GeglRectangle rows(int32_t width, int32_t top, int32_t count) {
    return GeglRectangle{0, top, width, count};
}

} // namespace

LayerFormat layer_format(gint32 image, gint32 drawable) {
    const GimpPrecision precision = gimp_image_get_precision(image);
    LayerFormat f;
    f.type = sample_type(precision);
    f.colour_planes = gimp_drawable_is_gray(drawable) ? 1 : 3;
    f.alpha = gimp_drawable_has_alpha(drawable);
    // For example, a gamma-encoded RGB layer with alpha at 16 bits is moved as "R'G'B'A u16". The
    // babl format takes the drawable format's colour space.
    std::string name = f.colour_planes == 1 ? "Y" : "RGB";
    if (!linear_precision(precision)) {
        name = f.colour_planes == 1 ? "Y'" : "R'G'B'";
    }
    if (f.alpha) {
        name += "A";
    }
    name += f.type == host::SampleType::u8    ? " u8"
            : f.type == host::SampleType::u16 ? " u16"
                                              : " float";
    f.babl = babl_format_with_space(name.c_str(), gimp_drawable_get_format(drawable));
    return f;
}

bool read_layer(gint32 drawable, const LayerFormat& format, host::HostImage& layer,
                std::string& error) {
    const int32_t width = gimp_drawable_width(drawable);
    const int32_t height = gimp_drawable_height(drawable);
    try {
        // A failed allocation becomes a message rather than an exception, and nothing is read from
        // GIMP then.
        layer =
            host::HostImage::make(width, height, format.colour_planes, format.alpha, format.type);
    } catch (const std::bad_alloc&) {
        error = "Lumenfold: not enough memory for a " + std::to_string(width) + " × " +
                std::to_string(height) + " layer";
        return false;
    }
    GeglBuffer* buffer = gimp_drawable_get_buffer(drawable);
    const size_t row_bytes = layer.row_bytes();
    // The last strip takes what remains. For example, a height of 150 is read as strips of 64, 64
    // and 22 rows.
    for (int32_t top = 0; top < height; top += kStripRows) {
        const int32_t count = std::min(kStripRows, height - top);
        const GeglRectangle strip = rows(width, top, count);
        unsigned char* first = layer.pixel(0, top);
        // The rowstride is the layer's row_bytes, so each strip lands directly in the layer's own
        // rows.
        gegl_buffer_get(buffer, &strip, 1.0, format.babl, first, gint(row_bytes), GEGL_ABYSS_NONE);
        if (format.type == host::SampleType::u16) {
            // GIMP's 0..65535 to the filter's 0..32768.
            host::to_host16(reinterpret_cast<uint16_t*>(first), row_bytes / 2 * size_t(count));
        }
    }
    g_object_unref(buffer);
    return true;
}

std::vector<uint8_t> read_selection(gint32 image, gint32 drawable) {
    // An empty selection yields an empty mask rather than a full one.
    if (gimp_selection_is_empty(image)) {
        return {};
    }
    gint offset_x = 0, offset_y = 0;
    gimp_drawable_offsets(drawable, &offset_x, &offset_y);
    const int32_t width = gimp_drawable_width(drawable);
    const int32_t height = gimp_drawable_height(drawable);
    std::vector<uint8_t> mask(size_t(width) * size_t(height));
    GeglBuffer* selection = gimp_drawable_get_buffer(gimp_image_get_selection(image));
    // The selection is in image coordinates; the layer may lie anywhere over it, and what lies
    // outside the image is not selected.
    const GeglRectangle area{offset_x, offset_y, width, height};
    // The mask's rowstride is the layer width, one byte per pixel. The offsets place the layer's
    // rectangle in image coordinates.
    gegl_buffer_get(selection, &area, 1.0, babl_format("Y u8"), mask.data(), width,
                    GEGL_ABYSS_NONE);
    g_object_unref(selection);
    return mask;
}

void write_shadow(gint32 drawable, const LayerFormat& format, const host::HostImage& layer) {
    GeglBuffer* shadow = gimp_drawable_get_shadow_buffer(drawable);
    const size_t row_bytes = layer.row_bytes();
    // The rescaled 16-bit samples go into this reused buffer, so the layer itself is left
    // unchanged.
    std::vector<uint16_t> words;
    for (int32_t top = 0; top < layer.height; top += kStripRows) {
        const int32_t count = std::min(kStripRows, layer.height - top);
        const GeglRectangle strip = rows(layer.width, top, count);
        const unsigned char* first = layer.pixel(0, top);
        if (format.type == host::SampleType::u16) {
            words.resize(row_bytes / 2 * size_t(count));
            host::to_file16(reinterpret_cast<const uint16_t*>(first), words.size(), words.data());
            first = reinterpret_cast<const unsigned char*>(words.data());
        }
        gegl_buffer_set(shadow, &strip, 0, format.babl, first, gint(row_bytes));
    }
    // The shadow is flushed and released here. This function does not merge it into the drawable.
    gegl_buffer_flush(shadow);
    g_object_unref(shadow);
}

} // namespace lumenfold::gimp
