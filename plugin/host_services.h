#pragma once

// Everything the plug-in learns about the image and everything it asks of the host goes through
// these functions: they are the one place that reads and writes the FilterRecord.
//
// Rectangles handed in are in render-area coordinates: (0, 0) is the filter area's top-left
// pixel at the current render scale. The functions shift them into the host's image coordinates.

#include <cstdint>

#include "composite/pixel_io.h"
#include "hostapi/filter_record.h"
#include "platform/pixel_rect.h"
#include "settings/parameter_record.h"
#include "settings/scripting.h"

namespace lumenfold {

// What kind of image the host holds.
struct ImageKind {
    PixelDepth depth = PixelDepth::none;
    int32_t planes = 0;
    bool grey = false;      // fewer than 3 planes
    bool grey_mode = false; // image mode 1, 10 or 17
    bool rgb_mode = false;  // image mode 3, 11 or 16
    bool editable_transparency = false;
    int32_t transparency_plane = 0; // index of the transparency plane within a pixel
    bool multichannel = false;
};

ImageKind image_kind(const FilterRecord& record);
ImageLayout image_layout(const FilterRecord& record);
bool is_8bit_image(const FilterRecord& record);
bool is_16bit_image(const FilterRecord& record);
bool is_float_image(const FilterRecord& record);
bool has_editable_transparency(const FilterRecord& record);

// True when the host can serve a zoomable preview: advanceState, displayPixels and sampling.
bool host_can_preview(const FilterRecord& record);

// True when the host offers big-document data and the 32-bit fields are in use.
bool uses_32bit_coordinates(const FilterRecord& record);

// The filter rectangle in image coordinates, from the 32-bit or the 16-bit field.
PixelRect filter_rect(const FilterRecord& record);

// Asks for the pixels of `tile` at the record's render scale, shifted by the filter area's
// origin and the preview's pan offsets; all planes, edge pixels repeated. Takes effect at the
// next advance().
void request_tile(FilterRecord& record, const ParameterRecord& params, const PixelRect& tile);

// Like request_tile, but the output and mask rectangles shrink to the filter area's top-left
// pixel: for reading the image without asking the host to prepare output.
void request_input_only(FilterRecord& record, const ParameterRecord& params, const PixelRect& tile);

// Empties the three rectangles: the plug-in wants no more image data.
void request_nothing(FilterRecord& record);

// Lets the host serve the last request. Returns the host's code (0 when it has no advanceState).
int16_t advance(FilterRecord& record);

// Reports that item `done` (counting from 0) of `total` is being worked on.
void report_progress(FilterRecord& record, int32_t done, int32_t total);

// The host buffers of the tile last requested as `tile` (area coordinates), for pixel I/O.
TileBuffers current_tile(const FilterRecord& record, const PixelRect& tile);

// Copies `rect` (area coordinates, at the render scale) plane by plane into the 8-bit planar
// `preview`, converting 16-bit and float samples. Stops at the first failing advance and returns
// its code.
int16_t fetch_planes_8bit(FilterRecord& record, const ParameterRecord& params,
                          const PixelRect& rect, const PreviewBuffer& preview);

// One 16-bit (0..32768) or float sample as an 8-bit preview sample.
uint8_t preview_sample_16bit(uint16_t value);
uint8_t preview_sample_float(float value);

// The host's colours, from the high byte of each component; alpha 1.
PixelRGBA foreground_color(const FilterRecord& record);
PixelRGBA background_color(const FilterRecord& record);

// The host's window: the owner of the plug-in's dialogs.
void* host_window(const FilterRecord& record);

// The host's descriptor procedures, for reading and writing scripting parameters.
ScriptingHost scripting_host(FilterRecord& record);

// The host's memory handles. When the host offers no usable handle procedures, the plug-in's
// own memory blocks stand in for them.
bool handle_procs_usable(const FilterRecord& record);
HostHandle new_handle(FilterRecord& record, int32_t size);
int32_t handle_size(FilterRecord& record, HostHandle handle); // -1 when unknown
void* lock_handle(FilterRecord& record, HostHandle handle);
void unlock_handle(FilterRecord& record, HostHandle handle);
void dispose_handle(FilterRecord& record, HostHandle handle);

} // namespace lumenfold
