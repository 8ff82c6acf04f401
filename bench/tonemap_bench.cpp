// Tone curve costs: building the curves a stage prepares once (gamma, re-mapped gamma, inverse,
// composition), and one 16-bit strip looked up through a curve's entries next to a plain copy of the
// same bytes.

#include "stages/colour/tables/Ttonemap.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using vortal::Ttonemap;

// With one entry for each 16-bit value, a `uint16_t` sample can index a curve directly, without a
// bounds check.
constexpr int32_t kCurveSize = 65536;
constexpr size_t kStripSamples = 3 * 4096 * 16; // sixteen RGB lines of 4096 pixels

void BM_MakeGamma(benchmark::State& state)
{
    Ttonemap curve(kCurveSize, Ttonemap::kPlain);
    double gamma = 2.2;
    for (auto _ : state) {
        gamma = gamma == 2.2 ? 1.8 : 2.2; // a different gamma each time defeats the repeat shortcut
        curve.makeGamma(gamma);
        benchmark::DoNotOptimize(curve.entries().data());
    }
}
BENCHMARK(BM_MakeGamma);

void BM_ApplyGamma(benchmark::State& state)
{
    Ttonemap curve(kCurveSize, Ttonemap::kPlain);
    for (auto _ : state) {
        // The stretch is rebuilt on each pass so that the gamma re-maps the same starting curve
        // and does not pile up on its own result. Its cost is part of the reported time.
        curve.makeStretch(1000, 60000);
        curve.applyGamma(2.2);
        benchmark::DoNotOptimize(curve.entries().data());
    }
}
BENCHMARK(BM_ApplyGamma);

void BM_Invert(benchmark::State& state)
{
    Ttonemap curve(kCurveSize, Ttonemap::kPlain);
    curve.makeGamma(2.2);
    Ttonemap inverse(kCurveSize, Ttonemap::kPlain);
    for (auto _ : state) {
        inverse.invert(curve);
        benchmark::DoNotOptimize(inverse.entries().data());
    }
}
BENCHMARK(BM_Invert);

void BM_Compose(benchmark::State& state)
{
    Ttonemap first(kCurveSize, Ttonemap::kPlain);
    Ttonemap second(kCurveSize, Ttonemap::kPlain);
    second.makeGamma(1.8);
    for (auto _ : state) {
        // `compose` leaves its result in `first`, so `first` is made afresh each pass; the time
        // therefore covers a stretch and a composition.
        first.makeStretch(1000, 60000);
        first.compose(second);
        benchmark::DoNotOptimize(first.entries().data());
    }
}
BENCHMARK(BM_Compose);

std::vector<uint16_t> makeStrip()
{
    std::vector<uint16_t> strip(kStripSamples);
    // The multiplier scatters the samples over the 16-bit range, so the lookups do not walk the
    // table in order. Bits 16 to 31 of the product are kept: i = 1 gives 40503, i = 2 gives 15470.
    for (size_t i = 0; i < strip.size(); ++i)
        strip[i] = static_cast<uint16_t>(i * 2654435761u >> 16);
    return strip;
}

void BM_StripLookup(benchmark::State& state)
{
    Ttonemap curve(kCurveSize, Ttonemap::kPlain);
    curve.makeGamma(2.2);
    // The span is a view into `curve`, so it is taken after `makeGamma`, and `curve` must outlive
    // the loop.
    const std::span<const uint16_t> table = curve.entries();
    const std::vector<uint16_t> in = makeStrip();
    std::vector<uint16_t> out(in.size());
    for (auto _ : state) {
        for (size_t i = 0; i < in.size(); ++i)
            out[i] = table[in[i]];
        benchmark::DoNotOptimize(out.data());
    }
    // Only the input bytes count, 196608 samples x 2 = 393216 a pass. BM_StripCopy uses the same
    // formula, so the two rates compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size() * sizeof(uint16_t)));
}
BENCHMARK(BM_StripLookup);

void BM_StripCopy(benchmark::State& state)
{
    const std::vector<uint16_t> in = makeStrip();
    std::vector<uint16_t> out(in.size());
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), in.size() * sizeof(uint16_t));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size() * sizeof(uint16_t)));
}
BENCHMARK(BM_StripCopy);

} // namespace
