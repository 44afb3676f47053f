// The dialog's preview as a slider drag sees it: the view of the default sun over a 6000 × 4000
// 8-bit image rendered through the host's reduced tiles into the 522 × 377 pane, drawn by the
// host's display callback, and painted into the dialog's surface. At the fit level (the whole
// image reduced twelve times) and at 100 % (the pane's pixels around the sun's centre), on one
// and two threads, while a slider of the surface moves (the smear: every texture value is
// walked again, over the surface values kept from one preview to the next) and while one that
// leaves the surface alone moves (the halo's brightness: the texture values are kept).

#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include <string>

#include "hosts/inprocess/default_image.h"
#include "hosts/inprocess/filter_host.h"
#include "plugin/render_flow.h"
#include "render/view_geometry.h"

using namespace lumenfold;
using namespace lumenfold::host;

namespace {

constexpr int32_t kWidth = 6000, kHeight = 4000, kPaneWidth = 522, kPaneHeight = 377;

void BM_DialogPreview(benchmark::State& state) {
    const bool fit = state.range(0) == 1;
    const int32_t threads = int32_t(state.range(1));
    const bool surface_slider = state.range(2) == 0;
    static HostImage image = dusk_sky(kWidth, kHeight);
    FilterHost host(image);
    ParameterRecord params{};
    init_record(params);
    const FitResult level = fit_level({0, 0, kHeight, kWidth}, kPaneWidth, kPaneHeight, true);
    const int32_t zoom = fit ? level.level : 1;
    if (!fit) {
        params.pan_x = int32_t(float(kWidth) * params.x_center) - kPaneWidth / 2;
        params.pan_y = int32_t(float(kHeight) * params.y_center) - kPaneHeight / 2;
    }
    QImage surface(957, 656, QImage::Format_RGB32);
    PreviewImage preview;
    for (auto _ : state) {
        if (surface_slider) {
            params.sun_smear = params.sun_smear == 24 ? 25 : 24; // the default and one more
        } else {
            params.halo_brightness = params.halo_brightness == 99 ? 98 : 99;
        }
        if (render_preview(host.record(), params, zoom, kPaneWidth, kPaneHeight, threads,
                           preview) != 0) {
            state.SkipWithError("the preview failed");
            break;
        }
        QPainter painter(&surface);
        painter.drawImage(420, 0,
                          QImage(preview.rgb.data(), preview.width, preview.height,
                                 preview.width * 3, QImage::Format_RGB888));
    }
    state.SetLabel((fit ? "fit level " + std::to_string(zoom) : std::string("100 %")) +
                   (surface_slider ? ", the smear moving" : ", the halo moving"));
}

} // namespace

BENCHMARK(BM_DialogPreview)
    ->ArgsProduct({{1, 0}, {1, 2}, {0, 1}})
    ->ArgNames({"fit", "threads", "slider"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_MAIN();
