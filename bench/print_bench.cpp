// The print chain's render: print linearisation then the print photo stage over a 6000 x 4000 16-bit RGB
// print in strips of 64 lines, beside a plain loop doing the same two lookups per sample and libvips's
// `vips_maplut` with the same tables (one thread), all in one run: "ratio_to_loop" and "ratio_to_vips"
// are the chain's time over theirs (1.0: as fast); "ratio_to_two_passes" over the same loop split in two
// plain passes per strip, one table each, as the two stages make them.
//
// The print analysis: the analysis pass over the system check's print (1200 x 900) in Mpixel/s, the
// decision `analyse(0)` (with its cast evaluations) and the locked decision, and one cast-objective
// evaluation beside a plain loop that builds the same three stretches and predicted means.

#include "analysis/exposure/TautoColorPrint.h"
#include "core/base/FixedPoint.h"
#include "core/base/MessageIds.h"
#include "pipeline/frame/ChainPurpose.h"
#include "pipeline/frame/TlineBuffer.h"
#include "pipeline/frame/Tsource.h"
#include "stages/colour/photo/TphotPrt.h"
#include "stages/colour/tone/TlinearizePrint.h"
#include "support/PrintCheckImages.h"
#include "support/TestHub.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#ifdef VORTAL_HAVE_VIPS
#include <vips/vips.h>
#endif

namespace {

using namespace vortal;
using Clock = std::chrono::steady_clock;

// One image is 24 million pixels or 72 million samples, so a 16-bit copy takes 144 MB. The render
// benchmark holds two such copies, the working image and its pristine twin.
constexpr int32_t kWidth = 6000;
constexpr int32_t kHeight = 4000;
constexpr int32_t kStripLines = 64;
constexpr ImageId kImage{1};

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

/// The debug file of each analysis goes to a folder of the benchmark's own.
void privateTempFolder()
{
    // The folder is made once per process, on the first call. temp_directory_path() itself reads
    // TMPDIR, so building the name again on a later call would nest a new folder inside the
    // earlier one.
    static const std::string folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "vortal-bench-XXXXXX").string();
        // mkdtemp overwrites the XXXXXX in place, which is why the pattern is a mutable string. If
        // no folder can be made, TMPDIR falls back to /tmp.
        if (::mkdtemp(pattern.data()) == nullptr)
            return std::string("/tmp");
        return pattern;
    }();
    ::setenv("TMPDIR", folder.c_str(), 1);
}

/// A source that hands each strip through as it finds it in the buffer: the chain's own work, no copy.
class StripSource : public Tsource
{
public:
    StripSource(CollaboratorHub* hub, const TimageMap& map) : Tsource(hub), m_map(map) {}

protected:
    Status postInit() override
    {
        // Input and output map are the same, so the stage behind this source sees the geometry of
        // the caller's strips unchanged.
        m_inMap = m_map;
        m_outMap = m_map;
        return kErrNone;
    }
    // The line count is only cut to what the buffer holds; the samples already there are the
    // output. The source keeps no position and never signals an end, so the caller must count its
    // strips over the image.
    Status produceLines(int32_t* lines, TlineBuffer* buffer) override
    {
        *lines = std::min(*lines, buffer->lines());
        return kErrNone;
    }

private:
    TimageMap m_map;
};

/// The hub of the print chain, with the device's coefficients and the user's levels and cast.
struct PrintHub : test::TestHub
{
    // These values feed both print stages. A change that makes either stage report itself skipped
    // stops BM_PrintRender with an error, because the chain would then do fewer lookups than the
    // loops it is compared with.
    PrintHub()
    {
        for (int32_t id : {kIMprintLinGammaR, kIMprintLinGammaG, kIMprintLinGammaB, kIMprintLinGammaCommon})
            publish(id, doubleToFixed(1.2));
        for (int32_t id : {kIMprintLinGainR, kIMprintLinGainG, kIMprintLinGainB, kIMprintLinGainCommon})
            publish(id, doubleToFixed(1.0));
        for (int32_t id : {kIMprintLinLevelR, kIMprintLinLevelG, kIMprintLinLevelB, kIMprintLinLevelCommon})
            publish(id, doubleToFixed(2.0));
        publish(kIMhighlight, 20);
        publish(kIMshadow, -30);
        publish(kIMmidtoneGamma, 15);
        publish(kIMhueMidtoneX, doubleToFixed(0.2));
        publish(kIMhueMidtoneY, doubleToFixed(-0.1));
        publish(kIMsaturation, doubleToFixed(1.0));
        publish(kIMdeviceHighlight, 1200);
        publish(kIMdeviceShadow, 1000);
    }
};

// Fills the image from the sample index alone, so each run gets the same data. The product is
// formed in 64 bits, shifted right by 7 and cut to its low 16 bits: i = 1 gives 2654435761 >> 7 =
// 20737779, stored as 28403. Neighbouring samples land far apart, so the table lookups jump about
// rather than walk along.
std::vector<uint16_t> printSamples()
{
    std::vector<uint16_t> image(static_cast<size_t>(kWidth) * kHeight * 3);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint16_t>(i * 2654435761u >> 7);
    return image;
}

// Builds source > linearisation > photo, borrows the tables the two stages have computed, and
// times the chain against two hand-written loops over the same tables. The argument is the number
// of lines per strip.
void BM_PrintRender(benchmark::State& state)
{
    PrintHub hub;
    const TimageMap map = test::printMap(kWidth, kHeight, kFullRes);
    StripSource source(hub.hub(), map);
    TlinearizePrint lin(hub.hub());
    TphotPrt photo(hub.hub(), kImage);
    // The conditions run left to right: link the stages, configure both, then call init on the
    // last stage only. The skip flags are read after init, and a skipped stage counts as a failed
    // set-up.
    if (lin.setSource(&source) != kErrNone || photo.setSource(&lin) != kErrNone ||
        lin.configure(kPurposeRender) != kErrNone || photo.configure(kPurposeRender) != kErrNone ||
        photo.init() != kErrNone || lin.isSkipped() || photo.isSkipped()) {
        state.SkipWithError("chain set-up failed");
        return;
    }
    std::vector<uint16_t> image = printSamples();
    // Samples per line, 18000. It is 64 bits wide so that y * lineSamples is computed in 64 bits
    // as an offset into the image.
    const int64_t lineSamples = int64_t{kWidth} * 3;

    const auto stripLines = static_cast<int32_t>(state.range(0));
    const auto chainPass = [&] {
        // With 64 lines per strip there are 62 full strips (3968 lines) and a last one of 32; with
        // 16 there are exactly 250. The strip buffer wraps the image memory, so the stages write
        // their result over their input.
        for (int32_t y = 0; y < kHeight; y += stripLines) {
            int32_t lines = std::min(stripLines, kHeight - y);
            TlineBuffer strip(&map, lines, reinterpret_cast<uint8_t*>(image.data() + y * lineSamples));
            if (photo.getImage(&lines, &strip) != kErrNone)
                return false;
        }
        // Tells the compiler that the image memory may be read elsewhere, so the writes of the
        // pass cannot be dropped as unused.
        benchmark::ClobberMemory();
        return true;
    };
    // Pointers into the maps held by the stages, read after init has succeeded and used for as
    // long as the stages live. They are indexed directly with a 16-bit sample, so each table needs
    // 65536 entries.
    const uint16_t* linTables[] = {lin.redMap()->entries().data(), lin.greenMap()->entries().data(),
                                   lin.blueMap()->entries().data()};
    const uint16_t* photoTables[] = {photo.redMap()->entries().data(), photo.greenMap()->entries().data(),
                                     photo.blueMap()->entries().data()};
    // Both lookups are nested in a single pass, so each sample is loaded and stored once. The
    // strip length plays no part here, unlike in the chain and the two-pass loop.
    const auto loopPass = [&] {
        uint16_t* p = image.data();
        const size_t pixels = static_cast<size_t>(kWidth) * kHeight;
        for (size_t i = 0; i < pixels; ++i, p += 3) {
            p[0] = photoTables[0][linTables[0][p[0]]];
            p[1] = photoTables[1][linTables[1][p[1]]];
            p[2] = photoTables[2][linTables[2][p[2]]];
        }
        benchmark::ClobberMemory();
    };

    // The same two lookups as two plain passes over each strip, one table at a time, as two stages make them.
    const auto twoPassLoop = [&] {
        for (int32_t y = 0; y < kHeight; y += stripLines) {
            const int32_t lines = std::min(stripLines, kHeight - y);
            // Linearisation must come first: the photo tables are indexed with the values it has
            // just written. Both passes finish on one strip before the next begins, so a short
            // strip can still be in the cache for the second pass.
            for (const uint16_t* const* tables : {linTables, photoTables}) {
                uint16_t* p = image.data() + y * lineSamples;
                const size_t pixels = static_cast<size_t>(kWidth) * static_cast<size_t>(lines);
                for (size_t i = 0; i < pixels; ++i, p += 3) {
                    const uint16_t r = tables[0][p[0]], g = tables[1][p[1]], b = tables[2][p[2]];
                    p[0] = r;
                    p[1] = g;
                    p[2] = b;
                }
            }
        }
        benchmark::ClobberMemory();
    };

    // Every pass maps the strips in place, so each starts from the same samples (restored untimed: a
    // pass over samples already mapped would find the tables' few output values and run from the cache).
    // The three run in turns, the best of each counts.
    const std::vector<uint16_t> pristine = image;
    // Restores the samples before the clock starts, so the copy is not counted. It returns the
    // seconds of one pass and leaves the mapped result in the image.
    const auto timed = [&](const auto& pass) {
        std::copy(pristine.begin(), pristine.end(), image.begin());
        const auto start = Clock::now();
        pass();
        return secondsSince(start);
    };
    // The starting values are far above any real pass, so the first measurement replaces them.
    double chainSeconds = 1e9, loopSeconds = 1e9, twoPassSeconds = 1e9;
    for (auto _ : state) {
        bool ok = true;
        // The wrapper lambda carries the success flag out, since timed() drops the return value of
        // the pass. After a failure the function returns before any counter is set.
        chainSeconds = std::min(chainSeconds, timed([&] { ok = chainPass(); }));
        if (!ok) {
            state.SkipWithError("getImage failed");
            return;
        }
        loopSeconds = std::min(loopSeconds, timed(loopPass));
        twoPassSeconds = std::min(twoPassSeconds, timed(twoPassLoop));
    }
    constexpr int kRepeats = 3;
    // The two-pass loop has left mapped samples behind, so the image is restored once more. The
    // libvips runs below only read it, which is why one copy serves all the repeats.
    std::copy(pristine.begin(), pristine.end(), image.begin());
    auto start = Clock::now();

    // 24 Mpixel per pass. A chain pass of 0.12 s reports 200 Mpixel/s, and beside a loop pass of
    // 0.10 s it gives a ratio_to_loop of 1.2, where a higher ratio means a slower chain.
    const double mpixels = double{kWidth} * kHeight / 1e6;
    state.counters["Mpixel/s"] = mpixels / chainSeconds;
    state.counters["loop_Mpixel/s"] = mpixels / loopSeconds;
    state.counters["ratio_to_loop"] = chainSeconds / loopSeconds;
    state.counters["ratio_to_two_passes"] = chainSeconds / twoPassSeconds;

#ifdef VORTAL_HAVE_VIPS
    ::setenv("VIPS_CONCURRENCY", "1", 1);
    // VIPS_INIT returns 0 on success. If it fails, the two libvips counters are simply absent and
    // the rest of the result stands.
    if (VIPS_INIT("print_bench") == 0) {
        vips_concurrency_set(1);
        // Interleaves three separate tables into one image row of 65536 pixels with three bands,
        // the form vips_maplut takes. Entry v of channel c goes to v * 3 + c, so value 2 of the
        // third channel is element 8.
        const auto lutImage = [](const uint16_t* const tables[3]) {
            std::vector<uint16_t> lut(65536 * 3);
            for (size_t v = 0; v < 65536; ++v)
                for (size_t c = 0; c < 3; ++c)
                    lut[v * 3 + c] = tables[c][v];
            return lut;
        };
        const std::vector<uint16_t> linLut = lutImage(linTables);
        const std::vector<uint16_t> photoLut = lutImage(photoTables);
        // libvips uses the caller's memory here without copying it, so linLut and photoLut must
        // outlive these images. The size is in bytes, hence the factor 2 per sample.
        VipsImage* lut1 = vips_image_new_from_memory(linLut.data(), linLut.size() * 2, 65536, 1, 3,
                                                     VIPS_FORMAT_USHORT);
        VipsImage* lut2 = vips_image_new_from_memory(photoLut.data(), photoLut.size() * 2, 65536, 1, 3,
                                                     VIPS_FORMAT_USHORT);
        double vipsSeconds = 0.0;
        for (int i = 0; i < kRepeats; ++i) {
            start = Clock::now();
            VipsImage* in = vips_image_new_from_memory(image.data(), image.size() * 2, kWidth, kHeight, 3,
                                                       VIPS_FORMAT_USHORT);
            VipsImage* once = nullptr;
            VipsImage* twice = nullptr;
            size_t size = 0;
            void* out = nullptr;
            // vips_maplut only sets up the operation; the pixels are computed when
            // vips_image_write_to_memory pulls them. The clock must therefore run until that call
            // returns, and it also covers allocating the output.
            if (in != nullptr && vips_maplut(in, &once, lut1, nullptr) == 0 &&
                vips_maplut(once, &twice, lut2, nullptr) == 0)
                out = vips_image_write_to_memory(twice, &size);
            vipsSeconds += secondsSince(start);
            g_free(out);
            if (twice != nullptr)
                g_object_unref(twice);
            if (once != nullptr)
                g_object_unref(once);
            if (in != nullptr)
                g_object_unref(in);
        }
        // The libvips figure is the mean of its runs, each timed separately with the clean-up left
        // out.
        vipsSeconds /= kRepeats;
        g_object_unref(lut1);
        g_object_unref(lut2);
        state.counters["vips_Mpixel/s"] = mpixels / vipsSeconds;
        state.counters["ratio_to_vips"] = chainSeconds / vipsSeconds;
    }
#endif
    (void)photo.setSource(nullptr);
    (void)lin.setSource(nullptr);
}
BENCHMARK(BM_PrintRender)->Arg(64)->Arg(16)->Unit(benchmark::kMillisecond)->Iterations(3);

/// The analyser of the check's print (exposure 1.0, cast (1.0, 0.92, 0.78)), sampled as the stage samples.
void samplePrint(TautoColorPrint& analyser)
{
    // Both loops include the right and bottom edge, as the bounds of the rectangle are inclusive.
    // One reflectance is taken per pixel and turned into three scanned values that differ only by
    // the channel's cast factor.
    const int32_t w = 1200, h = 900;
    const TpixelRect rect = test::centralRect(w, h);
    const test::PrintLayout layout = test::patchPrint();
    const double cast[] = {1.0, 0.92, 0.78};
    for (int32_t y = rect.top; y <= rect.bottom; ++y)
        for (int32_t x = rect.left; x <= rect.right; ++x) {
            const double r = layout.reflectanceAt(rect, x, y);
            analyser.addPixel(test::scannedValue(r, 1.0, cast[0]), test::scannedValue(r, 1.0, cast[1]),
                              test::scannedValue(r, 1.0, cast[2]));
        }
}

// Times a whole analysis cycle per iteration: configure, init, the strips and term. The print is
// generated once before the loop, with channel factors 1.0, 0.9 and 0.8.
void BM_PrintAnalysisPass(benchmark::State& state)
{
    privateTempFolder();
    PrintHub hub;
    hub.publish(kIMautoExpose, 1);
    hub.publish(kIMautoColor, 1);
    const int32_t w = 1200, h = 900;
    const TimageMap map = test::printMap(w, h, kFullRes);
    std::vector<uint16_t> image(static_cast<size_t>(w) * h * 3);
    const TpixelRect rect = test::centralRect(w, h);
    const test::PrintLayout layout = test::patchPrint();
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (size_t c = 0; c < 3; ++c)
                image[(static_cast<size_t>(y) * w + x) * 3 + c] =
                    test::scannedValue(layout.reflectanceAt(rect, x, y), 1.0, 1.0 - 0.1 * static_cast<double>(c));
    StripSource source(hub.hub(), map);
    TphotPrt photo(hub.hub(), kImage);
    if (photo.setSource(&source) != kErrNone) {
        state.SkipWithError("set-up failed");
        return;
    }
    for (auto _ : state) {
        if (photo.configure(kPurposeAnalysis) != kErrNone || photo.init() != kErrNone) {
            state.SkipWithError("init failed");
            return;
        }
        // 900 lines make 14 strips of 64 (896 lines) and a last one of 4.
        for (int32_t y = 0; y < h; y += kStripLines) {
            int32_t lines = std::min(kStripLines, h - y);
            TlineBuffer strip(&map, lines, reinterpret_cast<uint8_t*>(image.data() + static_cast<size_t>(y) * w * 3));
            (void)photo.getImage(&lines, &strip);
        }
        (void)photo.term();
    }
    // The value is the total of all iterations, 1.08 Mpixel each, and kIsRate divides it by the
    // measured time: 100 iterations in 2 s show 108 / 2 = 54 Mpixel/s.
    state.counters["Mpixel/s"] = benchmark::Counter(double{w} * h * static_cast<double>(state.iterations()) / 1e6,
                                                    benchmark::Counter::kIsRate);
    (void)photo.setSource(nullptr);
}
BENCHMARK(BM_PrintAnalysisPass)->Unit(benchmark::kMillisecond);

// The print is sampled once and the decision repeated on the same histograms, so sampling is not
// timed. Argument 1 locks the analyser, argument 0 leaves it unlocked.
void BM_PrintDecision(benchmark::State& state)
{
    privateTempFolder();
    test::TestHub hub;
    TautoColorPrint analyser(hub.hub(), kImage);
    analyser.setLocked(state.range(0) != 0);
    samplePrint(analyser);
    int64_t evaluations = 0;
    for (auto _ : state) {
        // The analyser's counter keeps growing, so the difference is taken around each call. The
        // counter shown is that of the last iteration.
        const int64_t before = analyser.evaluations();
        analyser.analyse(TautoAnalysis::kModeToneAndColour);
        evaluations = analyser.evaluations() - before;
    }
    state.counters["evaluations"] = static_cast<double>(evaluations);
    state.SetLabel(state.range(0) != 0 ? "decideLocked" : "decide(0)");
}
BENCHMARK(BM_PrintDecision)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

/// One cast evaluation beside a plain loop doing the same work: three stretches over 65536 entries, the
/// midpoint gammas composed, three predicted 4096-bin histograms and their means.
void BM_CastObjective(benchmark::State& state)
{
    test::TestHub hub;
    TautoColorPrint analyser(hub.hub(), kImage);
    samplePrint(analyser);
    analyser.setHighlight(16);
    analyser.setShadow(-69);
    double sink = 0.0;
    double objectiveSeconds = 0.0;
    for (auto _ : state) {
        const auto at = Clock::now();
        // Adding to sink and passing it to DoNotOptimize keeps the compiler from removing a call
        // whose result is otherwise unused.
        benchmark::DoNotOptimize(sink += analyser.castObjective(0.1, -0.05));
        objectiveSeconds += secondsSince(at);
    }
    objectiveSeconds /= static_cast<double>(state.iterations());

    const TchannelHistogram* sources[] = {&analyser.redHistogram(), &analyser.greenHistogram(),
                                          &analyser.blueHistogram()};
    std::vector<uint16_t> curves(65536 * 3);
    std::vector<uint16_t> gamma(65536);
    Ttonemap gammaCurve(65536, Ttonemap::kPlain);
    std::vector<int64_t> predicted(4096 * 3);
    constexpr int kRepeats = 200;
    const auto start = Clock::now();
    for (int k = 0; k < kRepeats; ++k) {
        const int32_t black[] = {0, 0, 0};
        const int32_t white[] = {57671, 57671 + 120, 57671 + 900};
        const double mids[] = {1.02, 0.99, 0.97};
        double means[3] = {};
        for (size_t c = 0; c < 3; ++c) {
            uint16_t* curve = curves.data() + c * 65536;
            // Maps black..white to 0..65535. With white 57671 the scale is about 1.13636, so entry
            // 30000 becomes 34090; entries above white exceed 65535 and are clamped before the
            // cast, which would otherwise be undefined or wrap.
            const double scale = 65535.0 / (white[c] - black[c]);
            for (int32_t i = 0; i < 65536; ++i)
                curve[i] = static_cast<uint16_t>(std::clamp((i - black[c]) * scale, 0.0, 65535.0));
            // One gamma object is refilled for each channel, so its entries must be read before
            // the next channel rebuilds it.
            gammaCurve.makeGammaLimitedSlope(mids[c], 4.0);
            const uint16_t* g = gammaCurve.entries().data();
            // Composes the two curves in place: the stretch gives the index and the gamma the
            // final value, so the gamma acts on stretched values.
            for (int32_t i = 0; i < 65536; ++i)
                curve[i] = g[curve[i]];
            int64_t* bins = predicted.data() + c * 4096;
            // The buffer is reused by all repeats, so old counts must be cleared first.
            std::fill(bins, bins + 4096, 0);
            // Moves whole source bins through the curve instead of pixels. A bin spans 16 values
            // and is represented by its lowest: bin 1875 stands for 30000, which the stretch alone
            // sends to 34090, so its count is added to bin 34090 >> 4 = 2130.
            for (int32_t b = 0; b < 4096; ++b)
                bins[curve[b << 4] >> 4] += sources[c]->getBinUnchecked(b);
            double sum = 0.0, count = 0.0;
            for (int32_t b = 0; b < 4096; ++b) {
                sum += static_cast<double>(b) * static_cast<double>(bins[b]);
                count += static_cast<double>(bins[b]);
            }
            // The factor 16 turns a mean bin back into the 16-bit scale, for example 2130 into
            // 34080. An empty histogram gives 0 instead of dividing by zero.
            means[c] = count > 0 ? sum / count * 16.0 : 0.0;
        }
        benchmark::DoNotOptimize(means);
    }
    const double loopSeconds = secondsSince(start) / kRepeats;
    state.counters["loop_us"] = loopSeconds * 1e6;
    // Both times are per evaluation: the objective's mean over the iterations and the loop's mean
    // over 200 repeats. 600 us against 500 us gives 1.2.
    state.counters["ratio_to_loop"] = objectiveSeconds / loopSeconds;
}
BENCHMARK(BM_CastObjective)->Unit(benchmark::kMicrosecond);

} // namespace
