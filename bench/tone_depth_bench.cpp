// The per-sample stages of the preview chain against a plain loop doing the same work over the same
// bytes in the same run: the standard gamma (one lookup a sample, two with the black offset), the 8-bit
// output (the high byte of each sample) and the tone decompression of gamma-encoded 8-bit data (one lookup
// at byte x 256). "ratio_to_loop" is the loop's time over the stage's: 1.0 is a stage as fast as the
// bare loop, and the stages aim at 0.7 or more.

#include "core/base/CollaboratorHub.h"
#include "core/base/FixedPoint.h"
#include "core/base/MessageIds.h"
#include "pipeline/frame/PixelFormat.h"
#include "pipeline/frame/Tdest.h"
#include "stages/colour/depth/Tconv8.h"
#include "stages/colour/depth/TunCompress.h"
#include "stages/colour/tables/Ttonemap.h"
#include "stages/colour/tone/TapplyStandardGamma.h"
#include "support/TestHub.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using namespace vortal;

constexpr int32_t kWidth = 4096;
constexpr int32_t kStripLines = 64;
constexpr int kLoopRepeats = 100;

TimageMap stripMap(uint32_t format, uint32_t family)
{
    TimageMap map;
    map.setFamily(family);
    map.setFormat(format);
    map.setWidth(kWidth);
    map.setHeight(1 << 30); // never runs out
    return map;
}

std::vector<uint8_t> noise(size_t bytes)
{
    std::vector<uint8_t> data(bytes);
    for (size_t i = 0; i < bytes; ++i)
        data[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
    return data;
}

/// Seconds a loop takes, on average over the repeats.
template <typename Loop>
double secondsOf(Loop loop)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kLoopRepeats; ++i) {
        loop();
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kLoopRepeats;
}

/// Times `pull` as the benchmark's iterations and reports it against the loop.
template <typename Pull, typename Loop>
void compare(benchmark::State& state, Pull pull, Loop loop, double samples)
{
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!pull()) {
            state.SkipWithError("the stage failed");
            return;
        }
        benchmark::ClobberMemory();
    }
    const double stage = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                         static_cast<double>(state.iterations());
    const double plain = secondsOf(loop);
    state.counters["Msample/s"] = samples / stage / 1e6;
    state.counters["loop_Msample/s"] = samples / plain / 1e6;
    state.counters["ratio_to_loop"] = plain / stage;
}

/// The gamma stage on a strip given to it, without an upstream stage.
class StripGamma : public TapplyStandardGamma
{
public:
    StripGamma(CollaboratorHub* hub, const TimageMap& map) : TapplyStandardGamma(hub, 1), m_map(map) {}

protected:
    Status postInit() override
    {
        m_inMap = m_map;
        m_outMap = m_map;
        return TapplyStandardGamma::postInit();
    }

private:
    TimageMap m_map;
};

void gamma(benchmark::State& state, int32_t darkLevel)
{
    test::TestHub hub;
    hub.publish(kIMdefGamma, doubleToFixed(2.2));
    hub.publish(kIMdarkLevel, darkLevel);
    const TimageMap map = stripMap(kFmtRgb48, kFamilyWork16);
    StripGamma stage(hub.hub(), map);
    if (stage.init() != kErrNone) {
        state.SkipWithError("init failed");
        return;
    }
    std::vector<uint8_t> data = noise(static_cast<size_t>(map.bytesPerLine()) * kStripLines);
    TlineBuffer strip(&map, kStripLines, data.data());
    const uint16_t* curve = stage.curve()->entries().data();
    const uint16_t* black = stage.blackTable()->entries().data();
    auto* samples = reinterpret_cast<uint16_t*>(data.data());
    const size_t count = data.size() / 2;
    compare(
        state,
        [&] {
            int32_t lines = kStripLines;
            return stage.getImage(&lines, &strip) == kErrNone;
        },
        [&] {
            if (darkLevel > 0)
                for (size_t i = 0; i < count; ++i)
                    samples[i] = black[samples[i]];
            for (size_t i = 0; i < count; ++i)
                samples[i] = curve[samples[i]];
        },
        static_cast<double>(count));
}

void BM_StandardGamma(benchmark::State& state)
{
    gamma(state, 0);
}
BENCHMARK(BM_StandardGamma);

void BM_StandardGammaWithBlackOffset(benchmark::State& state)
{
    gamma(state, 256);
}
BENCHMARK(BM_StandardGammaWithBlackOffset);

/// A source that fills each buffer it is given once and then leaves it as it is, so that a pull costs the
/// stage's own work only.
class FillOnceSource : public TransformSW
{
public:
    FillOnceSource(CollaboratorHub* hub, const TimageMap& map) : TransformSW(hub), m_map(map) {}

protected:
    Status produceLines(int32_t* lines, TlineBuffer* buffer) override
    {
        *lines = std::min(*lines, buffer->lines());
        if (buffer->data() != m_filled) {
            const std::vector<uint8_t> bytes = noise(static_cast<size_t>(buffer->bytesPerLine()) * *lines);
            std::memcpy(buffer->data(), bytes.data(), bytes.size());
            m_filled = buffer->data();
        }
        return kErrNone;
    }
    Status postInit() override
    {
        m_outMap = m_map;
        return kErrNone;
    }

private:
    TimageMap m_map;
    const uint8_t* m_filled = nullptr;
};

class PackedDest : public Tdest
{
public:
    explicit PackedDest(CollaboratorHub* hub) : Tdest(hub) { setFormatFamily(kFamilyPacked8); }
};

void BM_Conv8Rgb48ToPacked(benchmark::State& state)
{
    test::TestHub hub;
    const TimageMap map = stripMap(kFmtRgb48, kFamilyWork16);
    FillOnceSource source(hub.hub(), map);
    Tconv8 stage(hub.hub());
    PackedDest dest(hub.hub());
    (void)stage.setSource(&source);
    (void)dest.setSource(&stage);
    if (dest.init() != kErrNone) {
        state.SkipWithError("init failed");
        return;
    }
    TimageMap outMap = stage.getOutputMap();
    TlineBuffer out(&outMap);
    if (!out.resize(kStripLines))
        return;
    const std::vector<uint8_t> in = noise(static_cast<size_t>(map.bytesPerLine()) * kStripLines);
    std::vector<uint8_t> plainOut(in.size() / 2);
    compare(
        state,
        [&] {
            int32_t lines = kStripLines;
            return stage.getImage(&lines, &out) == kErrNone;
        },
        [&] {
            for (size_t i = 0; i < plainOut.size(); ++i)
                plainOut[i] = in[2 * i + 1];
        },
        static_cast<double>(plainOut.size()));
    (void)dest.setSource(nullptr);
    (void)stage.setSource(nullptr);
}
BENCHMARK(BM_Conv8Rgb48ToPacked);

void BM_UnCompressRgb24Gamma(benchmark::State& state)
{
    test::TestHub hub;
    TimageMap map = stripMap(kFmtRgb24Gamma, kFamilyNative);
    FillOnceSource source(hub.hub(), map);
    TunCompress stage(hub.hub(), 1);
    (void)stage.setSource(&source);
    if (stage.init() != kErrNone) {
        state.SkipWithError("init failed");
        return;
    }
    TimageMap outMap = stage.getOutputMap();
    TlineBuffer out(&outMap);
    if (!out.resize(kStripLines))
        return;
    const std::vector<uint8_t> in = noise(static_cast<size_t>(map.bytesPerLine()) * kStripLines);
    std::vector<uint16_t> plainOut(in.size());
    const uint16_t* table = stage.linearTable()->entries().data();
    compare(
        state,
        [&] {
            int32_t lines = kStripLines;
            return stage.getImage(&lines, &out) == kErrNone;
        },
        [&] {
            for (size_t i = 0; i < in.size(); ++i)
                plainOut[i] = table[in[i] << 8];
        },
        static_cast<double>(in.size()));
    (void)stage.setSource(nullptr);
}
BENCHMARK(BM_UnCompressRgb24Gamma);

} // namespace
