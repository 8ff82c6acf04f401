// The software dust and scratch removal on one thread, from a generated 16-bit image:
//   Median/k        the exact k x k median of a 16-bit plane, with in-process vips_median (VIPS_CONCURRENCY=1,
//                   operation cache off, memory to memory) timed in the same run ("ratio_to_vips" over the
//                   interior-exact peer; "vips_skipped" without libvips);
//   Candidates/k    the candidate pass over luminance and median planes, with "ratio_to_k3" against the
//                   k = 3 pass of the same run;
//   Stage/k         the whole stage (collection, detection, repair, delivery) in Mpx/s.
// The image is 2048 x 2048 so that a run by hand stays short; set DUST_BENCH_MP for another size.

#include "core/base/CollaboratorHub.h"
#include "core/base/EngineServices.h"
#include "stages/spatial/restore/DustDetect.h"
#include "stages/spatial/restore/Tdustnscratch.h"
#include "support/StageHarness.h"
#include "support/TestHub.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#ifdef VORTAL_HAVE_VIPS
#include <vips/vips.h>
#endif

namespace {

using namespace vortal;
using Clock = std::chrono::steady_clock;

int32_t side()
{
    const char* mp = std::getenv("DUST_BENCH_MP");
    const double pixels = mp != nullptr ? std::atof(mp) * 1e6 : 2048.0 * 2048.0;
    return static_cast<int32_t>(std::sqrt(std::max(pixels, 1024.0)));
}

double since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

uint16_t sample(int64_t x, int64_t y, int64_t c)
{
    const auto h = static_cast<uint32_t>(x * 2654435761u ^ y * 40503u);
    return static_cast<uint16_t>(20000 + 7 * x + 5 * y + 900 * c + (h >> 24) + ((h & 0xFFFF) < 40 ? 30000 : 0));
}

const std::vector<uint16_t>& plane()
{
    static const std::vector<uint16_t> p = [] {
        const int32_t n = side();
        std::vector<uint16_t> v(static_cast<size_t>(n) * n);
        for (int32_t y = 0; y < n; ++y)
            for (int32_t x = 0; x < n; ++x)
                v[static_cast<size_t>(y) * n + x] = sample(x, y, 1);
        return v;
    }();
    return p;
}

#ifdef VORTAL_HAVE_VIPS
double vipsMedianSeconds(int k)
{
    static const bool ready = [] {
        ::setenv("VIPS_CONCURRENCY", "1", 1);
        if (VIPS_INIT("dust_bench") != 0)
            return false;
        vips_concurrency_set(1);
        vips_cache_set_max(0);
        return true;
    }();
    if (!ready)
        return -1;
    const int32_t n = side();
    VipsImage* in = vips_image_new_from_memory(plane().data(), plane().size() * 2, n, n, 1, VIPS_FORMAT_USHORT);
    if (in == nullptr)
        return -1;
    const auto start = Clock::now();
    VipsImage* out = nullptr;
    double seconds = -1;
    if (vips_median(in, &out, k, nullptr) == 0) {
        size_t bytes = 0;
        void* memory = vips_image_write_to_memory(out, &bytes);
        seconds = since(start);
        g_free(memory);
        g_object_unref(out);
    }
    g_object_unref(in);
    return seconds;
}
#endif

void Median(benchmark::State& state)
{
    const auto k = static_cast<int32_t>(state.range(0));
    const int32_t n = side();
    std::vector<uint16_t> out(plane().size());
    double ours = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        (void)dust::medianFilter(plane().data(), out.data(), n, n, k, {});
        ours = since(start);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["Mpx_per_s"] = static_cast<double>(plane().size()) / ours / 1e6;
#ifdef VORTAL_HAVE_VIPS
    const double peer = vipsMedianSeconds(k);
    if (peer > 0)
        state.counters["ratio_to_vips"] = peer / ours; // above 1: faster than libvips
    else
        state.SetLabel("vips_failed");
#else
    state.SetLabel("vips_skipped");
#endif
}
BENCHMARK(Median)->Arg(3)->Arg(7)->Arg(11)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

double candidateSeconds(int32_t k)
{
    const int32_t n = side();
    std::vector<uint16_t> med(plane().size());
    (void)dust::medianFilter(plane().data(), med.data(), n, n, k, {});
    std::vector<uint8_t> flags(plane().size());
    const auto start = Clock::now();
    (void)dust::markCandidates(plane().data(), med.data(), flags.data(), n, n, {k, 2560.0, 0.5, false}, {});
    benchmark::DoNotOptimize(flags.data());
    return since(start);
}

void Candidates(benchmark::State& state)
{
    const auto k = static_cast<int32_t>(state.range(0));
    double ours = 0;
    for (auto _ : state)
        ours = candidateSeconds(k);
    state.counters["Mpx_per_s"] = static_cast<double>(plane().size()) / ours / 1e6;
    state.counters["ratio_to_k3"] = ours / candidateSeconds(3);
}
BENCHMARK(Candidates)->Arg(3)->Arg(11)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void Stage(benchmark::State& state)
{
    const auto k = static_cast<int32_t>(state.range(0));
    const int32_t n = side();
    test::TestHub hub;
    hub.publish(kIMdustAndScratchEnable, ImageId(1), 1);
    hub.publish(kIMcancelLevel, 0);
    std::vector<DustRow> rows = {DustRow{0, k, 4, 10}};
    hub.publish(kIMdustScratchTableSize, 1);
    hub.publishPointer(kIMdustScratchTable, rows.data());
    const test::TestImage image = [&] {
        TimageMap map;
        map.setFamily(kFamilyWork16);
        map.setFormat(kFmtRgb48);
        map.setWidth(n);
        map.setHeight(n);
        map.setXResolution(600);
        map.setYResolution(600);
        std::vector<uint8_t> bytes(static_cast<size_t>(map.bytesPerLine()) * n);
        auto* v = reinterpret_cast<uint16_t*>(bytes.data());
        for (int32_t y = 0; y < n; ++y)
            for (int32_t x = 0; x < n; ++x)
                for (int32_t c = 0; c < 3; ++c)
                    v[(static_cast<size_t>(y) * n + x) * 3 + c] = sample(x, y, c);
        return test::TestImage::of(map, std::move(bytes));
    }();
    Tdustnscratch stage(hub.hub(), 1);
    (void)stage.configure(0);
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const test::ChainRun run = test::pullStage(stage, image, 64, 64);
        seconds = since(start);
        if (!run.ok())
            state.SkipWithError("the stage failed");
    }
    state.counters["Mpx_per_s"] = static_cast<double>(n) * n / seconds / 1e6;
}
BENCHMARK(Stage)->Arg(3)->Arg(7)->Arg(11)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace
