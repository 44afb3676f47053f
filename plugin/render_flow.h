#pragma once

// Rendering into the host's image: the render pool's jobs wired to the host's tile requests.
// Each job asks the host for its tile when it starts (and copies the pixels into its buffer),
// is shaded on a worker thread, and is composited into the host's tile again on the calling
// thread when it finishes.

#include <cstdint>
#include <memory>
#include <vector>

#include "composite/pixel_io.h"
#include "hostapi/filter_record.h"
#include "platform/pixel_rect.h"
#include "plugin/plugin_state.h"
#include "render/memo_pages.h"
#include "render/render_pool.h"
#include "render/sun_shader.h"
#include "render/texture_cache.h"
#include "settings/parameter_record.h"

namespace lumenfold {

// Fills a job's buffer with one sample per pixel. Runs on worker threads: it may read only
// state that does not change during the render.
using TileShader = void (*)(const void* context, RenderJob& job);
// Fills the rows `rows` (a band of the job's rectangle) of a job's buffer; called on worker
// threads, possibly for several bands of one job at once.
using BandShader = void (*)(const void* context, RenderJob& job, const PixelRect& rows);

// Combines the samples of cells[0 .. x1 − x0 − 1] with the target's pixels x0 .. x1 − 1 of
// row y and writes the results.
using RowCombiner = void (*)(const void* context, const PixelTarget& target, int32_t y, int32_t x0,
                             int32_t x1, JobCell* cells);

struct RenderRequest {
    PixelRect area; // render coordinates: (0, 0) is the filter area's top-left pixel
    int32_t processors = 1;
    bool report_progress = false;
    TileShader shade = nullptr;
    // When set, jobs are shaded in bands of rows by whichever worker is free (the shader must
    // give the same samples for a band as for the whole job).
    BandShader shade_rows = nullptr;
    // True when the shader writes every cell of a job's rectangle, all of each cell (the job
    // buffers are then not cleared before it runs).
    bool shade_writes_whole_jobs = false;
    const void* shade_context = nullptr;
    RowCombiner combine = nullptr;
    const void* combine_context = nullptr;
    PoolOptions pool; // clock and memory; processors and progress come from above
    OffscreenPicture* offscreen = nullptr; // the picture of render target 2
    PreviewBuffer preview;                 // the pixels of render target 1
    // Where progress goes instead of the host's progress callback, when set.
    void (*progress)(void* context, int32_t done, int32_t total) = nullptr;
    void* progress_context = nullptr;
};

// Runs every tile of the request's area. Returns 0, or the first non-zero code the host's
// advance returned (the render still runs every job to the end).
int16_t render_to_host(FilterRecord& record, const ParameterRecord& params,
                       const RenderRequest& request);

// The final render of a run: the sun drawn into the host's image over the whole filter area.
// Returns 0, -128 when the sun's tables cannot be prepared, or the host's failure code.
int16_t render_final(PluginState& state);

class PyramidImage;

// The sun drawn into an offscreen picture (render target 2), with no host tile requests: the
// filter area's sun, its centre placed by the zoom of the picture over the area.
// Progress goes to `progress` when given.
int16_t render_offscreen(FilterRecord& record, ParameterRecord& params, PyramidImage& picture,
                         int32_t processors,
                         void (*progress)(void* context, int32_t done, int32_t total) = nullptr,
                         void* progress_context = nullptr);

// The sun laid out for the picture's own size, as if the picture were the filter area: a
// thumbnail that looks like the full render, smaller.
int16_t render_thumbnail(FilterRecord& record, ParameterRecord& params, PyramidImage& picture,
                         int32_t processors);

// The dialog's preview: the view of the filter area at reduction `level` (with the record's pan
// offsets) in a pane of pane_width × pane_height, rendered over the host's reduced tiles into
// 8-bit planes, then drawn by the host into an RGB canvas of the view's size.
struct PreviewImage {
    std::vector<uint8_t> planes;
    PreviewBuffer buffer;
    std::vector<uint8_t> rgb; // the host's drawing, 3 bytes a pixel
    int32_t width = 0;
    int32_t height = 0;
    // Memory for the texture memos and the job buffers, the disc's texture values and the
    // surface's, kept from one preview to the next.
    std::unique_ptr<MemoPages> memo_pages = std::make_unique<MemoPages>();
    std::unique_ptr<TextureCache> texture_cache = std::make_unique<TextureCache>();
    std::unique_ptr<KeptTextureMemo> texture_memo = std::make_unique<KeptTextureMemo>();
    std::unique_ptr<KeptJobMemory> job_memory = std::make_unique<KeptJobMemory>();
};
int16_t render_preview(FilterRecord& record, ParameterRecord& params, int32_t level,
                       int32_t pane_width, int32_t pane_height, int32_t processors,
                       PreviewImage& out);

} // namespace lumenfold
