// The preview's share of a slider drag: the sun prepared and shaded for a 522 × 377 pane over a
// 6000 × 4000 image, at the fit level (the whole image reduced) and at 100 % (the pane's pixels
// of the full-size sun around its centre), on the render pool at one and two threads. The
// dialog adds the host's reduced tiles, compositing 197 000 pixels and painting them.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/process_time.h"
#include "render/render_pool.h"
#include "render/sun_shader.h"
#include "render/sun_tables.h"
#include "render/view_geometry.h"
#include "settings/parameter_record.h"

using namespace lumenfold;

namespace {

constexpr int32_t kImageWidth = 6000, kImageHeight = 4000;
constexpr int32_t kPaneWidth = 522, kPaneHeight = 377;

class ShadeJobs : public JobHandler {
public:
    ShadeJobs(const SunTables& t, const ParameterRecord& p, const TextureMemo* texture,
              MemoPages* pages, TextureCache* cache)
        : t_(t), p_(p), texture_(texture), pages_(pages), cache_(cache) {}
    void run_job(RenderJob& job) override {
        shade_tile(t_, p_, job.buffer.rect, job.buffer, texture_, pages_, cache_);
    }
    bool runs_in_bands() const override { return true; }
    bool writes_whole_jobs() const override { return true; }
    void run_rows(RenderJob& job, const PixelRect& rows) override {
        shade_tile(t_, p_, rows, job.buffer, texture_, pages_, cache_);
    }

private:
    const SunTables& t_;
    const ParameterRecord& p_;
    const TextureMemo* texture_;
    MemoPages* pages_;
    TextureCache* cache_;
};

// drag 0: every texture value is new, as after a new seed or a step of the surface's detail.
// drag 1: a slider that leaves the surface alone (the halo's brightness) moves between
// renders, and the texture values are kept from one to the next, as the dialog keeps them.
// drag 2: the smear moves: every smear walk is new, but the surface the walks read is kept
// from one render to the next, as the dialog keeps it.
void BM_PreviewShade(benchmark::State& state) {
    const bool fit = state.range(0) == 1;
    const int64_t drag = state.range(2);
    ParameterRecord p{};
    init_record(p);
    const PixelRect image{0, 0, kImageHeight, kImageWidth};
    const FitResult level = fit_level(image, kPaneWidth, kPaneHeight, true);
    SunGeometry g;
    g.width = kImageWidth;
    g.height = kImageHeight;
    PixelRect area;
    if (fit) {
        g.render_scale = level.level;
        area = level.reduced;
    } else {
        // The pane's pixels around the sun's centre, at full size.
        const int32_t cx = int32_t(float(kImageWidth) * p.x_center);
        const int32_t cy = int32_t(float(kImageHeight) * p.y_center);
        g.pan_x = cx - kPaneWidth / 2;
        g.pan_y = cy - kPaneHeight / 2;
        area = {0, 0, kPaneHeight, kPaneWidth};
    }
    PoolOptions options;
    options.processors = int32_t(state.range(1));
    auto tables = std::make_unique<SunTables>();
    // As the dialog does: the memos' and job buffers' memory is kept from one preview to the
    // next.
    MemoPages pages;
    TextureCache cache;
    KeptTextureMemo surface;
    const int32_t smear = p.sun_smear;
    KeptJobMemory job_memory;
    options.memory = &job_memory;
    const double cpu_before = process_cpu_seconds();
    for (auto _ : state) {
        if (drag == 1) {
            p.halo_brightness = p.halo_brightness == 99 ? 98 : 99; // the default and one less
        } else if (drag == 2) {
            p.sun_smear = p.sun_smear == smear ? smear - 1 : smear;
        }
        if (prepare_sun(p, g, *tables) != 0) {
            state.SkipWithError("no tables");
            break;
        }
        // As the render flow does: one memo of texture values for the whole area.
        TextureMemo texture;
        const TextureMemo* shared = drag == 2 ? surface.cover(*tables, p, area, &pages)
                                    : cover_disc_area(*tables, p, area, texture, &pages) ? &texture
                                                                                         : nullptr;
        TextureCache* kept =
            drag == 1 && cache.prepare(texture_key(*tables, p), area) ? &cache : nullptr;
        ShadeJobs jobs(*tables, p, shared, &pages, kept);
        run_jobs(kJobKindSun, make_plan(TilingKind::tiles, area), jobs, options);
    }
    // The processor time of every thread, per preview: what a second thread adds to the work.
    state.counters["all_cpu_ms"] = benchmark::Counter((process_cpu_seconds() - cpu_before) * 1e3,
                                                      benchmark::Counter::kAvgIterations);
    state.SetLabel((fit ? "fit level " + std::to_string(level.level) : std::string("100%")) +
                   (drag == 1   ? " drag"
                    : drag == 2 ? " smear drag"
                                : ""));
}

} // namespace

BENCHMARK(BM_PreviewShade)
    ->ArgNames({"fit", "threads", "drag"})
    ->ArgsProduct({{1, 0}, {1, 2}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
