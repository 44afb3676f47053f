#include "plugin/render_flow.h"

#include <algorithm>

#include "plugin/host_services.h"

namespace lumenfold {

namespace {

class HostJobs final : public JobHandler {
public:
    HostJobs(FilterRecord& record, const ParameterRecord& params, const RenderRequest& request)
        : record_(record), params_(params), request_(request) {
        target_.target = RenderTarget(params.render_target);
        target_.layout = image_layout(record);
    }

    int16_t result() const { return result_; }

    void start_job(RenderJob& job) override {
        if (job.kind != kJobKindSun || job.buffer.empty()) {
            return;
        }
        const PixelRect& tile = job.buffer.rect;
        if (target_.target != RenderTarget::offscreen) {
            fetch(tile);
        }
        for (int32_t y = tile.top; y < tile.bottom; ++y) {
            for (int32_t x = tile.left; x < tile.right; ++x) {
                PixelRGBA pixel;
                read_background_pixel(target_, x, y, pixel, true);
                JobCell* cell = job.buffer.cell(x, y);
                cell->colour[0] = pixel.red;
                cell->colour[1] = pixel.green;
                cell->colour[2] = pixel.blue;
                cell->colour[3] = pixel.alpha;
            }
        }
    }

    void run_job(RenderJob& job) override {
        if (request_.shade != nullptr) {
            request_.shade(request_.shade_context, job);
        }
    }

    void finish_job(RenderJob& job) override {
        if (job.kind != kJobKindSun || job.buffer.empty() || request_.combine == nullptr) {
            return;
        }
        const PixelRect& tile = job.buffer.rect;
        // The host holds the buffers of one rectangle at a time, so the tile is asked for again.
        if (target_.target != RenderTarget::offscreen) {
            fetch(tile);
        }
        for (int32_t y = tile.top; y < tile.bottom; ++y) {
            for (int32_t x = tile.left; x < tile.right; ++x) {
                request_.combine(request_.combine_context, target_, x, y, *job.buffer.cell(x, y));
            }
        }
    }

    void report_progress(int32_t done, int32_t total) override {
        lumenfold::report_progress(record_, done, total);
    }

private:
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

float limited(float value, float top) {
    if (!(value > 0.0f)) {
        return 0.0f;
    }
    return std::min(value, top);
}

// Coverage of (x, y) by the selection: 1 without a mask, 0 outside the mask's rectangle.
float coverage(const TileBuffers& tile, int32_t x, int32_t y) {
    if (tile.mask == nullptr) {
        return 1.0f;
    }
    if (!tile.mask_rect.contains(x, y)) {
        return 0.0f;
    }
    const size_t dx = size_t(x - tile.mask_rect.left);
    const size_t dy = size_t(y - tile.mask_rect.top);
    return float(tile.mask[dy * size_t(tile.mask_row_bytes) + dx]) / 255.0f;
}

// Until the sun shader exists the final render shades nothing: every job's buffer keeps the
// tile's own pixels, so the image is written back as it was read.
void keep_background(const void*, RenderJob&) {}

} // namespace

void place_sample(const void*, const PixelTarget& target, int32_t x, int32_t y, JobCell& cell) {
    const float top = target.layout.depth == PixelDepth::float32 ? 65535.0f : 1.0f;
    PixelRGBA result{limited(cell.colour[0], top), limited(cell.colour[1], top),
                     limited(cell.colour[2], top), limited(cell.colour[3], 1.0f)};
    const float f = coverage(target.tile, x, y);
    if (f < 1.0f) {
        PixelRGBA base;
        read_background_pixel(target, x, y, base, true);
        result.red = base.red + f * (result.red - base.red);
        result.green = base.green + f * (result.green - base.green);
        result.blue = base.blue + f * (result.blue - base.blue);
        result.alpha = base.alpha + f * (result.alpha - base.alpha);
    }
    write_pixel(target, x, y, result, true);
}

int16_t render_to_host(FilterRecord& record, const ParameterRecord& params,
                       const RenderRequest& request) {
    HostJobs jobs(record, params, request);
    PoolOptions options = request.pool;
    options.processors = request.processors;
    options.report_progress = request.report_progress;
    run_jobs(kJobKindSun, make_plan(TilingKind::tiles, request.area), jobs, options);
    return jobs.result();
}

int16_t render_final(PluginState& state) {
    FilterRecord& record = *state.record;
    ParameterRecord& params = *state.params;
    params.render_target = int32_t(RenderTarget::host_image);
    params.render_scale = 1;
    params.pan_x = 0;
    params.pan_y = 0;
    const PixelRect area = filter_rect(record);

    RenderRequest request;
    request.area = {0, 0, area.height(), area.width()};
    request.processors = state.context->thread_count;
    request.report_progress = true;
    request.shade = keep_background;
    request.combine = place_sample;
    request.combine_context = &params;
    return render_to_host(record, params, request);
}

} // namespace lumenfold
