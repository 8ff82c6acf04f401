// The negative-film stages over 4000 x 64 16-bit RGB strips, each beside a plain loop that does the same
// lookups and arithmetic over the same strip in the same run ("ratio_plain_to_stage": the plain loop's
// time over the stage's, 1.0 meaning the stage costs no more than the bare work); the analysis pass of the
// negative photo stage (rectangle and film border) in Mpixel/s; one analysis of a filled analyser in ms;
// and the peak resident memory of the render chain at 6000 and 24000 lines (a streaming chain keeps it
// flat).

#include "analysis/exposure/TautoColorNegative.h"
#include "core/base/CollaboratorHub.h"
#include "core/base/FixedPoint.h"
#include "core/base/MessageIds.h"
#include "pipeline/frame/ChainPurpose.h"
#include "pipeline/frame/PixelFormat.h"
#include "pipeline/frame/TlineBuffer.h"
#include "stages/colour/film/TinterImage.h"
#include "stages/colour/film/TpaperInterImage.h"
#include "stages/colour/photo/TphotNeg.h"
#include "stages/colour/tables/TdensityTables.h"
#include "stages/colour/tables/Ttonemap.h"
#include "stages/colour/tone/TnegScanLinearize.h"
#include "support/TestHub.h"
#include "support/TestSource.h"

#include <algorithm>
#include <array>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <malloc.h>
#include <string>
#include <vector>

namespace {

using namespace vortal;

constexpr int32_t kWidth = 4000;
constexpr int32_t kStripLines = 64;
constexpr int kPlainRepeats = 20;

TimageMap rgb48Map(int32_t height)
{
    TimageMap map;
    map.setFamily(kFamilyWork16);
    map.setFormat(kFmtRgb48);
    map.setWidth(kWidth);
    map.setHeight(height);
    map.setXResolution(300);
    map.setYResolution(300);
    map.setLevel(2);
    return map;
}

// The samples follow t, which takes 1000 values from 0 to 0.999. As 7919 shares no factor with
// 1000, any 1000 neighbouring pixels meet each value once, in scattered order. Pixel 0 has t = 0
// and gives 30000, 16000, 9000; pixel 1 has t = 0.919 and gives about 7025, 3134, 1648. The lowest
// results stay above 1000, so the casts to 16 bits never wrap.
std::vector<uint16_t> negativeStrip()
{
    std::vector<uint16_t> s(static_cast<size_t>(kWidth) * kStripLines * 3);
    for (size_t i = 0; i < s.size(); i += 3) {
        const double t = static_cast<double>((i / 3 * 7919) % 1000) / 1000.0;
        s[i] = static_cast<uint16_t>(30000 - 25000 * t);
        s[i + 1] = static_cast<uint16_t>(16000 - 14000 * t);
        s[i + 2] = static_cast<uint16_t>(9000 - 8000 * t);
    }
    return s;
}

/// A stage run on strips it is handed (no upstream): the map is set before its own set-up.
template <typename Stage>
class Bench : public Stage
{
public:
    // The map is copied into the object, so a temporary map may be passed; the remaining arguments
    // go on to the stage's own constructor.
    template <typename... Args>
    explicit Bench(const TimageMap& map, Args&&... args) : Stage(std::forward<Args>(args)...), m_map(map)
    {}

protected:
    Status postInit() override
    {
        // These must be set before Stage::postInit, whose set-up then finds the strip's map. Both
        // sides get the same map because the strip is read and written in place. The base class
        // depends on a template parameter, so its members are only found through this->.
        this->m_inMap = m_map;
        this->m_outMap = m_map;
        return Stage::postInit();
    }

private:
    TimageMap m_map;
};

/// Pulls the chain to its end in strips, keeping nothing; the lines delivered, or -1 on a failure.
int64_t drain(Transform& last, const TimageMap& map)
{
    if (last.init() != kErrNone)
        return -1;
    TimageMap strips = map;
    // The buffer holds one strip whatever the image's height, so draining a taller image takes no
    // more memory here.
    strips.setHeight(kStripLines);
    TlineBuffer buffer(&strips);
    if (!buffer.resize(kStripLines))
        return -1;
    int64_t total = 0;
    for (;;) {
        // The count goes in as the lines wanted and comes back as the lines delivered, so it is
        // set anew each round. An image of 6000 lines is 93 full strips and one of 48, and a count
        // of 0 then ends the loop.
        int32_t lines = kStripLines;
        if (last.getImage(&lines, &buffer) != kErrNone)
            return -1;
        if (lines <= 0)
            break;
        total += lines;
    }
    // A failing term also makes the run count as failed. Callers compare the total with the
    // image's height, so a run that ends early is caught as well.
    return last.term() == kErrNone ? total : -1;
}

double seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// Times the stage on the strip (kept fresh from `pristine` between rounds), then `plain` on the same
/// strip, and reports both.
template <typename PlainFn>
void timeBeside(benchmark::State& state, Transform& stage, PlainFn plain)
{
    // The stage and the plain loop both overwrite the strip, so without a fresh copy each round
    // would map the results of the round before.
    const std::vector<uint16_t> pristine = negativeStrip();
    std::vector<uint16_t> data = pristine;
    const TimageMap map = rgb48Map(kStripLines);
    // The rounds below refresh only the vector, which relies on the strip working directly on this
    // memory; the vector must therefore not be resized while the strip is in use.
    TlineBuffer strip(&map, kStripLines, reinterpret_cast<uint8_t*>(data.data()));
    if (stage.init() != kErrNone) {
        state.SkipWithError("init failed");
        return;
    }
    double stageSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(pristine.begin(), pristine.end(), data.begin());
        state.ResumeTiming();
        // A clock of its own is kept because the ratio needs the stage's seconds as a plain
        // number. It starts after the copy, so refreshing the strip counts in neither time.
        const auto start = std::chrono::steady_clock::now();
        int32_t lines = kStripLines;
        if (stage.getImage(&lines, &strip) != kErrNone) {
            state.SkipWithError("getImage failed");
            return;
        }
        // The compiler has to treat the strip's memory as read here, so it can't drop the writes
        // or move them past the clock reading.
        benchmark::ClobberMemory();
        stageSeconds += seconds(start);
    }
    stageSeconds /= static_cast<double>(state.iterations());
    double plainSeconds = 0;
    for (int i = 0; i < kPlainRepeats; ++i) {
        std::copy(pristine.begin(), pristine.end(), data.begin());
        const auto start = std::chrono::steady_clock::now();
        // This runs after the stage's init and timed rounds, so a plain loop may use curves that
        // belong to the stage.
        plain(data.data(), static_cast<size_t>(kWidth) * kStripLines);
        benchmark::ClobberMemory();
        plainSeconds += seconds(start);
    }
    plainSeconds /= kPlainRepeats;
    const double pixels = static_cast<double>(kWidth) * kStripLines;
    state.counters["Mpixel/s"] = pixels / stageSeconds / 1e6;
    state.counters["plain_Mpixel/s"] = pixels / plainSeconds / 1e6;
    // With 0.5 ms for the plain loop and 1 ms for the stage this gives 0.5; a higher number means
    // a faster stage.
    state.counters["ratio_plain_to_stage"] = plainSeconds / stageSeconds;
}

// Maps each channel through its own table, in place. A sample is used as the index unchecked, so
// each table must reach the highest sample in the strip.
void threeLookups(uint16_t* p, size_t pixels, const Ttonemap& r, const Ttonemap& g, const Ttonemap& b)
{
    const uint16_t* tr = r.entries().data();
    const uint16_t* tg = g.entries().data();
    const uint16_t* tb = b.entries().data();
    for (size_t i = 0; i < pixels; ++i, p += 3) {
        p[0] = tr[p[0]];
        p[1] = tg[p[1]];
        p[2] = tb[p[2]];
    }
}

void publishCalibration(test::TestHub& hub)
{
    for (int32_t c = 0; c < 3; ++c) {
        // Adding c to the red identifier relies on the red, green and blue identifiers being
        // consecutive. The levels are 0, 300 and 600, while gain and gamma are the same for all
        // three channels.
        hub.publish(kIMnegLinLevelRed + c, doubleToFixed(300.0 * c));
        hub.publish(kIMnegLinGainRed + c, doubleToFixed(1.1));
        hub.publish(kIMnegLinGammaRed + c, doubleToFixed(1.4));
    }
}

void BM_TnegScanLinearize(benchmark::State& state)
{
    test::TestHub hub;
    publishCalibration(hub);
    Bench<TnegScanLinearize> stage(rgb48Map(kStripLines), hub.hub(), ImageId{1});
    timeBeside(state, stage, [&](uint16_t* p, size_t n) {
        threeLookups(p, n, *stage.redMap(), *stage.greenMap(), *stage.blueMap());
    });
}
BENCHMARK(BM_TnegScanLinearize);

void BM_TphotNegRender(benchmark::State& state)
{
    test::TestHub hub;
    hub.publish(kIMmidtoneGamma, 10);
    Bench<TphotNeg> stage(rgb48Map(kStripLines), hub.hub(), ImageId{1});
    // The purpose is set before timeBeside calls init on the stage.
    if (stage.configure(kPurposeRender) != kErrNone) {
        state.SkipWithError("configure failed");
        return;
    }
    timeBeside(state, stage, [&](uint16_t* p, size_t n) {
        TautoColorNegative& a = stage.negativeAnalyser();
        threeLookups(p, n, a.getRedMap(), a.getGreenMap(), a.getBlueMap());
    });
}
BENCHMARK(BM_TphotNegRender);

void BM_TpaperInterImage(benchmark::State& state)
{
    test::TestHub hub;
    // The coefficients repeat -0.1, -0.05, 0, 0.05, 0.1, so corrections of both signs occur. Both
    // arrays are published by address and have to outlive the stage's last strip.
    std::array<double, 18> k{};
    for (size_t i = 0; i < k.size(); ++i)
        k[i] = 0.05 * static_cast<double>(i % 5) - 0.1;
    // Each row adds up to 1, so a grey pixel stays grey.
    std::array<double, 9> m = {1.1, -0.05, -0.05, -0.05, 1.1, -0.05, -0.05, -0.05, 1.1};
    hub.publishPointer(kIMinterImageCoefficients, k.data());
    hub.publishPointer(kIMinterImageMatrix, m.data());
    Bench<TpaperInterImage> stage(rgb48Map(kStripLines), hub.hub());
    // The plain loop: the same lookups and integer arithmetic written out once.
    TdensityTables tables;
    tables.build();
    // Coefficients in units of 1/8192, cut towards zero: 0.05 becomes 409 and -0.1 becomes -819. A
    // product is brought back by a shift of 13.
    std::array<int64_t, 18> kk{};
    std::array<int64_t, 9> mm{};
    for (size_t i = 0; i < 18; ++i)
        kk[i] = static_cast<int64_t>(std::trunc(k[i] * 8192.0));
    for (size_t i = 0; i < 9; ++i)
        mm[i] = static_cast<int64_t>(std::trunc(m[i] * 8192.0));
    // The correction of channel s by channel o, with a used when s is larger and b otherwise;
    // equal values give 0. For s = 3000, o = 1000, a = -819 the result is -200, as the shift
    // rounds down. For s = 1000, o = 3000, b = -409 the shifted product is -100 and the result
    // +100.
    const auto t = [](int64_t s, int64_t o, int64_t a, int64_t b) {
        return s > o ? ((s - o) * a) >> 13 : -(((o - s) * b) >> 13);
    };
    timeBeside(state, stage, [&](uint16_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i, p += 3) {
            const int64_t dR = tables.linearToDensity(p[0]), dG = tables.linearToDensity(p[1]),
                          dB = tables.linearToDensity(p[2]);
            // The floor of 255 applies only to the differences; the sums below start from the
            // unfloored densities. Densities of 100 and 200 both count as 255 and so don't correct
            // each other.
            const int64_t r = std::max<int64_t>(dR, 255), g = std::max<int64_t>(dG, 255),
                          b = std::max<int64_t>(dB, 255);
            const int64_t x = dR + t(r, g, kk[0], kk[1]) + t(r, b, kk[2], kk[3]);
            const int64_t y = dG + t(g, r, kk[6], kk[7]) + t(g, b, kk[8], kk[9]);
            const int64_t z = dB + t(b, r, kk[12], kk[13]) + t(b, g, kk[14], kk[15]);
            // The corrected densities can leave the 16-bit range on either side, so they are
            // clamped before they index the table.
            const int64_t r1 = tables.densityToLinear(static_cast<int32_t>(std::clamp<int64_t>(x, 0, 65535)));
            const int64_t g1 = tables.densityToLinear(static_cast<int32_t>(std::clamp<int64_t>(y, 0, 65535)));
            const int64_t b1 = tables.densityToLinear(static_cast<int32_t>(std::clamp<int64_t>(z, 0, 65535)));
            // All three outputs come from r1, g1 and b1, so writing p[0] doesn't disturb the other
            // two. The clamp prevents wrapping: the first row adds up to 8193 after truncation, so
            // white at 65535 comes out as 65542 and is cut back.
            p[0] = static_cast<uint16_t>(
                std::clamp<int64_t>((r1 * mm[0] + g1 * mm[1] + b1 * mm[2]) >> 13, 0, 65535));
            p[1] = static_cast<uint16_t>(
                std::clamp<int64_t>((r1 * mm[3] + g1 * mm[4] + b1 * mm[5]) >> 13, 0, 65535));
            p[2] = static_cast<uint16_t>(
                std::clamp<int64_t>((r1 * mm[6] + g1 * mm[7] + b1 * mm[8]) >> 13, 0, 65535));
        }
    });
}
BENCHMARK(BM_TpaperInterImage);

/// The analysis pass of the negative photo stage: a 4000 x 1024 image through the chain, sampled
/// (rectangle and border) and analysed at its end.
void BM_TphotNegAnalysisPass(benchmark::State& state)
{
    constexpr int32_t kLines = 1024;
    const TimageMap map = rgb48Map(kLines);
    const std::vector<uint16_t> strip = negativeStrip();
    for (auto _ : state) {
        // Hub, source and stage are made anew each round, so no analysis result carries over;
        // their set-up is part of the measured time.
        test::TestHub hub;
        hub.publish(kIMdoAutoExpose, 1);
        hub.publish(kIMdoAutoColor, 1);
        test::TestSource source(hub.hub(), map, [&](int64_t y, std::span<uint8_t> line) {
            const auto* from = reinterpret_cast<const uint8_t*>(strip.data()) +
                               (y % kStripLines) * static_cast<int64_t>(kWidth) * 6;
            std::copy(from, from + line.size(), line.begin());
        });
        source.setStripHeight(kStripLines);
        TphotNeg stage(hub.hub(), ImageId{1});
        if (stage.setSource(&source) != kErrNone || stage.configure(kPurposeAnalysis) != kErrNone) {
            state.SkipWithError("set-up failed");
            return;
        }
        if (drain(stage, map) != kLines) {
            state.SkipWithError("analysis pass failed");
            return;
        }
    }
    // The total over all rounds, 4.096 Mpixel each, which the library divides by the measured
    // time.
    state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(kWidth) * kLines *
                                                        static_cast<double>(state.iterations()) / 1e6,
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TphotNegAnalysisPass)->Unit(benchmark::kMillisecond);

/// One tone-and-colour analysis of an analyser filled with a negative's samples.
void BM_TautoColorNegativeAnalyse(benchmark::State& state)
{
    TautoColorNegative analyser(nullptr, 0.0);
    const std::vector<uint16_t> strip = negativeStrip();
    // The samples are added once, before the timing, so each round analyses the same 256000
    // pixels.
    analyser.addSamples(strip.data(), static_cast<int64_t>(strip.size() / 3), 3);
    for (auto _ : state)
        analyser.analyse(TautoAnalysis::kModeToneAndColour);
}
BENCHMARK(BM_TautoColorNegativeAnalyse)->Unit(benchmark::kMillisecond);

// Returns free heap pages to the system, then sets the kernel's peak mark back to the present
// resident size. The mark otherwise only rises, and a case would report the peak of an earlier
// one.
void resetPeakRss()
{
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

double peakRssMiB()
{
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word)
        if (word == "VmHWM:") {
            // The figure after the label is in kB, so 51200 gives 50 MiB. If the label isn't
            // found, the function returns 0.
            double kib = 0;
            status >> kib;
            return kib / 1024.0;
        }
    return 0;
}

/// The render chain (linearisation, photo stage, crosstalk correction) over an image of the given lines.
void BM_RenderChainPeakRss(benchmark::State& state)
{
    const auto lines = static_cast<int32_t>(state.range(0));
    const TimageMap map = rgb48Map(lines);
    const std::vector<uint16_t> strip = negativeStrip();
    std::array<double, 18> k{};
    std::array<double, 9> m = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double peak = 0;
    for (auto _ : state) {
        resetPeakRss();
        test::TestHub hub;
        publishCalibration(hub);
        hub.publishPointer(kIMinterImageCoefficients, k.data());
        hub.publishPointer(kIMinterImageMatrix, m.data());
        test::TestSource source(hub.hub(), map, [&](int64_t y, std::span<uint8_t> line) {
            const auto* from = reinterpret_cast<const uint8_t*>(strip.data()) +
                               (y % kStripLines) * static_cast<int64_t>(kWidth) * 6;
            std::copy(from, from + line.size(), line.begin());
        });
        source.setStripHeight(kStripLines);
        TnegScanLinearize linearize(hub.hub(), ImageId{1});
        TphotNeg photo(hub.hub(), ImageId{1});
        TpaperInterImage paper(hub.hub());
        // Lines run from the source through linearisation and photo stage to the paper stage, and
        // drain pulls at that last one.
        if (linearize.setSource(&source) != kErrNone || photo.setSource(&linearize) != kErrNone ||
            paper.setSource(&photo) != kErrNone || photo.configure(kPurposeRender) != kErrNone) {
            state.SkipWithError("set-up failed");
            return;
        }
        if (drain(paper, map) != lines) {
            state.SkipWithError("render chain failed");
            return;
        }
        // The peak mark still includes the buffer that drain has already released.
        peak = peakRssMiB();
    }
    state.counters["peak_MiB"] = peak;
}
// Held whole, the images would take about 137 and 549 MiB, so a stage that kept all its lines
// would show clearly between the two cases.
BENCHMARK(BM_RenderChainPeakRss)->Arg(6000)->Arg(24000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
