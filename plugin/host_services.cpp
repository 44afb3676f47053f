/*
 * Translates between the plug-in's own rectangles, settings and buffers and the host's filter
 * record. The image kind, the filter area and every rectangle are read or written in 16- or 32-bit
 * coordinates, chosen on each call by uses_32bit_coordinates. A tile is fetched in two steps.
 * First, request_tile or request_input_only sets the rectangles, planes, sampling rate and
 * padding. Then advance asks the host to fill the buffers that current_tile gathers. Deep samples
 * are narrowed to preview bytes. Host handles go through the host's handle procs when these are
 * usable, and through the plug-in's own memory blocks otherwise.
 */
#include "plugin/host_services.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/memory_block.h"

namespace lumenfold {

namespace {

// Values out of range saturate rather than wrap: 40000 becomes 32767 in a 16-bit rectangle.
int32_t clamp32(int64_t v) {
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}
int16_t clamp16(int64_t v) {
    return int16_t(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX));
}

Rect16 to_rect16(const PixelRect& r) {
    return {clamp16(r.top), clamp16(r.left), clamp16(r.bottom), clamp16(r.right)};
}
Rect32 to_rect32(const PixelRect& r) {
    return {r.top, r.left, r.bottom, r.right};
}

// A render scale of 0 or less counts as 1, so request_tile never divides by zero.
int32_t safe_scale(const ParameterRecord& params) {
    return std::max(params.render_scale, 1);
}

// The filter area's origin in image coordinates.
void float_coord(const FilterRecord& record, int64_t& v, int64_t& h) {
    if (uses_32bit_coordinates(record)) {
        v = record.bigDocumentData->floatCoord32.v;
        h = record.bigDocumentData->floatCoord32.h;
    } else {
        v = record.floatCoord.v;
        h = record.floatCoord.h;
    }
}

// The mask rectangle is written only when asked for; the in and out rectangles always are, in the
// coordinate size the host uses.
void set_rects(FilterRecord& record, const PixelRect& in, const PixelRect& out,
               const PixelRect& mask, bool with_mask) {
    if (uses_32bit_coordinates(record)) {
        BigDocumentData& big = *record.bigDocumentData;
        big.inRect32 = to_rect32(in);
        big.outRect32 = to_rect32(out);
        if (with_mask) {
            big.maskRect32 = to_rect32(mask);
        }
    } else {
        record.inRect = to_rect16(in);
        record.outRect = to_rect16(out);
        if (with_mask) {
            record.maskRect = to_rect16(mask);
        }
    }
}

// Only the top 8 bits count: 0xFFFF gives 1.0, and 0x80FF gives 128/255, about 0.502.
float high_byte(uint16_t component) {
    return float(component >> 8) / 255.0f;
}

PixelRGBA host_colour(const HostColor& c) {
    return {high_byte(c.red), high_byte(c.green), high_byte(c.blue), 1.0f};
}

} // namespace

// Each depth needs a matching mode, except that any 32-bit depth counts as float. A combination
// that matches no branch, such as grayscale mode at depth 16, keeps ImageKind's default depth.
ImageKind image_kind(const FilterRecord& record) {
    ImageKind kind;
    const int16_t mode = record.imageMode;
    if ((mode == kModeGrayScale || mode == kModeRGB) && record.depth <= 8) {
        kind.depth = PixelDepth::depth8;
    } else if ((mode == kModeGray16 || mode == kModeRGB48) && record.depth == 16) {
        kind.depth = PixelDepth::depth16;
    } else if (mode == kModeRGB96 || mode == kModeGray32 || record.depth == 32) {
        kind.depth = PixelDepth::float32;
    }
    kind.planes = record.planes;
    // grey counts planes, so an RGB-mode image with fewer than three planes is grey, while
    // grey_mode goes by the mode alone.
    kind.grey = record.planes < 3;
    kind.grey_mode = mode == kModeGrayScale || mode == kModeGray16 || mode == kModeGray32;
    kind.rgb_mode = mode == kModeRGB || mode == kModeRGB48 || mode == kModeRGB96;
    kind.editable_transparency = record.filterCase == kFilterCaseEditableTransparencyNoSelection ||
                                 record.filterCase == kFilterCaseEditableTransparencyWithSelection;
    kind.transparency_plane = record.inLayerPlanes;
    kind.multichannel = mode == kModeMultichannel;
    return kind;
}

ImageLayout image_layout(const FilterRecord& record) {
    const ImageKind kind = image_kind(record);
    return {kind.depth, kind.planes, kind.editable_transparency, kind.transparency_plane};
}

bool is_8bit_image(const FilterRecord& record) {
    return image_kind(record).depth == PixelDepth::depth8;
}
bool is_16bit_image(const FilterRecord& record) {
    return image_kind(record).depth == PixelDepth::depth16;
}
bool is_float_image(const FilterRecord& record) {
    return image_kind(record).depth == PixelDepth::float32;
}
bool has_editable_transparency(const FilterRecord& record) {
    return image_kind(record).editable_transparency;
}

// Previewing needs the tile callback, the display callback and some form of sampling from the
// host.
bool host_can_preview(const FilterRecord& record) {
    return record.advanceState != nullptr && record.displayPixels != nullptr &&
           record.samplingSupport != kSamplingNone;
}

bool uses_32bit_coordinates(const FilterRecord& record) {
    return record.bigDocumentData != nullptr &&
           record.bigDocumentData->PluginUsing32BitCoordinates != 0;
}

PixelRect filter_rect(const FilterRecord& record) {
    if (uses_32bit_coordinates(record)) {
        const Rect32& r = record.bigDocumentData->filterRect32;
        return {r.top, r.left, r.bottom, r.right};
    }
    const Rect16& r = record.filterRect;
    return {r.top, r.left, r.bottom, r.right};
}

void request_tile(FilterRecord& record, const ParameterRecord& params, const PixelRect& tile) {
    // The tile is in scaled pixels; the filter origin and the pan are each divided by the scale
    // and then added. With scale 4, an origin row of 100 and pan_y of 10, down is 25 + 2 = 27, so
    // tile row 0 asks for row 27. Each term truncates on its own.
    const int64_t scale = safe_scale(params);
    int64_t v = 0, h = 0;
    float_coord(record, v, h);
    const int64_t down = v / scale + int64_t(params.pan_y) / scale;
    const int64_t right = h / scale + int64_t(params.pan_x) / scale;
    const PixelRect shifted{clamp32(tile.top + down), clamp32(tile.left + right),
                            clamp32(tile.bottom + down), clamp32(tile.right + right)};
    set_rects(record, shifted, shifted, shifted, record.haveMask);

    // Every plane from 0 to planes - 1 is asked for; a record with no planes still asks for plane
    // 0.
    record.inLoPlane = record.outLoPlane = 0;
    record.outHiPlane = int16_t(std::max<int32_t>(record.planes - 1, 0));
    record.inHiPlane = record.outHiPlane;
    // The rate is fixed-point with 65536 as one, so scale 4 gives 262144, one sample every four
    // pixels.
    const Fixed16 rate = clamp32(scale * 65536);
    record.inputRate = rate;
    record.maskRate = rate;
    // Pixels beyond the image edge repeat the edge.
    record.inputPadding = record.outputPadding = record.maskPadding = kPaddingReplicateEdges;
    record.inPreDummyPlanes = record.inPostDummyPlanes = 0;
    record.outPreDummyPlanes = record.outPostDummyPlanes = 0;
    record.autoMask = false;
}

void request_input_only(FilterRecord& record, const ParameterRecord& params,
                        const PixelRect& tile) {
    request_tile(record, params, tile);
    // The input keeps the full tile, while output and mask shrink to the single pixel at the
    // filter area's top-left corner.
    const PixelRect area = filter_rect(record);
    const PixelRect corner{area.top, area.left, clamp32(int64_t(area.top) + 1),
                           clamp32(int64_t(area.left) + 1)};
    if (uses_32bit_coordinates(record)) {
        record.bigDocumentData->outRect32 = to_rect32(corner);
        record.bigDocumentData->maskRect32 = to_rect32(corner);
    } else {
        record.outRect = to_rect16(corner);
        record.maskRect = to_rect16(corner);
    }
}

void request_nothing(FilterRecord& record) {
    // Every rectangle is zeroed, and the 32-bit ones are zeroed too whenever the big-document
    // block exists, whatever the coordinate flag says.
    record.inRect = record.outRect = record.maskRect = Rect16{0, 0, 0, 0};
    if (record.bigDocumentData != nullptr) {
        BigDocumentData& big = *record.bigDocumentData;
        big.inRect32 = big.outRect32 = big.maskRect32 = Rect32{0, 0, 0, 0};
    }
}

int16_t advance(FilterRecord& record) {
    // With no callback nothing is fetched, the buffers stay as they were, and the result is
    // success.
    if (record.advanceState == nullptr) {
        return kResultOk;
    }
    return record.advanceState(record.hostContext);
}

void report_progress(FilterRecord& record, int32_t done, int32_t total) {
    if (record.progressProc == nullptr) {
        return;
    }
    // Never report past the end.
    const int32_t shown =
        std::min(int32_t(std::min<int64_t>(int64_t(done) + 1, INT32_MAX)), std::max(total, 0));
    record.progressProc(record.hostContext, shown, total);
}

TileBuffers current_tile(const FilterRecord& record, const PixelRect& tile) {
    TileBuffers buffers;
    buffers.rect = tile;
    buffers.in_data = record.inData;
    buffers.in_row_bytes = record.inRowBytes;
    // Plane counts come from the requested plane range, so lo 0 and hi 3 give 4. The mask fields
    // are filled only when the host has a mask and has sent its data.
    buffers.in_planes = record.inHiPlane - record.inLoPlane + 1;
    buffers.out_data = record.outData;
    buffers.out_row_bytes = record.outRowBytes;
    buffers.out_planes = record.outHiPlane - record.outLoPlane + 1;
    if (record.haveMask && record.maskData != nullptr) {
        buffers.mask = static_cast<const uint8_t*>(record.maskData);
        buffers.mask_row_bytes = record.maskRowBytes;
        buffers.mask_rect = tile;
    }
    return buffers;
}

uint8_t preview_sample_16bit(uint16_t value) {
    // value × 255 / 32768, truncated, by multiplication with a 40-bit reciprocal. Values above
    // the host's 32768 show as white rather than wrapping.
    return uint8_t(std::min<uint64_t>((uint64_t(value) * 8556510725ull) >> 40, 255));
}

uint8_t preview_sample_float(float value) {
    // Also catches NaN, since every comparison with NaN is false. A value of 0.5 gives 127, and
    // anything above 1 gives 255.
    if (!(value > 0.0f)) {
        return 0;
    }
    return uint8_t(std::min(value, 1.0f) * 255.0f);
}

// Fetches one plane per host call by narrowing the input plane range each time, and writes each
// plane into its own plane of the preview at base + plane × plane_stride + y × row_stride. The
// copy is clipped to the smaller of the tile and the preview, and to the fewer planes of the two.
int16_t fetch_planes_8bit(FilterRecord& record, const ParameterRecord& params,
                          const PixelRect& rect, const PreviewBuffer& preview) {
    request_tile(record, params, rect);
    const PixelDepth depth = image_kind(record).depth;
    const int32_t width = std::min(rect.width(), preview.width);
    const int32_t height = std::min(rect.height(), preview.height);
    const int32_t planes = std::min<int32_t>(record.planes, preview.planes);
    for (int32_t plane = 0; plane < planes; ++plane) {
        record.inLoPlane = record.inHiPlane = int16_t(plane);
        const int16_t code = advance(record);
        // The first failing host call ends the fetch with its code; planes already copied stay in
        // the preview.
        if (code != kResultOk) {
            return code;
        }
        const auto* source = static_cast<const unsigned char*>(record.inData);
        // A plane with no data, or a preview with no buffer, is skipped, and the next plane is
        // still fetched.
        if (source == nullptr || preview.base == nullptr) {
            continue;
        }
        for (int32_t y = 0; y < height; ++y) {
            const unsigned char* row = source + size_t(y) * size_t(record.inRowBytes);
            uint8_t* out = preview.base + size_t(plane) * size_t(preview.plane_stride) +
                           size_t(y) * size_t(preview.row_stride);
            for (int32_t x = 0; x < width; ++x) {
                switch (depth) {
                case PixelDepth::depth8:
                    out[x] = row[x];
                    break;
                case PixelDepth::depth16: {
                    uint16_t v;
                    std::memcpy(&v, row + 2 * size_t(x), sizeof v);
                    out[x] = preview_sample_16bit(v);
                    break;
                }
                case PixelDepth::float32: {
                    float v;
                    std::memcpy(&v, row + 4 * size_t(x), sizeof v);
                    out[x] = preview_sample_float(v);
                    break;
                }
                case PixelDepth::none:
                    break;
                }
            }
        }
    }
    return kResultOk;
}

PixelRGBA foreground_color(const FilterRecord& record) {
    return host_colour(record.foreground);
}
PixelRGBA background_color(const FilterRecord& record) {
    return host_colour(record.background);
}

void* host_window(const FilterRecord& record) {
    return record.platformData;
}

ScriptingHost scripting_host(FilterRecord& record) {
    ScriptingHost host;
    host.descriptors = record.descriptorParameters;
    host.context = record.hostContext;
    host.signature = record.hostSig;
    // Disposal goes back through dispose_handle with the record as context, so scripting handles
    // follow the same choice between host procs and memory blocks.
    host.dispose = [](void* context, HostHandle handle) {
        dispose_handle(*static_cast<FilterRecord*>(context), handle);
    };
    host.dispose_context = &record;
    return host;
}

// Version 2 or later needs the six procs, and version 1 also needs a count of at least 8. Any
// other version falls back to the plug-in's own memory blocks.
bool handle_procs_usable(const FilterRecord& record) {
    const HandleProcs* procs = record.handleProcs;
    if (procs == nullptr) {
        return false;
    }
    const bool first_four =
        procs->newProc && procs->disposeProc && procs->getSizeProc && procs->setSizeProc;
    // Locking is what the plug-in relies on, so it is required whatever the version says.
    const bool locking = procs->lockProc && procs->unlockProc;
    if (procs->version >= 2) {
        return first_four && locking;
    }
    return procs->version == 1 && procs->numProcs >= 8 && first_four && locking;
}

HostHandle new_handle(FilterRecord& record, int32_t size) {
    // A negative size gets no handle.
    if (size < 0) {
        return nullptr;
    }
    // Every handle function makes this same test, so a handle is sized, locked and freed the way
    // it was made for as long as the record's procs stay the same.
    if (handle_procs_usable(record)) {
        return record.handleProcs->newProc(record.hostContext, size);
    }
    return reinterpret_cast<HostHandle>(new_memory_block(size_t(size)));
}

int32_t handle_size(FilterRecord& record, HostHandle handle) {
    if (handle == nullptr) {
        // -1 marks a null handle; a fallback block larger than INT32_MAX reports INT32_MAX.
        return -1;
    }
    if (handle_procs_usable(record)) {
        return record.handleProcs->getSizeProc(record.hostContext, handle);
    }
    const size_t size = memory_block_size(reinterpret_cast<MemoryBlock*>(handle));
    return size > size_t(INT32_MAX) ? INT32_MAX : int32_t(size);
}

void* lock_handle(FilterRecord& record, HostHandle handle) {
    if (handle == nullptr) {
        return nullptr;
    }
    if (handle_procs_usable(record)) {
        return record.handleProcs->lockProc(record.hostContext, handle, true);
    }
    // A fallback block needs no locking, and its data is returned directly.
    return memory_block_data(reinterpret_cast<MemoryBlock*>(handle));
}

void unlock_handle(FilterRecord& record, HostHandle handle) {
    // Unlocking a fallback block does nothing.
    if (handle != nullptr && handle_procs_usable(record)) {
        record.handleProcs->unlockProc(record.hostContext, handle);
    }
}

void dispose_handle(FilterRecord& record, HostHandle handle) {
    if (handle == nullptr) {
        return;
    }
    if (handle_procs_usable(record)) {
        record.handleProcs->disposeProc(record.hostContext, handle);
    } else {
        dispose_memory_block(reinterpret_cast<MemoryBlock*>(handle));
    }
}

} // namespace lumenfold
