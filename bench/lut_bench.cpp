// The lookup-table stage over 16-bit RGB strips: one common curve and three channel curves, as a chain
// pulls strips through it. Each case also times a plain copy of the same strip bytes in the same run and
// reports the stage's time over the copy's ("ratio_to_copy": 1.0 would be a lookup as cheap as moving
// the bytes once).

#include "core/base/CollaboratorHub.h"
#include "pipeline/frame/PixelFormat.h"
#include "pipeline/frame/TlineBuffer.h"
#include "stages/colour/tables/Ttonemap.h"
#include "stages/colour/tone/Tlut.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace vortal;

constexpr int32_t kWidth = 4096;    // pixels a line
constexpr int32_t kStripLines = 64; // lines a strip
/// Copies timed for the reference pass.
constexpr int kCopyRepeats = 200;

/// A stage with gamma curves, set up for strips of a 16-bit RGB map without an upstream stage (each
/// `getImage` maps the strip it is given).
class BenchLut : public Tlut
{
public:
    BenchLut(CollaboratorHub* hub, int16_t mode, const TimageMap& map) : Tlut(hub), m_map(map)
    {
        m_lutMode = mode;
        const double gammas[] = {2.2, 1.8, 2.4, 1.0 / 2.2};
        std::unique_ptr<Ttonemap>* curves[] = {&m_redMap, &m_greenMap, &m_blueMap, &m_commonMap};
        for (size_t i = 0; i < 4; ++i) {
            *curves[i] = std::make_unique<Ttonemap>(kFullCurveSize, Ttonemap::kPlain);
            (*curves[i])->makeGamma(gammas[i]);
        }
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

TimageMap rgb48Map()
{
    TimageMap map;
    map.setFamily(kFamilyWork16);
    map.setFormat(kFmtRgb48);
    map.setWidth(kWidth);
    map.setHeight(kStripLines);
    return map;
}

double secondsOfCopies(const std::vector<uint8_t>& from, std::vector<uint8_t>& to)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCopyRepeats; ++i) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kCopyRepeats;
}

void runStage(benchmark::State& state, int16_t mode)
{
    CollaboratorHub hub;
    const TimageMap map = rgb48Map();
    BenchLut lut(&hub, mode, map);
    if (lut.init() != kErrNone) {
        state.SkipWithError("init failed");
        return;
    }
    const size_t bytes = static_cast<size_t>(map.bytesPerLine()) * kStripLines;
    std::vector<uint8_t> data(bytes);
    for (size_t i = 0; i < bytes; ++i)
        data[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
    std::vector<uint8_t> copy(bytes);
    TlineBuffer strip(&map, kStripLines, data.data());

    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        int32_t lines = kStripLines;
        if (lut.getImage(&lines, &strip) != kErrNone) {
            state.SkipWithError("getImage failed");
            return;
        }
        benchmark::ClobberMemory();
    }
    const double stageSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
        static_cast<double>(state.iterations());
    const double copySeconds = secondsOfCopies(data, copy);

    const double pixels = static_cast<double>(kWidth) * kStripLines;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    state.counters["Mpixel/s"] = benchmark::Counter(pixels * static_cast<double>(state.iterations()) / 1e6,
                                                    benchmark::Counter::kIsRate);
    state.counters["copy_Mpixel/s"] = pixels / copySeconds / 1e6;
    state.counters["ratio_to_copy"] = stageSeconds / copySeconds;
}

void BM_TlutOneCurveRgb48(benchmark::State& state)
{
    runStage(state, Tlut::kModeCommon);
}
BENCHMARK(BM_TlutOneCurveRgb48);

void BM_TlutThreeCurvesRgb48(benchmark::State& state)
{
    runStage(state, Tlut::kModeChannels);
}
BENCHMARK(BM_TlutThreeCurvesRgb48);

} // namespace
