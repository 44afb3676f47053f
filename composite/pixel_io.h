#pragma once

// Reading and writing single pixels of a render target in the working float form, where 1.0
// is the storage's full intensity. This is the one place where 8-bit, 16-bit and float samples
// are converted; everything above it works in PixelRGBA.
//
// Every float-to-integer store truncates toward zero (0.999 × 255 is stored as 254). Values
// below 0, and NaN, are stored as 0; values beyond the storage's range are stored as its
// largest value, so no store wraps around.

#include <cstdint>

#include "platform/pixel_rect.h"
#include "settings/parameter_record.h"

namespace lumenfold {

struct PixelRGBA {
    float red = 0, green = 0, blue = 0, alpha = 0;
};

enum class PixelDepth : uint8_t {
    none,    // a mode none of the three below: nothing is read or written
    depth8,  // 0..255
    depth16, // 0..32768
    float32, // 1.0 is full intensity, larger values are legal
};

// How the host's image stores a pixel.
struct ImageLayout {
    PixelDepth depth = PixelDepth::none;
    int32_t planes = 0;             // planes of the image; below 3 means grey
    bool transparency = false;      // the layer has an editable transparency plane
    int32_t transparency_plane = 0; // its index within a pixel
};

// The host's buffers for the tile it currently holds. `rect` and `mask_rect` are in the
// coordinates of the render area; the buffers start at their top-left pixels.
struct TileBuffers {
    PixelRect rect;
    const void* in_data = nullptr;
    int32_t in_row_bytes = 0;
    int32_t in_planes = 0; // planes per pixel in the input buffer
    void* out_data = nullptr;
    int32_t out_row_bytes = 0;
    int32_t out_planes = 0; // planes per pixel in the output buffer
    const uint8_t* mask = nullptr;
    int32_t mask_row_bytes = 0;
    PixelRect mask_rect;
};

// The dialog's 8-bit planar preview: sample (x, y) of plane p is at
// base + y × row_stride + x + p × plane_stride.
struct PreviewBuffer {
    uint8_t* base = nullptr;
    int32_t row_stride = 0;
    int32_t plane_stride = 0;
    int32_t planes = 0;
    int32_t width = 0; // writes outside width × height are ignored
    int32_t height = 0;
};

// A picture in the program's own memory that a render reads and writes (render target 2).
class OffscreenPicture {
public:
    virtual ~OffscreenPicture() = default;
    // The pixel at (x, y) as normalised floats: RGBA formats their channels, one-channel
    // formats grey with alpha 1; nothing outside the picture.
    virtual void read(int32_t x, int32_t y, PixelRGBA& out) const = 0;
    // Stores a colour: 8 and 16-bit RGBA as trunc(value × unit), float RGBA as it is; pictures
    // of other formats are left unchanged.
    virtual void write(int32_t x, int32_t y, const PixelRGBA& colour) = 0;
    virtual bool holds_floats() const = 0;
};

// Everything needed to read and write pixels of one render.
struct PixelTarget {
    RenderTarget target = RenderTarget::host_image;
    ImageLayout layout;
    TileBuffers tile;
    PreviewBuffer preview;
    OffscreenPicture* offscreen = nullptr; // render target 2
};

// The full-intensity value of one channel: 255, 32768 or 1.
float channel_scale(PixelDepth depth);

// Fills `out` with the target's pixel at (x, y), render-area coordinates. Targets 0 and 1 read
// the host's input buffer; a pixel outside the tile leaves `out` unchanged. With
// `two_dimensional` false the buffer is a single row and y only selects the tile.
// Target 2 clears `out` and reads the offscreen picture.
void read_background_pixel(const PixelTarget& target, int32_t x, int32_t y, PixelRGBA& out,
                           bool two_dimensional);

// Stores `colour` at (x, y). Grey images and grey previews receive the green value.
void write_pixel(const PixelTarget& target, int32_t x, int32_t y, const PixelRGBA& colour,
                 bool two_dimensional);

// Converts one sample to its storage form, truncating toward zero and bounded as above.
uint8_t store_8bit(float value);
uint16_t store_16bit(float value);
float store_float(float value);

} // namespace lumenfold
