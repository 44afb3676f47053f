// Speed of complete filter runs: suns rendered through PluginMain into an 8-bit RGB image, as a
// paint program runs them, at one and at two worker threads.
//
// BM_Sun renders the default sun and a heavy one (100 flares, the largest textured disc, 100
// spikes). BM_Element renders the default sun with all but one element switched off through its
// settings, and with none, so that the difference to "none" says where a render's time goes.
// BM_Scaling renders the same sun at one and at two threads in turn, pair after pair, and reports
// the median of the pairs' ratios: a virtual machine's speed drifts by a tenth within minutes,
// which a ratio of two runs made apart takes for a change of scaling. Beside it, `independent` is
// what the machine gives the same work when nothing of it is shared: two one-thread renders at
// the same time, each in its own copy of the module, as the throughput of the two over that of
// one alone. The two processors still share caches, memory and the machine they run on, so
// even that falls short of 2, and by more when the machine is busy.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

// A second, independent instance of the module: the same file copied under another name, so
// that the loader maps it again with its own state. nullptr (the reason on stderr) when it
// cannot be made.
std::unique_ptr<PluginModule> second_module() {
    std::error_code failed;
    const auto folder = std::filesystem::temp_directory_path(failed) /
                        ("lumenfold-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder, failed);
    const auto copy = folder / "second.8bf";
    std::filesystem::copy_file(default_plugin_path(), copy,
                               std::filesystem::copy_options::overwrite_existing, failed);
    std::string error = failed ? failed.message() : std::string();
    std::unique_ptr<PluginModule> m;
    if (!failed) {
        m = PluginModule::open(copy.string(), error);
    }
    std::filesystem::remove_all(folder, failed); // the mapping outlives the file
    if (!m) {
        std::fprintf(stderr, "no second module: %s\n", error.c_str());
    }
    return m;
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

// Sun 0: the default; 1: the heavy one. Labels the benchmark with its name.
ParameterRecord sun_settings(benchmark::State& state, int64_t sun) {
    ParameterRecord p = defaults();
    if (sun == 1) {
        p.flare_count = 100;
        p.sun_radius = 100;
        p.spike_count = 100;
        state.SetLabel("heavy");
    } else {
        state.SetLabel("default");
    }
    return p;
}

void BM_Sun(benchmark::State& state) {
    render(state, sun_settings(state, state.range(3)), int32_t(state.range(0)),
           int32_t(state.range(1)), state.range(2));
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

// The default or the heavy sun (see sun_settings) at 6000 x 4000.
void BM_Scaling(benchmark::State& state) {
    const ParameterRecord p = sun_settings(state, state.range(0));
    HostImage image = dusk_sky(6000, 4000), other_image = dusk_sky(6000, 4000);
    FilterHost host(image), other_host(other_image);
    const std::unique_ptr<PluginModule> other = second_module();
    if (!other) {
        state.SkipWithError("no second module");
        return;
    }
    RunOptions run;
    run.play_info = kPlayNoDialog;
    using Clock = std::chrono::steady_clock;
    auto ms_since = [](Clock::time_point start) {
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    auto one_run = [&](FilterHost& h, PluginMainProc entry) {
        h.descriptors().recorded = descriptor_from_settings(p);
        return h.run(entry, run).result == 0;
    };
    // One render at `threads`, in milliseconds; negative when the filter failed.
    auto render_ms = [&](int threads) {
        setenv("LUMENFOLD_THREADS", threads == 1 ? "1" : "2", 1);
        const auto start = Clock::now();
        const bool ok = one_run(host, module().entry());
        return ok ? ms_since(start) : -1.0;
    };
    // Two one-thread renders at once, one per module and image: milliseconds until both end.
    auto both_ms = [&] {
        setenv("LUMENFOLD_THREADS", "1", 1);
        bool other_ok = false;
        const auto start = Clock::now();
        std::thread second([&] { other_ok = one_run(other_host, other->entry()); });
        const bool ok = one_run(host, module().entry());
        second.join();
        return ok && other_ok ? ms_since(start) : -1.0;
    };
    std::vector<double> one, two, ratios, independents;
    bool one_first = true;
    for (auto _ : state) {
        // Which goes first alternates, so that neither always follows the other.
        const double a = render_ms(one_first ? 1 : 2);
        const double b = render_ms(one_first ? 2 : 1);
        const double both = both_ms();
        if (a < 0 || b < 0 || both < 0) {
            state.SkipWithError("the filter failed");
            break;
        }
        one.push_back(one_first ? a : b);
        two.push_back(one_first ? b : a);
        ratios.push_back(one.back() / two.back());
        independents.push_back(2 * one.back() / both);
        one_first = !one_first;
    }
    unsetenv("LUMENFOLD_THREADS");
    if (ratios.empty()) {
        return;
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    };
    state.counters["scaling"] = median(ratios);
    state.counters["min_scaling"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["independent"] = median(independents);
    state.counters["one_ms"] = median(one);
    state.counters["two_ms"] = median(two);
}

} // namespace

BENCHMARK(BM_Scaling)
    ->ArgNames({"sun"})
    ->Arg(0)
    ->Iterations(12)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Scaling)
    ->ArgNames({"sun"})
    ->Arg(1)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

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
