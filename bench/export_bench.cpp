// Speed of the layered-document export: the whole export through PluginMain (the sun rendered
// into an offscreen picture, then written), and the writing alone from a picture already
// rendered, both as megabytes of document per second. The render alone is BM_Sun's.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "export/psd_writer.h"
#include "hosts/inprocess/filter_host.h"
#include "hosts/inprocess/plugin_module.h"
#include "render/pyramid_image.h"

using namespace lumenfold;
using namespace lumenfold::host;

namespace {

// Both benchmarks write to this one path, and each removes the file when it finishes.
const std::string kDocument = "/tmp/lumenfold-bench.psd";

// Returns 0 when stat fails, so a missing document reports 0 MB/s instead of an error.
uint64_t file_size(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

void BM_PsdExport(benchmark::State& state) {
    const int32_t width = int32_t(state.range(0)), height = int32_t(state.range(1));
    // The worker count reaches the module through the environment. It is set before the module is
    // opened and unset at the end, so later benchmarks don't inherit it.
    setenv("LUMENFOLD_THREADS", std::to_string(state.range(2)).c_str(), 1);
    std::string error;
    auto module = PluginModule::open(default_plugin_path(), error);
    if (!module) {
        state.SkipWithError(error.c_str());
        return;
    }
    // The image's samples are never read: only its size and depth matter.
    HostImage image = HostImage::make(width, height, 3, false, SampleType::u8);
    CommandRequest command{};
    command.kind = kCommandPsdExport;
    // The command keeps a pointer into kDocument's buffer, which lives for the whole program.
    command.path = kDocument.c_str();
    HostOptions options;
    options.command = &command;
    FilterHost host(image, options);
    RunOptions run;
    run.play_info = kPlayNoDialog;
    ParameterRecord settings{};
    init_record(settings);
    for (auto _ : state) {
        host.descriptors().recorded = descriptor_from_settings(settings);
        // An iteration counts as failed on a nonzero result, or when the command does not report
        // kCommandDone.
        if (host.run(module->entry(), run).result != 0 || command.status != kCommandDone) {
            state.SkipWithError("the export failed");
            break;
        }
    }
    // The size is taken once after the loop, from the last export. An iteration-invariant rate
    // multiplies it by the iterations and divides by the elapsed time: 3 exports of 72 MB in 1.2 s
    // give 180 MB/s.
    state.counters["MB/s"] = benchmark::Counter(double(file_size(kDocument)) / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
    std::remove(kDocument.c_str());
    unsetenv("LUMENFOLD_THREADS");
}

void BM_PsdWriteOnly(benchmark::State& state) {
    const int32_t width = int32_t(state.range(0)), height = int32_t(state.range(1));
    auto picture = PyramidImage::create(width, height, PictureFormat::rgba8, true);
    // Only every 7th row and every 5th column gets a gradient value; the other pixels keep what
    // create gave them.
    for (int32_t y = 0; y < height; y += 7) {
        for (int32_t x = 0; x < width; x += 5) {
            picture->store(0, x, y, {float(x) / width, float(y) / height, 0.5f, 1.0f});
        }
    }
    PsdContent content;
    content.options.width = width;
    content.options.height = height;
    content.layers.push_back(LayerInfo{});
    for (auto _ : state) {
        const int fd = open(kDocument.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        {
            // The inner scope ends the sink's life before close(fd) releases its descriptor.
            PsdSink sink(fd);
            write_psd(content, picture.get(), {}, sink);
        }
        close(fd);
    }
    // The rate uses the size psd_size computes for the content, not the size of the file on disk.
    state.counters["MB/s"] = benchmark::Counter(double(psd_size(content)) / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
    std::remove(kDocument.c_str());
}

} // namespace

// Three fixed iterations keep the six-thousand-wide runs short.
BENCHMARK(BM_PsdExport)
    ->Args({6000, 4000, 2})
    ->ArgNames({"w", "h", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_PsdWriteOnly)
    ->Args({6000, 4000})
    ->ArgNames({"w", "h"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
