#include "plugin/render_flow.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>

#include "composite/combine_pixel.h"
#include "plugin/host_services.h"
#include "render/pyramid_image.h"
#include "render/sun_shader.h"
#include "render/sun_tables.h"
#include "render/view_geometry.h"

namespace lumenfold {

namespace {

class HostJobs final : public JobHandler {
public:
    HostJobs(FilterRecord& record, const ParameterRecord& params, const RenderRequest& request)
        : record_(record), params_(params), request_(request) {
        target_.target = RenderTarget(params.render_target);
        target_.layout = image_layout(record);
        target_.offscreen = request.offscreen;
        target_.preview = request.preview;
    }

    int16_t result() const { return result_; }

    // The host is asked for the tile when its job starts, as it is again when the job
    // finishes. The pixels are not copied into the job's buffer here: the shader writes every
    // pixel of the job, so a copy would never be read.
    void start_job(RenderJob& job) override {
        if (job.kind != kJobKindSun || job.buffer.empty()) {
            return;
        }
        if (target_.target != RenderTarget::offscreen) {
            fetch(job.buffer.rect);
        }
    }

    void run_job(RenderJob& job) override {
        if (request_.shade != nullptr) {
            request_.shade(request_.shade_context, job);
        }
    }

    bool runs_in_bands() const override { return request_.shade_rows != nullptr; }
    bool writes_whole_jobs() const override { return request_.shade_writes_whole_jobs; }

    void run_rows(RenderJob& job, const PixelRect& rows) override {
        request_.shade_rows(request_.shade_context, job, rows);
    }

    // The tile is composited by the worker that shaded it, while its buffer is still in that
    // processor's cache; the host is called only from begin_finish, on the host's thread.
    bool writes_out_on_workers() const override { return true; }

    void begin_finish(RenderJob& job) override {
        // The host holds the buffers of one rectangle at a time, so the tile is asked for again.
        if (composites(job) && target_.target != RenderTarget::offscreen) {
            fetch(job.buffer.rect);
        }
    }

    void write_out(RenderJob& job) override {
        if (!composites(job)) {
            return;
        }
        const PixelRect& tile = job.buffer.rect;
        for (int32_t y = tile.top; y < tile.bottom; ++y) {
            request_.combine(request_.combine_context, target_, y, tile.left, tile.right,
                             job.buffer.cell(tile.left, y));
        }
    }

    void finish_job(RenderJob& job) override {
        begin_finish(job);
        write_out(job);
    }

    void report_progress(int32_t done, int32_t total) override {
        if (request_.progress != nullptr) {
            request_.progress(request_.progress_context, done, total);
            return;
        }
        lumenfold::report_progress(record_, done, total);
    }

private:
    bool composites(const RenderJob& job) const {
        return job.kind == kJobKindSun && !job.buffer.empty() && request_.combine != nullptr;
    }

    void fetch(const PixelRect& tile) {
        request_tile(record_, params_, tile);
        const int16_t code = advance(record_);
        // The first failure stands: a later successful advance must not hide a cancel.
        if (result_ == kResultOk) {
            result_ = code;
        }
        target_.tile = current_tile(record_, tile);
    }

    FilterRecord& record_;
    const ParameterRecord& params_;
    const RenderRequest& request_;
    PixelTarget target_;
    int16_t result_ = kResultOk;
};

// A sun render: the prepared tables, the settings, the texture values its tiles share, and how
// samples are combined.
struct SunRender {
    const SunTables* tables;
    const ParameterRecord* params;
    const TextureMemo* texture; // nullptr: each tile keeps its own
    MemoPages* memo_pages;      // where the tiles' own memos take their cells
    TextureCache* cache;        // the last render's texture values, or nullptr
    CombineSettings combine;
};

void shade_sun(const void* context, RenderJob& job) {
    const auto& sun = *static_cast<const SunRender*>(context);
    shade_tile(*sun.tables, *sun.params, job.buffer.rect, job.buffer, sun.texture, sun.memo_pages,
               sun.cache, job.between_rows);
}

void shade_sun_rows(const void* context, RenderJob& job, const PixelRect& rows) {
    const auto& sun = *static_cast<const SunRender*>(context);
    shade_tile(*sun.tables, *sun.params, rows, job.buffer, sun.texture, sun.memo_pages, sun.cache);
}

void combine_sun(const void* context, const PixelTarget& target, int32_t y, int32_t x0, int32_t x1,
                 JobCell* cells) {
    const auto& sun = *static_cast<const SunRender*>(context);
    const SampleRow row{reinterpret_cast<const unsigned char*>(cells), sizeof(JobCell),
                        offsetof(JobCell, aux) + kDiscOpennessWord * sizeof(int32_t)};
    combine_row(sun.combine, target, y, x0, x1, row);
}

LightDepth light_depth(PixelDepth depth) {
    switch (depth) {
    case PixelDepth::depth16:
        return LightDepth::depth16;
    case PixelDepth::float32:
        return LightDepth::float32;
    case PixelDepth::depth8:
    case PixelDepth::none:
        break;
    }
    return LightDepth::depth8;
}

} // namespace

int16_t render_to_host(FilterRecord& record, const ParameterRecord& params,
                       const RenderRequest& request) {
    HostJobs jobs(record, params, request);
    PoolOptions options = request.pool;
    options.processors = request.processors;
    options.report_progress = request.report_progress;
    run_jobs(kJobKindSun, make_plan(TilingKind::tiles, request.area), jobs, options);
    return jobs.result();
}

namespace {

// Prepares the sun for the filter area and renders it over `area` into the target the
// parameter record names.
int16_t render_sun(FilterRecord& record, ParameterRecord& params, const PixelRect& area,
                   int32_t zoom, OffscreenPicture* offscreen, int32_t processors,
                   bool report_progress, void (*progress)(void*, int32_t, int32_t) = nullptr,
                   void* progress_context = nullptr, const PixelRect* laid_out_for = nullptr,
                   const PreviewBuffer* preview = nullptr, MemoPages* kept_pages = nullptr,
                   TextureCache* cache = nullptr, JobMemory* job_memory = nullptr,
                   KeptTextureMemo* kept_memo = nullptr) {
    const PixelRect filter = laid_out_for != nullptr ? *laid_out_for : filter_rect(record);
    std::unique_ptr<SunTables> tables;
    try {
        tables = std::make_unique<SunTables>();
    } catch (const std::bad_alloc&) {
        return kErrUserCanceled;
    }
    SunGeometry geometry;
    geometry.width = filter.width();
    geometry.height = filter.height();
    geometry.render_scale = params.render_scale;
    geometry.pan_x = params.pan_x;
    geometry.pan_y = params.pan_y;
    geometry.zoom = zoom;
    geometry.depth = light_depth(image_kind(record).depth);
    if (const int16_t code = prepare_sun(params, geometry, *tables); code != kResultOk) {
        return code;
    }
    params.center_px_x = tables->center_px_x;
    params.center_px_y = tables->center_px_y;

    PixelTarget target;
    target.target = RenderTarget(params.render_target);
    target.layout = image_layout(record);
    target.offscreen = offscreen;
    // The memos' memory: the caller's, kept between its renders, or this render's own,
    // which its tiles take turns with. (Declared before the memo, which goes back to it.)
    MemoPages own_pages;
    MemoPages* pages = kept_pages != nullptr ? kept_pages : &own_pages;
    // Tiles, and above all the bands a preview is cut into, reach into each other's texture
    // positions: when one memo can hold every position of the area, they share it. The
    // caller's kept memo brings the values of its renders before (its cells come from the
    // caller's kept pages, which outlive it).
    TextureMemo texture;
    const TextureMemo* shared = nullptr;
    if (kept_memo != nullptr && kept_pages != nullptr) {
        shared = kept_memo->cover(*tables, params, area, kept_pages);
    } else if (cover_disc_area(*tables, params, area, texture, pages)) {
        shared = &texture;
    }
    if (cache != nullptr && !cache->prepare(texture_key(*tables, params), area)) {
        cache = nullptr;
    }
    const CombineSettings combine = combine_settings(target, params.glue);
    const SunRender sun{tables.get(), &params, shared, pages, cache, combine};

    RenderRequest request;
    request.pool.memory = job_memory;
    request.area = area;
    request.processors = processors;
    request.report_progress = report_progress;
    request.shade = shade_sun;
    request.shade_rows = shade_sun_rows;
    request.shade_writes_whole_jobs = true; // shade_tile writes every cell of its rectangle
    request.shade_context = &sun;
    request.combine = combine_sun;
    request.combine_context = &sun;
    request.offscreen = offscreen;
    request.progress = progress;
    request.progress_context = progress_context;
    if (preview != nullptr) {
        request.preview = *preview;
    }
    return render_to_host(record, params, request);
}

// A render at full size, without the preview's pan, into `target`.
void set_full_size(ParameterRecord& params, RenderTarget target) {
    params.render_target = int32_t(target);
    params.render_scale = 1;
    params.pan_x = 0;
    params.pan_y = 0;
}

} // namespace

int16_t render_final(PluginState& state) {
    ParameterRecord& params = *state.params;
    set_full_size(params, RenderTarget::host_image);
    const PixelRect area = filter_rect(*state.record);
    return render_sun(*state.record, params, {0, 0, area.height(), area.width()}, 1, nullptr,
                      state.context->thread_count, true);
}

int16_t render_offscreen(FilterRecord& record, ParameterRecord& params, PyramidImage& picture,
                         int32_t processors, void (*progress)(void*, int32_t, int32_t),
                         void* progress_context) {
    set_full_size(params, RenderTarget::offscreen);
    const PixelRect filter = filter_rect(record);
    // A picture larger than the filter area shows the sun's centre where it falls in the
    // larger picture: the zoom is the larger of the whole-number size ratios.
    const int32_t zoom = std::max({1, picture.width() / std::max(filter.width(), 1),
                                   picture.height() / std::max(filter.height(), 1)});
    PyramidTarget target(picture);
    return render_sun(record, params, {0, 0, picture.height(), picture.width()}, zoom, &target,
                      processors, progress != nullptr, progress, progress_context);
}

int16_t render_thumbnail(FilterRecord& record, ParameterRecord& params, PyramidImage& picture,
                         int32_t processors) {
    set_full_size(params, RenderTarget::offscreen);
    const PixelRect whole{0, 0, picture.height(), picture.width()};
    PyramidTarget target(picture);
    return render_sun(record, params, whole, 1, &target, processors, false, nullptr, nullptr,
                      &whole);
}

int16_t render_preview(FilterRecord& record, ParameterRecord& params, int32_t level,
                       int32_t pane_width, int32_t pane_height, int32_t processors,
                       PreviewImage& out) {
    const bool zoomable = host_can_preview(record);
    const ViewSetup view = setup_view(filter_rect(record), pane_width, pane_height, level, zoomable,
                                      false, params.pan_x, params.pan_y);
    const int32_t width = view.view.width(), height = view.view.height();
    if (width <= 0 || height <= 0) {
        return kResultOk;
    }
    params.render_target = int32_t(RenderTarget::preview);
    params.render_scale = view.render_scale;
    if (view.render_scale == 1 || !zoomable) {
        params.render_scale = 1;
    }
    const int32_t planes = image_kind(record).grey ? 1 : 3;
    const size_t plane_bytes = size_t(width) * size_t(height);
    try {
        out.planes.assign(plane_bytes * size_t(planes), 0);
        out.rgb.assign(plane_bytes * 3, 255);
    } catch (const std::bad_alloc&) {
        return kErrMemoryFull;
    }
    out.width = width;
    out.height = height;
    out.buffer = {out.planes.data(), width, int32_t(plane_bytes), planes, width, height};
    const int16_t code =
        render_sun(record, params, {0, 0, height, width}, 1, nullptr, processors, false, nullptr,
                   nullptr, nullptr, &out.buffer, out.memo_pages.get(), out.texture_cache.get(),
                   out.job_memory.get(), out.texture_memo.get());
    if (code != kResultOk) {
        return code;
    }
    if (record.displayPixels == nullptr) {
        return kResultOk;
    }
    const DisplayPixelsSource source{
        out.planes.data(), width, int32_t(plane_bytes), planes, {0, 0, height, width}};
    DisplayCanvas canvas{out.rgb.data(), width, height, width * 3};
    return record.displayPixels(record.hostContext, &source, 0, 0, &canvas);
}

} // namespace lumenfold
