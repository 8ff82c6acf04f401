// The infrared dust and scratch stage on one thread, from a generated 16-bit film frame with an infrared
// plane (grain, a picture with texture, dust dips and a scratch in the infrared):
//   Stage/w          the whole stage (collection into the mapped file, analysis, the three line passes,
//                    delivery) in Mpx/s, with the heap it holds ("rss_anon_per_px": the growth of RssAnon
//                    over the pulls, per pixel; the image itself lives in the mapped file);
//   Decorrelation    the decorrelation alone, with "ratio_to_plain": the speed of a plain whole-image loop
//                    of the same passes (two double density planes, log10 and pow per pixel) over ours, in
//                    the same run (above 1: ours is faster).
// The frame is 2800 x 1850 so that a run by hand stays short; IRDUST_BENCH_MP=20.7 gives 5600 x 3700.

#include "core/base/CollaboratorHub.h"
#include "core/base/EngineServices.h"
#include "core/base/ImageLevels.h"
#include "core/images/CImageBase.h"
#include "core/images/CImageRecord.h"
#include "pipeline/frame/TImageRecDest.h"
#include "pipeline/frame/TbufferBacked.h"
#include "stages/spatial/restore/IrAnalysis.h"
#include "stages/spatial/restore/ThwDustnScratchnSmooth.h"
#include "support/StageHarness.h"
#include "support/TestHub.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace vortal;
using Clock = std::chrono::steady_clock;

struct Size
{
    int32_t width;
    int32_t height;
};

// The requested pixel count becomes one scale applied to both sides of 5600 x 3700, so the 56:37
// shape holds. The default of 2800 * 1850 is a quarter of that area, so the scale is 0.5. The
// floor of 1e4 pixels keeps text that atof reads as 0 from giving an empty frame: it yields 123 x
// 81.
Size frameSize()
{
    const char* mp = std::getenv("IRDUST_BENCH_MP");
    const double pixels = mp != nullptr ? std::atof(mp) * 1e6 : 2800.0 * 1850.0;
    const double scale = std::sqrt(std::max(pixels, 1e4) / (5600.0 * 3700.0));
    return {static_cast<int32_t>(5600 * scale), static_cast<int32_t>(3700 * scale)};
}

double since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Depends on the coordinates alone, so repeated runs see the same frame. The products are formed
// in 64 bits and the cast keeps the low 32.
uint32_t hash(int64_t x, int64_t y)
{
    return static_cast<uint32_t>(x * 2654435761u ^ y * 40503u);
}

uint16_t visible(int64_t x, int64_t y, int64_t c)
{
    // The base swings between 6000 and 30000 and the grain adds 0 to 1023, so the sum stays inside
    // 16 bits. The channel number shifts the sine by one radian, which makes the three channels
    // differ.
    const double base = 18000 + 12000 * std::sin(x / 40.0 + c) * std::cos(y / 55.0);
    return static_cast<uint16_t>(base + (hash(x, y + c) >> 22));
}

uint16_t infrared(int64_t x, int64_t y)
{
    const uint32_t h = hash(x + 7, y + 3);
    // The low 12 bits mark 3 of 4096 values as dust, and rows 500, 1497, 2494 and so on are
    // scratches across the full width. The grain below takes the top 11 bits (0 to 2047), so
    // marked pixels lie in 12000 to 14047 and the others in 50000 to 52047.
    const bool dust = (h & 0xFFF) < 3 || y % 997 == 500;
    return static_cast<uint16_t>((dust ? 12000 : 50000) + (h >> 21));
}

// Linux only. If the status file can't be opened or lacks the field, the result is 0, and the
// growth computed from it then reads as 0 instead of failing the run.
long rssAnonBytes()
{
    std::FILE* f = std::fopen("/proc/self/status", "re");
    if (f == nullptr)
        return 0;
    char line[256];
    long kb = 0;
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::sscanf(line, "RssAnon: %ld kB", &kb) == 1)
            break;
    std::fclose(f);
    return kb * 1024;
}

/// A hub with an image record whose infrared plane is stored, and the frame's visible image.
struct Scene
{
    // Declared before the store, which is built on this hub, so that the store is destroyed first.
    test::TestHub hub;
    std::unique_ptr<CImageBase> store;
    uint32_t id = 0;
    test::TestImage image;
    std::vector<uint16_t> ir;
    std::vector<IrDustRow> rows{{0, 5, -3.0, -1.0}};

    Scene()
    {
        const Size s = frameSize();
        for (const int32_t v : {kIMpipelineMode, kIMcancelLevel, kIMbusyState, kIMactivity, kIMliftedImageValid})
            hub.publish(v, 0);
        // The braces make the shift 64 bits wide; 8 << 30 in plain int would overflow.
        hub.hub()->Services().wholeImageBudget = int64_t{8} << 30;
        store = std::make_unique<CImageBase>(hub.hub());
        id = store->newImage();
        hub.publish(kIMhwDustAndScratchEnable, ImageId(id), 1);
        hub.publish(kIMkodachrome, ImageId(id), 0);
        hub.publish(kIMdustAndScratchLevel, ImageId(id), 2);
        hub.publish(kIMirDustScratchTableSize, 1);
        // The hub gets the address of the vector's storage. Stage edits the row in place through
        // it, so the vector must not grow or be reassigned afterwards.
        hub.publishPointer(kIMirDustScratchTable, rows.data());
        TimageMap map;
        map.setFamily(kFamilyWork16);
        map.setFormat(kFmtRgb48);
        map.setWidth(s.width);
        map.setHeight(s.height);
        map.setXResolution(3200);
        map.setYResolution(3200);
        map.setLevel(kFullRes);
        std::vector<uint8_t> bytes(static_cast<size_t>(map.bytesPerLine()) * static_cast<size_t>(s.height));
        auto* v = reinterpret_cast<uint16_t*>(bytes.data());
        ir.resize(static_cast<size_t>(s.width) * static_cast<size_t>(s.height));
        for (int32_t y = 0; y < s.height; ++y)
            for (int32_t x = 0; x < s.width; ++x) {
                // One pixel index serves both planes, which relies on packed lines: bytesPerLine
                // must equal width * 6 for the RGB frame.
                const size_t p = static_cast<size_t>(y) * static_cast<size_t>(s.width) + static_cast<size_t>(x);
                for (int32_t c = 0; c < 3; ++c)
                    v[p * 3 + static_cast<size_t>(c)] = visible(x, y, c);
                ir[p] = infrared(x, y);
            }
        // The bytes are moved away here, so v must not be used after this point.
        image = test::TestImage::of(map, std::move(bytes));
        TImageRecDest* dest = store->findRecord(id)->buffer(kIRBuffer, kFullRes);
        TimageMap irMap = map;
        irMap.setFormat(kFmtGray16);
        dest->buffer()->setMap(irMap, TbufferBacked::kStoreAsIs);
        // The map must be set before the lines are written, and it is reloaded only if the write
        // succeeded. A failure is only printed, and the benchmarks still run.
        if (dest->buffer()->writeLines({reinterpret_cast<const uint8_t*>(ir.data()), ir.size() * 2}, s.height) !=
                kErrNone ||
            dest->reloadMap() != kErrNone)
            std::fprintf(stderr, "irdust_bench: the infrared plane could not be stored\n");
    }
};

// Built on the first call and shared by both benchmarks. They call it before their timing loops,
// so generating the frame is not measured.
Scene& scene()
{
    static Scene s;
    return s;
}

void Stage(benchmark::State& state)
{
    Scene& s = scene();
    // Set before the stage is created and configured, in the row that the hub already points to;
    // the benchmark argument is the window size.
    s.rows[0].windowSize = static_cast<int32_t>(state.range(0));
    ThwDustnScratchnSmooth stage(s.hub.hub(), static_cast<int32_t>(s.id));
    (void)stage.configure(0);
    const int64_t pixels = static_cast<int64_t>(s.image.map.width()) * s.image.map.height();
    double seconds = 0;
    long grown = 0;
    for (auto _ : state) {
        // Lives for one iteration only, so the stage is detached from it before the loop body
        // ends.
        test::TestSource source(s.hub.hub(), s.image, 64);
        (void)stage.setSource(&source);
        TimageMap outMap = s.image.map;
        TlineBuffer line(&outMap);
        (void)line.resize(1);
        const long before = rssAnonBytes();
        const auto start = Clock::now();
        bool ok = stage.init() == kErrNone;
        int64_t lines = 0;
        while (ok) {
            // Reset for each call because getImage writes back through it; 0 lines means the end
            // of the image.
            int32_t n = 64;
            ok = stage.getImage(&n, &line) == kErrNone;
            if (!ok || n == 0)
                break;
            if (++lines % 256 == 1)
                grown = std::max(grown, rssAnonBytes() - before);
        }
        // term() stands first so that it runs even after a failed init or pull. Since lines counts
        // calls, the height check passes only if each call delivered one line.
        ok = stage.term() == kErrNone && ok && lines == s.image.map.height();
        seconds = since(start);
        (void)stage.setSource(nullptr);
        if (!ok)
            state.SkipWithError("the stage failed");
    }
    state.counters["Mpx_per_s"] = static_cast<double>(pixels) / seconds / 1e6;
    state.counters["rss_anon_per_px"] = static_cast<double>(grown) / static_cast<double>(pixels);
}
// With one iteration, the time and line count behind the counters belong to the single run.
BENCHMARK(Stage)->Arg(5)->Arg(15)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

/// The decorrelation written plainly over the whole image: density planes of doubles, log10 and pow per
/// pixel, the 3 x 3 maximum of the densities.
void plainDecorrelation(const uint16_t* rgb, int32_t w, int32_t h, uint16_t* ir)
{
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    uint16_t maxV = 0, maxI = 0;
    for (size_t i = 0; i < n; ++i) {
        maxV = std::max(maxV, rgb[i * 3]);
        maxI = std::max(maxI, ir[i]);
    }
    std::vector<double> X(n), Y(n);
    for (size_t i = 0; i < n; ++i) {
        // Density is 0 at the plane's maximum and 1 at a tenth of it. Raising samples to at least
        // 1 keeps the logarithm finite. With a maximum of 52047, an infrared dip to 12000 has a
        // density of about 0.64.
        X[i] = -std::log10(std::max<int32_t>(rgb[i * 3], 1) / static_cast<double>(maxV));
        Y[i] = -std::log10(std::max<int32_t>(ir[i], 1) / static_cast<double>(maxI));
    }
    const int32_t b = ir::fitBorder(w, h);
    // The fit starts as the line y = 0 with s = 1. That gate of 5 exceeds the largest 16-bit
    // density (about 4.82), so the first pixels all enter the sums.
    double a = 0, c = 0, s = 1, sx = 0, sxx = 0, sxy = 0, sy = 0, used = 0;
    for (int32_t y = b; y < h - b; ++y)
        for (int32_t x = b; x < w - b; ++x) {
            const size_t i = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
            if (std::abs(Y[i] - (a * X[i] + c)) >= 5 * s)
                continue;
            sx += X[i];
            sxx += X[i] * X[i];
            sxy += X[i] * Y[i];
            sy += Y[i];
            used += 1;
            // Least squares from running sums, refitted at each accepted pixel once more than 1000
            // are in. The current line decides which pixels enter next, so the result depends on
            // the scan order.
            if (used > 1000) {
                a = (sxy - sx * sy / used) / (sxx - sx * sx / used);
                c = (sy - a * sx) / used;
                s = std::abs((sy - a * sx - c) / used);
            }
        }
    // The level of a pixel lying exactly on the fitted line: density 0.05, or about 0.891 of the
    // maximum.
    const double bg = maxI / std::pow(10.0, 0.05);
    double q = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // Starting at 0 is enough, because no density is negative when the divisor is the
            // plane's maximum. The loops clip the neighbourhood at the image edges.
            double xm = 0;
            for (int32_t yy = std::max(y - 1, 0); yy <= std::min(y + 1, h - 1); ++yy)
                for (int32_t xx = std::max(x - 1, 0); xx <= std::min(x + 1, w - 1); ++xx)
                    xm = std::max(xm, X[static_cast<size_t>(yy) * static_cast<size_t>(w) + static_cast<size_t>(xx)]);
            const size_t i = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
            // The 0.05 offset keeps pixels up to that much brighter than the line from being
            // clipped. An excess of 0.5 gives d = 0.55 and about 0.28 of the maximum.
            const double d = std::max(Y[i] - (a * xm + c) + 0.05, 0.0);
            const double v = std::min(maxI * std::pow(10.0, -d), 65535.0);
            // Overwriting in place is possible because the neighbourhood is read from the density
            // planes, not from ir.
            ir[i] = static_cast<uint16_t>(v + 0.5);
            q += (v - bg) * (v - bg);
        }
    // Nothing else uses q, so this keeps the compiler from dropping its computation.
    benchmark::DoNotOptimize(q);
}

void Decorrelation(benchmark::State& state)
{
    Scene& s = scene();
    const int32_t w = s.image.map.width(), h = s.image.map.height();
    const auto* rgb = reinterpret_cast<const uint16_t*>(s.image.bytes.data());
    double ours = 0;
    for (auto _ : state) {
        // A fresh copy, because the plane is modified in place and the shared scene must stay
        // unchanged. It is made before the clock starts.
        std::vector<uint16_t> plane = s.ir;
        ir::Decorrelation d;
        const auto start = Clock::now();
        (void)ir::decorrelate(rgb, w, h, 3, static_cast<ptrdiff_t>(w) * 3, plane.data(), {}, d);
        ours = since(start);
    }
    // Both versions start from the same untouched infrared data. The plain one runs after the
    // loop, so its time enters only the ratio: 0.6 s against 0.2 s gives 3.
    std::vector<uint16_t> plane = s.ir;
    const auto start = Clock::now();
    plainDecorrelation(rgb, w, h, plane.data());
    const double plain = since(start);
    state.counters["Mpx_per_s"] = static_cast<double>(w) * h / ours / 1e6;
    state.counters["ratio_to_plain"] = plain / ours;
}
BENCHMARK(Decorrelation)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace
