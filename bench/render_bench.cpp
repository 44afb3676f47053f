// Speed of a complete filter run: the default sun rendered through PluginMain into an 8-bit RGB
// image, as a paint program runs it, at one and at two worker threads.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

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

void BM_DefaultSun(benchmark::State& state) {
    const int32_t width = int32_t(state.range(0)), height = int32_t(state.range(1));
    const std::string threads = std::to_string(state.range(2));
    setenv("LUMENFOLD_THREADS", threads.c_str(), 1);
    HostImage image = dusk_sky(width, height);
    ParameterRecord defaults{};
    init_record(defaults);
    FilterHost host(image);
    RunOptions run;
    run.play_info = kPlayNoDialog;
    for (auto _ : state) {
        host.descriptors().recorded = descriptor_from_settings(defaults);
        const RunOutcome outcome = host.run(module().entry(), run);
        if (outcome.result != 0) {
            state.SkipWithError("the filter failed");
            break;
        }
    }
    const double pixels = double(width) * double(height);
    state.counters["MP/s"] =
        benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    unsetenv("LUMENFOLD_THREADS");
}

} // namespace

BENCHMARK(BM_DefaultSun)
    ->ArgNames({"width", "height", "threads"})
    ->Args({522, 377, 1})
    ->Args({522, 377, 2})
    ->Args({1920, 1080, 1})
    ->Args({1920, 1080, 2})
    ->Args({6000, 4000, 1})
    ->Args({6000, 4000, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
