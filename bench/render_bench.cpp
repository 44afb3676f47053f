// Speed of complete filter runs: suns rendered through PluginMain into an 8-bit RGB image, as a
// paint program runs them, at one and at two worker threads.
//
// BM_Sun renders the default sun and a heavy one (100 flares, the largest textured disc, 100
// spikes). BM_Element renders the default sun with all but one element switched off through its
// settings, and with none, so that the difference to "none" says where a render's time goes.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "bench/process_time.h"
#include "hosts/inprocess/default_image.h"
#include "hosts/inprocess/filter_host.h"
#include "hosts/inprocess/plugin_module.h"
#include "settings/parameter_record.h"

using namespace lumenfold;
using namespace lumenfold::host;

namespace {

PluginModule& module() {
    static std::unique_ptr<PluginModule> loaded = [] {
        std::string error;
        auto m = PluginModule::open(default_plugin_path(), error);
        if (!m) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::abort();
        }
        return m;
    }();
    return *loaded;
}

void render(benchmark::State& state, const ParameterRecord& settings, int32_t width, int32_t height,
            int64_t threads) {
    const std::string count = std::to_string(threads);
    setenv("LUMENFOLD_THREADS", count.c_str(), 1);
    HostImage image = dusk_sky(width, height);
    FilterHost host(image);
    RunOptions run;
    run.play_info = kPlayNoDialog;
    double process_seconds = 0;
    for (auto _ : state) {
        host.descriptors().recorded = descriptor_from_settings(settings);
        const double before = process_cpu_seconds();
        const RunOutcome outcome = host.run(module().entry(), run);
        process_seconds += process_cpu_seconds() - before;
        if (outcome.result != 0) {
            state.SkipWithError("the filter failed");
            break;
        }
    }
    const double pixels = double(width) * double(height);
    state.counters["MP/s"] =
        benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    // The processor time of every thread, per render: what a second thread adds to the work.
    state.counters["all_cpu_ms"] =
        benchmark::Counter(process_seconds * 1e3, benchmark::Counter::kAvgIterations);
    unsetenv("LUMENFOLD_THREADS");
}

ParameterRecord defaults() {
    ParameterRecord p{};
    init_record(p);
    return p;
}

// Sun 0: the default; 1: the heavy one.
void BM_Sun(benchmark::State& state) {
    ParameterRecord p = defaults();
    if (state.range(3) == 1) {
        p.flare_count = 100;
        p.sun_radius = 100;
        p.spike_count = 100;
        state.SetLabel("heavy");
    } else {
        state.SetLabel("default");
    }
    render(state, p, int32_t(state.range(0)), int32_t(state.range(1)), state.range(2));
}

// Element 0: none; 1: disc; 2: spikes; 3: halo; 4: flares; 5: bow. Every element's reach is
// held to nothing but the one measured (the disc at the smallest radius the others start from).
void BM_Element(benchmark::State& state) {
    const ParameterRecord d = defaults();
    ParameterRecord p = d;
    p.sun_radius = 0;
    p.spike_count = 0;
    p.halo_radius = 0;
    p.flare_count = 0;
    p.bow_radius = 0;
    p.bow_width = 0;
    static const char* const names[] = {"none", "disc", "spikes", "halo", "flares", "bow"};
    const int64_t element = state.range(0);
    switch (element) {
    case 1:
        p.sun_radius = d.sun_radius;
        break;
    case 2:
        p.spike_count = d.spike_count;
        break;
    case 3:
        p.halo_radius = d.halo_radius;
        break;
    case 4:
        p.flare_count = d.flare_count;
        p.sun_radius = d.sun_radius; // the flares' ring starts at the disc's edge
        p.sun_type = int32_t(SunType::eclipse);
        break;
    case 5:
        p.bow_radius = d.bow_radius;
        p.bow_width = d.bow_width;
        break;
    default:
        break;
    }
    state.SetLabel(names[element]);
    render(state, p, 6000, 4000, state.range(1));
}

} // namespace

BENCHMARK(BM_Sun)
    ->ArgNames({"width", "height", "threads", "sun"})
    ->Args({522, 377, 1, 0})
    ->Args({522, 377, 2, 0})
    ->Args({1920, 1080, 1, 0})
    ->Args({1920, 1080, 2, 0})
    ->Args({6000, 4000, 1, 0})
    ->Args({6000, 4000, 2, 0})
    ->Args({6000, 4000, 1, 1})
    ->Args({6000, 4000, 2, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_Element)
    ->ArgNames({"element", "threads"})
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
