// The slide chain's two stages, each beside a plain loop doing the same lookups and blends over the same
// 4000 x 64 16-bit RGB strips in the same run ("speed_vs_loop": the loop's time over the stage's, at least
// 0.8 wanted; each side's fastest pass counts, so that a loaded machine shows less):
// - the transparency photo stage's render pass: three tone-map lookups, then the film-holder surround
//   (three density lookups, the lift of the brightest channel, three linear lookups);
// - the slide linearisation over a dark-heavy strip: three curve lookups and the shadow desaturation.
//
// The slide analysis: the analysis pass (purpose 1 sampling) in Mpixel/s, and `analyse(0)` on a filled
// analyser, plain and locked, in ms. The peak resident memory of a render chain (linearisation, photo
// stage) over slides of 6000 and 24000 lines, computed line by line, should not grow with the height.

#include "analysis/exposure/TautoColorTransparency.h"
#include "core/base/FixedPoint.h"
#include "core/base/MessageIds.h"
#include "pipeline/frame/ChainPurpose.h"
#include "pipeline/frame/PixelFormat.h"
#include "pipeline/frame/TlineBuffer.h"
#include "pipeline/frame/Tsource.h"
#include "stages/colour/photo/TphotTransparency.h"
#include "stages/colour/tables/TdensityTables.h"
#include "stages/colour/tone/TtransparencyLinearize.h"
#include "support/TestHub.h"
#include "support/TestSource.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdint>
#include <sys/resource.h>
#include <vector>

namespace {

using namespace vortal;
using Clock = std::chrono::steady_clock;

constexpr int32_t kWidth = 4000;
constexpr int32_t kStripLines = 64;
constexpr int32_t kStrips = 16;
// 64 x 16 = 1024 lines, or 4.096 Mpixel a pass. As a whole number of strips, it leaves no short
// strip at the end.
constexpr int32_t kHeight = kStripLines * kStrips;
constexpr ImageId kImage{1};

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

TimageMap slideMap(int32_t width, int32_t height, uint32_t level = kFullRes)
{
    TimageMap map;
    map.setFamily(kFamilyWork16);
    map.setFormat(kFmtRgb48);
    map.setWidth(width);
    map.setHeight(height);
    map.setXResolution(4000);
    map.setYResolution(4000);
    map.setLevel(level);
    return map;
}

/// A source that hands each strip through as it finds it in the buffer: the stage's own work, no copy.
class StripSource : public Tsource
{
public:
    StripSource(CollaboratorHub* hub, const TimageMap& map) : Tsource(hub), m_map(map) {}

protected:
    Status postInit() override
    {
        // The source has no upstream to take a format from, so it declares the given map as both
        // its input and its output.
        m_inMap = m_map;
        m_outMap = m_map;
        return kErrNone;
    }
    // The samples stay untouched, so a stage pulling through this source finds in its buffer what
    // `stagePass` put there. The source keeps no position and reports no end of image; the caller
    // decides how many lines to pull.
    Status produceLines(int32_t* lines, TlineBuffer* buffer) override
    {
        *lines = std::min(*lines, buffer->lines());
        return kErrNone;
    }

private:
    TimageMap m_map;
};

/// The device's slide coefficients and the user's settings.
struct SlideHub : test::TestHub
{
    // The settings must be in the hub before a stage is initialised, so each benchmark that uses
    // them creates this hub first. Some ids take fixed-point values through `doubleToFixed`,
    // others plain integers; mixing the two changes a setting's scale.
    SlideHub()
    {
        const int32_t gammas[] = {kIMtransparencyLinGammaRed, kIMtransparencyLinGammaGreen,
                                  kIMtransparencyLinGammaBlue};
        for (int32_t id : gammas)
            publish(id, doubleToFixed(1.3));
        for (int32_t id : {kIMtransparencyLinGainRed, kIMtransparencyLinGainGreen, kIMtransparencyLinGainBlue})
            publish(id, doubleToFixed(1.05));
        for (int32_t id : {kIMtransparencyLinLevelRed, kIMtransparencyLinLevelGreen, kIMtransparencyLinLevelBlue})
            publish(id, doubleToFixed(300.0));
        publish(kIMtransparencyShadowDesat, 150);
        publish(kIMhighlight, 20);
        publish(kIMshadow, -30);
        publish(kIMmidtoneGamma, 25);
        publish(kIMhueHighlightX, doubleToFixed(0.2));
        publish(kIMhueHighlightY, doubleToFixed(-0.1));
        publish(kIMsaturation, doubleToFixed(1.0));
        publish(kIMtransparencyAutoColorFraction, 0);
    }
};

/// Pseudo-random samples; `darkShare` of the pixels below the desaturation threshold.
std::vector<uint16_t> slideSamples(int32_t height, double darkShare)
{
    std::vector<uint16_t> image(static_cast<size_t>(kWidth) * height * 3);
    // The share becomes a threshold for the top byte of the hash, in steps of 1/256: 0.2 gives 51
    // (19.9 % of the pixels), 0.7 gives 179 (69.9 %).
    const auto darkBelow = static_cast<uint32_t>(darkShare * 256);
    for (size_t p = 0; p < image.size() / 3; ++p) {
        // The cast keeps the low 32 bits of the product, so the same pixel index gives the same
        // hash in each run and the stage and the loop can be compared on equal data.
        const uint32_t h = static_cast<uint32_t>(p * 2654435761u);
        const bool dark = (h >> 24) < darkBelow;
        for (size_t c = 0; c < 3; ++c) {
            // Each channel takes its own 16-bit window of the hash, starting at bit 7, 10 or 13,
            // so the channels differ though their bits overlap. Dark pixels are folded into 0 to
            // 599. For pixel 1 the top byte is 158 and the first channel 28403: at a share of 0.7
            // the pixel is dark and becomes 203, at 0.2 it stays 28403.
            const uint32_t v = (h >> (7 + 3 * c)) & 0xFFFF;
            image[p * 3 + c] = static_cast<uint16_t>(dark ? v % 600 : v);
        }
    }
    return image;
}

/// Runs the stage over the image in strips of 64 lines.
bool stagePass(Transform& stage, const TimageMap& map, std::vector<uint16_t>& image)
{
    // The 64-bit line length makes the offset `y * lineSamples` below a 64-bit product as well, so
    // a tall image cannot overflow it.
    const int64_t lineSamples = int64_t{map.width()} * 3;
    for (int32_t y = 0; y < map.height(); y += kStripLines) {
        int32_t lines = std::min(kStripLines, map.height() - y);
        // The strip wraps the image's own memory, so the stage works in place and overwrites its
        // input. Callers that need the same input again must restore it before the next pass.
        TlineBuffer strip(&map, lines, reinterpret_cast<uint8_t*>(image.data() + y * lineSamples));
        if (stage.getImage(&lines, &strip) != kErrNone)
            return false;
    }
    // The compiler must treat the image as read here, so it cannot drop or delay the writes past
    // the caller's clock reading.
    benchmark::ClobberMemory();
    return true;
}

void report(benchmark::State& state, double stageSeconds, double loopSeconds, double mpixels)
{
    state.counters["Mpixel/s"] = mpixels / stageSeconds;
    state.counters["loop_Mpixel/s"] = mpixels / loopSeconds;
    state.counters["speed_vs_loop"] = loopSeconds / stageSeconds;
}

void BM_PhotoRender(benchmark::State& state)
{
    SlideHub hub;
    const TimageMap map = slideMap(kWidth, kHeight);
    StripSource source(hub.hub(), map);
    TphotTransparency photo(hub.hub(), kImage);
    // The stage must be connected and configured before `init`. A skipped stage or an absent
    // surround also ends the benchmark, because the loop below does the full work including the
    // surround and the comparison would mean nothing.
    if (photo.setSource(&source) != kErrNone || photo.configure(kPurposeRender) != kErrNone ||
        photo.init() != kErrNone || photo.isSkipped() || !photo.surroundApplies()) {
        state.SkipWithError("stage set-up failed");
        return;
    }
    std::vector<uint16_t> image = slideSamples(kHeight, 0.2);
    // Both the stage and the loop overwrite `image`, so each pass starts from this untouched copy.
    const std::vector<uint16_t> original = image;
    const uint16_t* maps[] = {photo.redMap()->entries().data(), photo.greenMap()->entries().data(),
                              photo.blueMap()->entries().data()};
    const uint16_t* lift = photo.liftTable()->entries().data();
    // The loop gets its density conversions from tables of its own, built before the clock starts;
    // only the tone maps, the lift and the surround come from the stage.
    TdensityTables tables;
    tables.build();
    const uint16_t* toDensity = tables.linearToDensityTable();
    const uint16_t* toLinear = tables.densityToLinearTable();
    const std::array<int32_t, 3> surround = photo.surround().densities();
    const auto loopPass = [&] {
        uint16_t* p = image.data();
        const size_t pixels = static_cast<size_t>(kWidth) * kHeight;
        for (size_t i = 0; i < pixels; ++i, p += 3) {
            int32_t d[3];
            // Subtracting the surround's density takes the film holder's level as the new zero. A
            // channel below it would go negative, and the clamp keeps each result usable as an
            // index into `lift`.
            for (size_t c = 0; c < 3; ++c)
                d[c] = std::clamp(int32_t{toDensity[maps[c][p[c]]]} - surround[c], 0, 65535);
            // The lowest density is the brightest channel. Its lift is added to all three
            // channels, which keeps the density differences between them: densities 9000, 7000 and
            // 12000 with `lift[7000]` = 6500 give a shift of -500 and so 8500, 6500 and 11500. No
            // lower clamp is needed after the shift, since the smallest result is `lift[lead]`
            // itself, which is unsigned; only the top can leave the table.
            const int32_t lead = std::min({d[0], d[1], d[2]});
            const int32_t shift = int32_t{lift[lead]} - lead;
            for (size_t c = 0; c < 3; ++c)
                p[c] = toLinear[std::min(d[c] + shift, 65535)];
        }
        benchmark::ClobberMemory();
    };

    double stageSeconds = 0.0;
    int64_t passes = 0;
    for (auto _ : state) {
        // Restoring the image and starting the job again happen before the clock is read, so they
        // stay out of `stageSeconds`. The library's own time per iteration does include them.
        image = original;
        // Each pass is a job of its own: the stage never passes more lines than the image has.
        if (passes > 0 && (photo.term() != kErrNone || photo.init() != kErrNone)) {
            state.SkipWithError("init failed");
            return;
        }
        const auto start = Clock::now();
        if (!stagePass(photo, map, image)) {
            state.SkipWithError("getImage failed");
            return;
        }
        const double seconds = secondsSince(start);
        // The first pass sets the minimum; starting from the initial 0.0 would leave it at zero
        // for good.
        stageSeconds = passes == 0 ? seconds : std::min(stageSeconds, seconds);
        ++passes;
    }
    // The result of the last stage pass is kept before the loop reuses `image`, for the comparison
    // at the end.
    const std::vector<uint16_t> byStage = image;
    constexpr int kRepeats = 5;
    double loopSeconds = 0.0;
    for (int i = 0; i < kRepeats; ++i) {
        image = original;
        const auto start = Clock::now();
        loopPass();
        const double seconds = secondsSince(start);
        loopSeconds = i == 0 ? seconds : std::min(loopSeconds, seconds);
    }
    // The comparison is exact, so a change to the stage's rounding or clamping has to be made in
    // `loopPass` too.
    if (image != byStage)
        state.SkipWithError("the loop and the stage disagree");
    report(state, stageSeconds, loopSeconds, double{kWidth} * kHeight / 1e6);
    (void)photo.term();
    (void)photo.setSource(nullptr);
}
// Five iterations match `kRepeats`, so the fastest pass is chosen from equally many tries on both
// sides.
BENCHMARK(BM_PhotoRender)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Linearize(benchmark::State& state)
{
    SlideHub hub;
    const TimageMap map = slideMap(kWidth, kHeight);
    StripSource source(hub.hub(), map);
    TtransparencyLinearize lin(hub.hub(), kImage);
    // A skipped stage would leave the strips as they are and look very fast, so it counts as a
    // failed set-up.
    if (lin.setSource(&source) != kErrNone || lin.configure(kPurposeRender) != kErrNone ||
        lin.init() != kErrNone || lin.isSkipped()) {
        state.SkipWithError("stage set-up failed");
        return;
    }
    std::vector<uint16_t> image = slideSamples(kHeight, 0.7); // dark-heavy
    const std::vector<uint16_t> original = image;
    const uint16_t* curves[] = {lin.redMap()->entries().data(), lin.greenMap()->entries().data(),
                                lin.blueMap()->entries().data()};
    // The brightness sum below weighs red, green and blue 1, 2 and 1, four in all. Scaling the
    // threshold by 4 lets the loop compare the sum directly, without dividing for each pixel.
    const int32_t t = lin.threshold() * 4;
    const auto loopPass = [&] {
        uint16_t* p = image.data();
        const size_t pixels = static_cast<size_t>(kWidth) * kHeight;
        for (size_t i = 0; i < pixels; ++i, p += 3) {
            const int32_t r = curves[0][p[0]], g = curves[1][p[1]], b = curves[2][p[2]];
            const int32_t s = r + 2 * g + b;
            // The darker the pixel, the more it is pulled towards its grey mean `m`: `w` runs from
            // 0 just below the threshold to 16 at black. With a threshold of 1000, t is 4000; the
            // pixel 800, 400, 400 has s = 2000, w = 8 and m = 500, and becomes 650, 450, 450. A
            // threshold of 0 never gets to the division, as s is not negative.
            if (s < t) {
                const int32_t w = ((t - s) * 16) / t, m = s >> 2;
                p[0] = static_cast<uint16_t>((16 * r + (m - r) * w) >> 4);
                p[1] = static_cast<uint16_t>((16 * g + (m - g) * w) >> 4);
                p[2] = static_cast<uint16_t>((16 * b + (m - b) * w) >> 4);
            } else {
                // At or above the threshold the curve values go out unchanged. The blend joins
                // them without a step, since its weight has already fallen to 0 just below the
                // threshold.
                p[0] = static_cast<uint16_t>(r);
                p[1] = static_cast<uint16_t>(g);
                p[2] = static_cast<uint16_t>(b);
            }
        }
        benchmark::ClobberMemory();
    };
    double stageSeconds = 0.0;
    int64_t passes = 0;
    for (auto _ : state) {
        // The curves must be applied to the original samples each time; a second pass over its own
        // output would also change how many pixels are dark, and with it the work measured.
        image = original;
        const auto start = Clock::now();
        if (!stagePass(lin, map, image)) {
            state.SkipWithError("getImage failed");
            return;
        }
        const double seconds = secondsSince(start);
        stageSeconds = passes == 0 ? seconds : std::min(stageSeconds, seconds);
        ++passes;
    }
    // The last pass's output is set aside here, because the loop is about to overwrite `image`.
    const std::vector<uint16_t> byStage = image;
    constexpr int kRepeats = 5;
    double loopSeconds = 0.0;
    for (int i = 0; i < kRepeats; ++i) {
        image = original;
        const auto start = Clock::now();
        loopPass();
        const double seconds = secondsSince(start);
        loopSeconds = i == 0 ? seconds : std::min(loopSeconds, seconds);
    }
    if (image != byStage)
        state.SkipWithError("the loop and the stage disagree");
    report(state, stageSeconds, loopSeconds, double{kWidth} * kHeight / 1e6);
    (void)lin.term();
    (void)lin.setSource(nullptr);
}
BENCHMARK(BM_Linearize)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_AnalysisPass(benchmark::State& state)
{
    SlideHub hub;
    // Both automatic settings are switched on before the first `configure`, in addition to the
    // values that SlideHub publishes.
    hub.publish(kIMautoExpose, 1);
    hub.publish(kIMautoColor, 1);
    const TimageMap map = slideMap(kWidth, kHeight);
    std::vector<uint16_t> image = slideSamples(kHeight, 0.2);
    StripSource source(hub.hub(), map);
    TphotTransparency photo(hub.hub(), kImage);
    if (photo.setSource(&source) != kErrNone) {
        state.SkipWithError("set-up failed");
        return;
    }
    for (auto _ : state) {
        // Each iteration is a whole job: configure, init, one pass over the image, then `term`.
        // The set-up is thus part of the measured time, unlike in the render benchmarks.
        if (photo.configure(kPurposeAnalysis) != kErrNone || photo.init() != kErrNone || photo.isSkipped()) {
            state.SkipWithError("init failed");
            return;
        }
        if (!stagePass(photo, map, image) || photo.term() != kErrNone) {
            state.SkipWithError("pass failed");
            return;
        }
    }
    // The counter holds the pixels of all iterations together, and `kIsRate` makes the library
    // divide them by its measured time. The figure is therefore an average, not the fastest pass.
    state.counters["Mpixel/s"] = benchmark::Counter(
        double{kWidth} * kHeight * static_cast<double>(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
    (void)photo.setSource(nullptr);
}
BENCHMARK(BM_AnalysisPass)->Unit(benchmark::kMillisecond);

void BM_Decision(benchmark::State& state)
{
    test::TestHub hub;
    hub.publish(kIMtransparencyAutoColorFraction, 0);
    TautoColorTransparency analyser(hub.hub());
    analyser.setLocked(state.range(0) != 0);
    // 256 lines of 4000 pixels, or 1,024,000 pixels. They are added once, before the loop, so the
    // iterations time the decision alone and not the gathering of samples.
    const std::vector<uint16_t> samples = slideSamples(kStripLines * 4, 0.2);
    // The count is in pixels, not samples, hence the division by the three channels.
    analyser.addSamples(samples.data(), static_cast<int64_t>(samples.size() / 3), 3);
    for (auto _ : state)
        analyser.analyse(TautoAnalysis::kModeToneAndColour);
    state.SetLabel(state.range(0) != 0 ? "decideLocked" : "decide(0)");
}
// The argument selects the analyser's lock: 0 runs it plain, 1 locked.
BENCHMARK(BM_Decision)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

/// Peak resident memory in kilobytes.
double peakKilobytes()
{
    rusage usage{};
    // `ru_maxrss` is the highest level the whole process has reached so far and never falls, and
    // Linux gives it in kilobytes. Should the call fail, the zeroed struct makes the result 0.
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss);
}

/// A render chain over a slide computed line by line; the peak before and after.
void BM_RenderChainMemory(benchmark::State& state)
{
    const auto height = static_cast<int32_t>(state.range(0));
    SlideHub hub;
    const TimageMap map = slideMap(6000, height);
    // Each sample is computed from its position, so no slide-sized image sits in memory to hide
    // what the chain itself uses. For x = 1, y = 0, c = 1 the value is 37 + 5000 = 5037; the mask
    // wraps larger sums into 16 bits.
    test::TestSource source(hub.hub(), map, test::SampleFormula([](int64_t x, int64_t y, int64_t c) {
                                return static_cast<uint32_t>((x * 37 + y * 11 + c * 5000) & 0xFFFF);
                            }));
    TtransparencyLinearize lin(hub.hub(), kImage);
    TphotTransparency photo(hub.hub(), kImage);
    if (lin.setSource(&source) != kErrNone || photo.setSource(&lin) != kErrNone) {
        state.SkipWithError("set-up failed");
        return;
    }
    // The mark is read before the strip is allocated, so the strip counts towards the growth: at
    // least 6000 x 3 x 2 x 64 = 2,304,000 bytes, whatever the height of the slide.
    const double before = peakKilobytes();
    TlineBuffer strip(&map);
    if (!strip.resize(kStripLines)) {
        state.SkipWithError("no strip");
        return;
    }
    for (auto _ : state) {
        // Both stages are configured, but `init` is called only on the last one, `photo`, which
        // the chain relies on to bring up the stages before it.
        if (lin.configure(kPurposeRender) != kErrNone || photo.configure(kPurposeRender) != kErrNone ||
            photo.init() != kErrNone) {
            state.SkipWithError("init failed");
            return;
        }
        int64_t total = 0;
        while (true) {
            // `getImage` writes the number of lines it delivered back into `lines`, so the request
            // is set anew for each strip.
            int32_t lines = kStripLines;
            // A failure and the end of the slide both leave the loop. The `lines` counter tells
            // them apart: a complete pass reports the full height, 6000 or 24000.
            if (photo.getImage(&lines, &strip) != kErrNone || lines <= 0)
                break;
            total += lines;
        }
        (void)photo.term();
        state.counters["lines"] = static_cast<double>(total);
    }
    state.counters["peak_MB"] = peakKilobytes() / 1024.0;
    // The growth is how far the chain pushed the process's peak above the level read before it.
    state.counters["peak_growth_MB"] = (peakKilobytes() - before) / 1024.0;
    (void)photo.setSource(nullptr);
    (void)lin.setSource(nullptr);
}
// The shorter slide goes first because the peak never falls: after the tall one, its growth would
// be hidden. One iteration is enough, as a repeat adds nothing to a peak.
BENCHMARK(BM_RenderChainMemory)->Arg(6000)->Arg(24000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
