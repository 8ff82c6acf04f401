// The photo tone stage frame over a 6000 x 4000 16-bit RGB image fed in strips of 64 lines.
//
// BM_AnalysisPass: one analysis pass (configure, init, every strip, term with the analysis) in which the
// frame offers the central rectangle to an analyser with the base's sample step (four histogram adds and
// the chromaticity map's addPixel). The same run times a plain loop doing the same shifts, lookups and
// increments over the same pixels; "ratio_to_plain" is the plain loop's time over the frame's (at least
// 0.8 wanted).
//
// BM_RenderPass: one render pass of the same image through the analyser's three maps, beside the
// lookup-table stage's three-curve application over the same strips; "ratio_to_lut" is the lookup-table
// stage's time over the photo stage's (at least 0.95 wanted).
//
// Both count the heap allocations made after `postInit` ("allocations", which should be 0) at two image
// heights: the stage's memory does not grow with the image.

#include "analysis/exposure/TautoAnalysis.h"
#include "core/base/CollaboratorHub.h"
#include "pipeline/frame/ChainPurpose.h"
#include "pipeline/frame/PixelFormat.h"
#include "pipeline/frame/TlineBuffer.h"
#include "stages/colour/photo/Tphoto.h"
#include "stages/colour/tables/TdensityTables.h"
#include "stages/colour/tables/Ttonemap.h"
#include "stages/colour/tone/Tlut.h"

#include <array>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "AllocationCounter.h"

namespace {

using namespace vortal;

constexpr int32_t kWidth = 6000;
constexpr int32_t kHeight = 4000;
constexpr int32_t kStripLines = 64;

/// An analyser with the base's statistics and three fixed gamma maps; its decision does nothing.
class BenchAnalyser : public TautoAnalysis
{
public:
    BenchAnalyser() : TautoAnalysis(nullptr)
    {
        const double gammas[] = {2.2, 1.8, 2.4};
        for (size_t c = 0; c < 3; ++c)
            m_maps[c].makeGamma(gammas[c]);
    }
    Status reset() override { return resetStatistics(); }
    void buildToneMaps(int32_t) override { m_dirty = false; }
    Ttonemap* toneMap(size_t channel) override { return &m_maps[channel]; }

protected:
    void decide() override {}

private:
    std::array<Ttonemap, 3> m_maps{Ttonemap(65536, Ttonemap::kPlain), Ttonemap(65536, Ttonemap::kPlain),
                                   Ttonemap(65536, Ttonemap::kPlain)};
};

/// A print-like photo stage without an upstream stage: each `getImage` works on the strip it is given.
class BenchPhoto : public Tphoto
{
public:
    BenchPhoto(CollaboratorHub* hub, const TimageMap& map)
        : Tphoto(hub, ImageId(1), photoPolicy(1)), m_map(map)
    {}
    TautoAnalysis& analyser() override { return m_analyser; }
    int64_t allocationsAtPostInit = 0;

protected:
    Status postInit() override
    {
        m_inMap = m_map;
        m_outMap = m_map;
        const Status status = Tphoto::postInit();
        allocationsAtPostInit = g_allocations.load();
        return status;
    }

private:
    BenchAnalyser m_analyser;
    TimageMap m_map;
};

/// The lookup-table stage with the same three curves, for the render comparison.
class BenchLut : public Tlut
{
public:
    BenchLut(CollaboratorHub* hub, const TimageMap& map, BenchAnalyser& curves) : Tlut(hub), m_map(map)
    {
        m_lutMode = kModeChannels;
        borrowChannelCurves(curves.toneMap(0), curves.toneMap(1), curves.toneMap(2));
    }

protected:
    Status postInit() override
    {
        m_inMap = m_map;
        m_outMap = m_map;
        return Tlut::postInit();
    }

private:
    TimageMap m_map;
};

TimageMap imageMap(int32_t height)
{
    TimageMap map;
    map.setFamily(kFamilyWork16);
    map.setFormat(kFmtRgb48);
    map.setWidth(kWidth);
    map.setHeight(height);
    return map;
}

std::vector<uint16_t> stripData()
{
    std::vector<uint16_t> data(static_cast<size_t>(kWidth) * 3 * kStripLines);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint16_t>(i * 2654435761u >> 7);
    return data;
}

/// One job on a stage: init, all strips of the image, term. Seconds, or a negative value on failure.
double runJob(Transform& stage, TlineBuffer& strip, int32_t height)
{
    const auto start = std::chrono::steady_clock::now();
    if (stage.init() != kErrNone)
        return -1.0;
    for (int32_t y = 0; y < height; y += kStripLines) {
        int32_t lines = std::min(kStripLines, height - y);
        if (stage.getImage(&lines, &strip) != kErrNone)
            return -1.0;
        benchmark::ClobberMemory();
    }
    if (stage.term() != kErrNone)
        return -1.0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// The sample step done by hand over the rows and columns that the stage samples (its central rectangle:
/// an eighth of each side left out): the same shifts, lookups and increments into plain arrays.
double plainSamplingSeconds(const std::vector<uint16_t>& data, int32_t height)
{
    static std::array<std::array<int64_t, 4096>, 4> histograms;
    static std::array<int64_t, 16384> cells;
    TdensityTables density;
    (void)density.build();
    const auto start = std::chrono::steady_clock::now();
    for (auto& h : histograms)
        h.fill(0);
    cells.fill(0);
    const int32_t dx = static_cast<int32_t>(kWidth * 0.125 + 0.5);
    const int32_t dy = static_cast<int32_t>(height * 0.125 + 0.5);
    for (int32_t y = dy; y <= std::min(height - dy, height - 1); ++y) {
        const uint16_t* line = data.data() + static_cast<size_t>(y % kStripLines) * kWidth * 3;
        for (int32_t x = dx; x <= std::min(kWidth - dx, kWidth - 1); ++x) {
            const uint16_t r = line[x * 3], g = line[x * 3 + 1], b = line[x * 3 + 2];
            ++histograms[0][r >> 4];
            ++histograms[1][g >> 4];
            ++histograms[2][b >> 4];
            ++histograms[3][((int32_t{r} + g + b) / 3) >> 4];
            if (r <= 327 || g <= 327 || b <= 327)
                continue;
            const int32_t dg = density.linearToDensity(g);
            const int32_t cx = ((density.linearToDensity(r) - dg) >> 10) + 64;
            const int32_t cy = ((density.linearToDensity(b) - dg) >> 10) + 64;
            cells[static_cast<size_t>(cx * 128 + cy)] += ((int32_t{r} + g + b) >> 13) + 2;
        }
    }
    benchmark::DoNotOptimize(histograms.data());
    benchmark::DoNotOptimize(cells.data());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_AnalysisPass(benchmark::State& state)
{
    const auto height = static_cast<int32_t>(state.range(0));
    CollaboratorHub hub;
    const TimageMap map = imageMap(height);
    BenchPhoto photo(&hub, map);
    std::vector<uint16_t> data = stripData();
    TimageMap stripMap = imageMap(kStripLines);
    TlineBuffer strip(&stripMap, kStripLines, reinterpret_cast<uint8_t*>(data.data()));
    double stageSeconds = 0.0, plainSeconds = 0.0;
    int64_t allocations = 0;
    for (auto _ : state) {
        (void)photo.configure(kPurposeAnalysis);
        photo.setDoAutoExpose(true);
        const double seconds = runJob(photo, strip, height);
        if (seconds < 0.0) {
            state.SkipWithError("pass failed");
            return;
        }
        allocations += g_allocations.load() - photo.allocationsAtPostInit;
        stageSeconds += seconds;
        plainSeconds += plainSamplingSeconds(data, height);
    }
    const double pixels = static_cast<double>(kWidth) * height * static_cast<double>(state.iterations());
    state.counters["Mpixel/s"] = pixels / stageSeconds / 1e6;
    state.counters["plain_Mpixel/s"] = pixels / plainSeconds / 1e6;
    state.counters["ratio_to_plain"] = plainSeconds / stageSeconds;
    state.counters["allocations"] = static_cast<double>(allocations);
}
BENCHMARK(BM_AnalysisPass)->Arg(1000)->Arg(kHeight)->Unit(benchmark::kMillisecond);

void BM_RenderPass(benchmark::State& state)
{
    const auto height = static_cast<int32_t>(state.range(0));
    CollaboratorHub hub;
    const TimageMap map = imageMap(height);
    BenchPhoto photo(&hub, map);
    BenchLut lut(&hub, map, static_cast<BenchAnalyser&>(photo.analyser()));
    std::vector<uint16_t> data = stripData();
    TimageMap stripMap = imageMap(kStripLines);
    TlineBuffer strip(&stripMap, kStripLines, reinterpret_cast<uint8_t*>(data.data()));
    double stageSeconds = 0.0, lutSeconds = 0.0;
    int64_t allocations = 0;
    for (auto _ : state) {
        (void)photo.configure(kPurposeRender);
        const double seconds = runJob(photo, strip, height);
        allocations += g_allocations.load() - photo.allocationsAtPostInit;
        const double lutJob = runJob(lut, strip, height);
        if (seconds < 0.0 || lutJob < 0.0) {
            state.SkipWithError("pass failed");
            return;
        }
        stageSeconds += seconds;
        lutSeconds += lutJob;
    }
    const double pixels = static_cast<double>(kWidth) * height * static_cast<double>(state.iterations());
    state.counters["Mpixel/s"] = pixels / stageSeconds / 1e6;
    state.counters["lut_Mpixel/s"] = pixels / lutSeconds / 1e6;
    state.counters["ratio_to_lut"] = lutSeconds / stageSeconds;
    state.counters["allocations"] = static_cast<double>(allocations);
}
BENCHMARK(BM_RenderPass)->Arg(1000)->Arg(kHeight)->Unit(benchmark::kMillisecond);

} // namespace
