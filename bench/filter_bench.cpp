// The filter stages over a generated 16-bit image (6000 x 6000 by default; VORTAL_FILTER_BENCH_SIZE sets
// another side), one thread, one run each. Every row reports its stage's time beside a floor measured in
// the same run:
//   - "ratio_to_plain": a plain whole-image loop of the same arithmetic over the image in memory, divided
//     by the stage's time through a chain (1.0: the chain costs nothing; the goal is at least 0.8);
//   - "x_vips": libvips' time for equal work (vips_conv at integer precision, VIPS_CONCURRENCY=1, in
//     this process), divided by ours (above 1 is faster);
//   - "ratio_to_memcpy": the stage's added time over a memcpy of the image (or of one plane).
// The peak-memory rows run the stage in a child process over a formula source at two heights and report
// both peaks. ImageMagick's -unsharp runs for context when convert-im6.q16 is on the path. A missing peer
// is reported as skipped.

#include "analysis/stages/TsharpMeasure.h"
#include "core/base/ImageLevels.h"
#include "core/base/MessageIds.h"
#include "pipeline/frame/TImageRecDest.h"
#include "pipeline/frame/PixelFormat.h"
#include "pipeline/frame/TlineBuffer.h"
#include "stages/colour/tone/TselDarkProcessing.h"
#include "stages/spatial/filter/NoiseEst.h"
#include "stages/spatial/filter/Tautosharp.h"
#include "stages/spatial/filter/TbiselSmooth5.h"
#include "stages/spatial/filter/Tdescreen.h"
#include "stages/spatial/filter/TsharpMap.h"
#include "stages/spatial/filter/Tsmooth5.h"
#include "stages/spatial/filter/Ycc16.h"
#include "stages/spatial/restore/Tretinex.h"
#include "support/ChainRunner.h"
#include "support/TestHub.h"
#include "support/TestSource.h"

#include <benchmark/benchmark.h>
#if VORTAL_HAVE_VIPS
#include <vips/vips.h>
#endif

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace vortal;

// The image number shared by both sides of every row: per-image settings are published under
// ImageId(kImage), and stages that take an image number get this same one. If the two differed, a
// stage would not be looking at the values its row publishes.
constexpr int32_t kImage = 3;
// Lines asked for per pull. The stage chains and the source-only pull use the same height, so the
// source's cost can be subtracted like for like.
constexpr int32_t kStrip = 64;

// Side of the square test image. atoi gives 0 for text that is not a number, so an unset,
// unreadable or small value (32, say) falls back to 6000, and 64 is the smallest side accepted.
// The variable is read again on each call, and several rows call this apart from image(), so its
// value must not change during a run.
int32_t benchSize()
{
    const char* size = std::getenv("VORTAL_FILTER_BENCH_SIZE");
    const int32_t v = size != nullptr ? std::atoi(size) : 0;
    return v >= 64 ? v : 6000;
}

// Seconds on the steady clock, which does not jump when the system time is set. Only differences
// between two calls mean anything.
double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

/// A scan's stand-in: shading, edges, a printed screen and grain.
uint16_t sampleAt(int64_t x, int64_t y, int64_t c)
{
    // A fixed hash of the position, so the same coordinates give the same sample in every run and
    // in the child processes. The 32-bit multiplication wraps, which unsigned arithmetic allows.
    const uint32_t h = static_cast<uint32_t>((x * 2654435761u) ^ (y * 40503u + c * 9973u)) * 2246822519u;
    const int32_t shade = static_cast<int32_t>((x * 7 + y * 5) % 30000);
    // A checkerboard of 97 x 89 pixel cells, each step 20000 high, to give the filters hard edges.
    const int32_t edge = ((x / 97 + y / 89) % 2) * 20000;
    // Cells of 2 x 2 pixels alternate between 0 and 3000, a pattern that repeats every 4 pixels
    // both ways.
    const int32_t screen = ((x % 4) < 2) != ((y % 4) < 2) ? 3000 : 0;
    // The top ten bits of the hash give 0 to 1023, centred by the 512. For coordinates from 0 up
    // and channels 0 to 2 the sum runs from 7488 (8000 - 512) to 62510 (8000 + 29999 + 20000 +
    // 3000 + 1023 - 512 + 1000), so the clamp does not flatten any sample there.
    return static_cast<uint16_t>(std::clamp(8000 + shade + edge + screen + static_cast<int32_t>(h >> 22) - 512 +
                                                static_cast<int32_t>(c) * 500,
                                            0, 65535));
}

// Describes a 16-bit working image. The in-memory images and the formula sources both take their
// map from here, so the stages see the same family and level from either.
TimageMap work16(uint32_t format, int32_t width, int32_t height)
{
    TimageMap map;
    map.setFamily(kFamilyWork16);
    map.setFormat(format);
    map.setWidth(width);
    map.setHeight(height);
    map.setLevel(2);
    return map;
}

/// The generated image of a format, made once.
const test::TestImage& image(uint32_t format)
{
    // Images stay here until the process ends, and a std::map does not move its elements on
    // insertion, so references handed out earlier stay valid when another format is added. At the
    // default side an RGB image takes 6000 x 6000 x 6 bytes, 216 MB.
    static std::map<uint32_t, test::TestImage> made;
    auto found = made.find(format);
    if (found != made.end())
        return found->second;
    const int32_t size = benchSize();
    const TimageMap map = work16(format, size, size);
    std::vector<uint8_t> bytes(static_cast<size_t>(map.bytesPerLine()) * static_cast<size_t>(size));
    auto* s = reinterpret_cast<uint16_t*>(bytes.data());
    const int64_t spp = map.samples();
    // Lines are written packed, one straight after the other, so the index relies on a line being
    // exactly size * spp samples long.
    for (int64_t y = 0; y < size; ++y)
        for (int64_t x = 0; x < size; ++x)
            for (int64_t c = 0; c < spp; ++c)
                s[(y * size + x) * spp + c] = sampleAt(x, y, c);
    return made.emplace(format, test::TestImage::of(map, std::move(bytes))).first->second;
}

/// Pulls the whole image through source -> stage in strips; seconds, or -1 on a failure.
double chainSeconds(Transform& stage, Transform& source)
{
    if (stage.setSource(&source) != kErrNone)
        return -1;
    const double start = now();
    if (stage.init() != kErrNone)
        return -1;
    // Taken after init and from the stage's output map, since the strip has to fit what the stage
    // delivers, not what the source holds.
    TlineBuffer strip(&stage.outMap());
    if (!strip.resize(kStrip))
        return -1;
    for (;;) {
        // The count goes both ways: it asks for kStrip lines and comes back as the number
        // delivered. It must be set anew on each turn, or one short strip would shrink all later
        // requests. A returned 0 ends the image.
        int32_t lines = kStrip;
        if (stage.getImage(&lines, &strip) != kErrNone)
            return -1;
        // Makes the compiler treat the strip's contents as read, so the work that filled it cannot
        // be dropped.
        benchmark::ClobberMemory();
        if (lines == 0)
            break;
    }
    // term runs inside the timed span, and its status counts: a chain that pulled every line but
    // ended badly still gives -1.
    const Status term = stage.term();
    const double seconds = now() - start;
    (void)stage.setSource(nullptr);
    return term == kErrNone ? seconds : -1;
}

// Builds a new source for each run, so every pull starts at the first line, and leaves the making
// of that source outside the clock.
double chainSeconds(Transform& stage, const test::TestImage& img, CollaboratorHub* hub)
{
    test::TestSource source(hub, img, kStrip);
    return chainSeconds(stage, source);
}

/// The pull of the source alone.
double sourceSeconds(const test::TestImage& img, CollaboratorHub* hub)
{
    // Same source type, strip height and loop as the stage chain, so that the difference of the
    // two times is what the stage itself adds.
    test::TestSource source(hub, img, kStrip);
    const double start = now();
    if (source.init() != kErrNone)
        return -1;
    TlineBuffer strip(&source.getOutputMap());
    if (!strip.resize(kStrip))
        return -1;
    for (;;) {
        int32_t lines = kStrip;
        if (source.getImage(&lines, &strip) != kErrNone || lines == 0)
            break;
        benchmark::ClobberMemory();
    }
    (void)source.term();
    return now() - start;
}

double memcpySeconds(size_t bytes)
{
    // Both buffers are filled with values before the clock starts, so their pages are already in
    // memory and the copy does not pay for page faults.
    std::vector<uint8_t> a(bytes, 1), b(bytes, 2);
    const double start = now();
    std::memcpy(b.data(), a.data(), bytes);
    benchmark::DoNotOptimize(b.data());
    return now() - start;
}

using RowKernel = std::function<void(uint16_t* out, const uint16_t* l1, const uint16_t* l2, const uint16_t* l3)>;

/// The same row kernel over the image in memory, edge rows replicated: the plain loop.
double plainSeconds(const test::TestImage& img, const RowKernel& kernel)
{
    const int32_t h = img.map.height();
    // Line length in 16-bit samples, not bytes, because all the pointers below step in samples.
    const size_t line = static_cast<size_t>(img.map.bytesPerLine()) / 2;
    const auto* in = reinterpret_cast<const uint16_t*>(img.bytes.data());
    // The vector zeroes its memory, so the output pages are touched before the clock starts.
    std::vector<uint16_t> out(line * static_cast<size_t>(h));
    const double start = now();
    for (int32_t y = 0; y < h; ++y) {
        // Clamping the row number replicates the edges: row 0 gets itself as the row above, and
        // row h - 1 gets itself as the row below. An image of one line would pass the same row
        // three times.
        const uint16_t* l1 = in + static_cast<size_t>(std::max(y - 1, 0)) * line;
        const uint16_t* l3 = in + static_cast<size_t>(std::min(y + 1, h - 1)) * line;
        kernel(out.data() + static_cast<size_t>(y) * line, l1, in + static_cast<size_t>(y) * line, l3);
    }
    benchmark::DoNotOptimize(out.data());
    return now() - start;
}

/// vips_conv of the image with a 3 x 3 integer mask over `scale`, one thread; -1 when vips cannot run.
double vipsConvSeconds(const test::TestImage& img, const std::array<double, 9>& mask, double scale,
                       std::vector<uint16_t>* result = nullptr)
{
#if !VORTAL_HAVE_VIPS
    (void)img;
    (void)mask;
    (void)scale;
    (void)result;
    return -1;
#else
    // Runs once per process, on the first call, and remembers the outcome. The environment
    // variable is set before VIPS_INIT so that it is in place when the library starts, and the
    // operation cache is set to hold nothing, so a repeated convolution is computed again and not
    // looked up.
    static const bool started = [] {
        setenv("VIPS_CONCURRENCY", "1", 1);
        if (VIPS_INIT("filter_bench") != 0)
            return false;
        vips_concurrency_set(1);
        vips_cache_set_max(0);
        return true;
    }();
    if (!started)
        return -1;
    // Wraps the pixels without copying them, so img has to outlive this image.
    VipsImage* in = vips_image_new_from_memory(img.bytes.data(), img.bytes.size(), img.map.width(), img.map.height(),
                                               static_cast<int>(img.map.samples()), VIPS_FORMAT_USHORT);
    VipsImage* m = vips_image_new_matrixv(3, 3, mask[0], mask[1], mask[2], mask[3], mask[4], mask[5], mask[6],
                                          mask[7], mask[8]);
    if (in == nullptr || m == nullptr)
        return -1;
    // The convolution divides each weighted sum by this value: the binomial mask sums to 16 and is
    // passed with 16, the mask of ones with 9.
    vips_image_set_double(m, "scale", scale);
    const double start = now();
    VipsImage* out = nullptr;
    size_t size = 0;
    void* pixels = nullptr;
    // libvips evaluates on demand: this call and the cast mostly set up the pipeline, and the
    // pixels are computed when the result is written to memory. The clock must therefore run past
    // that write.
    if (vips_conv(in, &out, m, "precision", VIPS_PRECISION_INTEGER, nullptr) == 0) {
        VipsImage* cast = nullptr;
        if (vips_cast_ushort(out, &cast, nullptr) == 0) {
            pixels = vips_image_write_to_memory(cast, &size);
            g_object_unref(cast);
        }
        g_object_unref(out);
    }
    const double seconds = now() - start;
    if (result != nullptr && pixels != nullptr) {
        // The size comes back in bytes and the cast made every sample two bytes wide, hence the
        // half.
        result->resize(size / 2);
        std::memcpy(result->data(), pixels, size);
    }
    // The buffer belongs to the caller and is released with g_free, which accepts null. The
    // pointer is only compared with null afterwards, to tell success from failure.
    g_free(pixels);
    g_object_unref(m);
    g_object_unref(in);
    return pixels != nullptr ? seconds : -1;
#endif
}

// Hands the measured seconds to the benchmark, which uses manual timing. For example, 36 million
// pixels in 0.5 s give 72 Mpixel/s.
void report(benchmark::State& state, double ours, double pixels)
{
    state.SetIterationTime(ours);
    state.counters["Mpixel/s"] = pixels / ours / 1e6;
}

// Shared body of the rows whose plain loop works on three neighbouring lines. It times the chain,
// the source alone, the plain loop and, when a mask is given, libvips, one after another on the
// same image. With a chain of 0.30 s, a source pull of 0.05 s and a plain loop of 0.20 s, the
// stage's own time is 0.25 s and ratio_to_plain is 0.8.
template <typename Stage>
void fiveLineRow(benchmark::State& state, test::TestHub& hub, Stage& stage, uint32_t format, const RowKernel& kernel,
                 const std::array<double, 9>* vipsMask, double vipsScale)
{
    const test::TestImage& img = image(format);
    for (auto _ : state) {
        const double ours = chainSeconds(stage, img, hub.hub());
        if (ours < 0) {
            state.SkipWithError("the chain failed");
            return;
        }
        report(state, ours, static_cast<double>(img.map.width()) * img.map.height());
        // The stage's own time: the chain less the source's copying of the image into the strips.
        const double own = std::max(ours - sourceSeconds(img, hub.hub()), 1e-9);
        // The plain loop is set against the stage's own time, whose lower bound of 1e-9 keeps
        // noise from making the divisor zero or negative.
        state.counters["ratio_to_plain"] = plainSeconds(img, kernel) / own;
        if (vipsMask != nullptr) {
            const double vips = vipsConvSeconds(img, *vipsMask, vipsScale);
            // Here the whole chain counts, source pull included, so x_vips is the stricter figure.
            // A peer that did not run leaves a vips_skipped counter instead of a ratio.
            if (vips > 0)
                state.counters["x_vips"] = vips / ours;
            else
                state.counters["vips_skipped"] = 1;
        }
    }
}

void BM_Tdescreen(benchmark::State& state)
{
    test::TestHub hub;
    hub.publish(kIMdemoire, ImageId(kImage), 1);
    Tdescreen stage(hub.hub(), kImage);
    (void)stage.configure(0);
    const int32_t w = benchSize();
    // The weights sum to 16, the scale passed below, so a flat area keeps its value.
    const std::array<double, 9> binomial{1, 2, 1, 2, 4, 2, 1, 2, 1};
    fiveLineRow(state, hub, stage, kFmtRgb48,
                [w](uint16_t* o, const uint16_t* a, const uint16_t* b, const uint16_t* c) { descreenRow(o, a, b, c, w, 3); },
                &binomial, 16);
}

void BM_TsharpMap(benchmark::State& state)
{
    test::TestHub hub;
    hub.publish(kIMsharpenLevel, ImageId(kImage), 2);
    hub.publish(kIMsharpMapAmount2, 100);
    TsharpMap stage(hub.hub(), kImage);
    (void)stage.configure(0);
    // The benchmark argument is the number of samples per pixel: 3 picks RGB, anything else gray.
    const uint32_t format = state.range(0) == 3 ? kFmtRgb48 : kFmtGray16;
    const uint32_t spp = state.range(0) == 3 ? 3 : 1;
    const int32_t w = benchSize();
    // The table of amount 100, built as the stage builds it: the change is the Laplacian up to 16384.
    static std::vector<int32_t> table = [] {
        // One entry for each d from -65536 to 65535, stored at d + 65536. Positive values map to
        // themselves up to 16384; negative ones end one nearer to zero, so -1 gives 0, -5 gives
        // -4, and -16385 and below give -16384.
        std::vector<int32_t> t(131072);
        for (int32_t d = -65536; d < 65536; ++d)
            t[static_cast<size_t>(d + 65536)] = d >= 0 ? std::min(d, 16384) : -std::min(-d - 1, 16384);
        return t;
    }();
    // The centre weight of 5 less the four neighbours equals the sample plus its Laplacian, which
    // is why this mask can serve as the peer of the table above.
    const std::array<double, 9> sharpen{0, -1, 0, -1, 5, -1, 0, -1, 0};
    fiveLineRow(state, hub, stage, format,
                [w, spp](uint16_t* o, const uint16_t* a, const uint16_t* b, const uint16_t* c) {
                    // The table is static, so the lambda can use it without a capture and without
                    // copying 131072 entries.
                    sharpMapRow(o, a, b, c, w, spp, table.data());
                },
                &sharpen, 1);
    // At amount 100 the stage is vips' sharpening convolution where the Laplacian is small and the result
    // in range: equal for a Laplacian of 0 or more, one above for a negative one.
    const test::TestImage& img = image(format);
    std::vector<uint16_t> peer;
    // A second convolution, this time keeping its pixels. Without libvips there is nothing to
    // compare with, and the comparison counters are left out of the row.
    if (vipsConvSeconds(img, sharpen, 1, &peer) < 0)
        return;
    // The stage is pulled once more, outside the timed part, because the timing loop throws its
    // strips away.
    const test::ChainRun run = test::pullStage(stage, img, kStrip, kStrip);
    const std::vector<uint16_t> ours = run.samples16();
    const auto* in = reinterpret_cast<const uint16_t*>(img.bytes.data());
    const int64_t h = img.map.height(), line = static_cast<int64_t>(w) * spp;
    int64_t compared = 0, mismatched = 0;
    // The first and last rows and the first and last pixel of each row are left out, as they lack
    // a neighbour. If the two results differ in size nothing is compared, and both counters stay
    // 0: a mismatch count of 0 means something only beside a compared count above 0.
    for (int64_t y = 1; y + 1 < h && ours.size() == peer.size(); ++y)
        for (int64_t i = spp; i < line - spp; ++i) {
            const int64_t at = y * line + i;
            // Neighbours to the left and right are spp samples away, so each channel is compared
            // with itself.
            const int64_t lap = 4 * in[at] - in[at - line] - in[at + line] - in[at - spp] - in[at + spp];
            const int64_t conv = in[at] + lap;
            // Beyond 16384 the table holds its limit, and a result outside 0 to 65535 cannot be
            // stored in 16 bits, so equality is not expected in either case.
            if (std::abs(lap) > 16384 || conv < 0 || conv > 65535)
                continue;
            ++compared;
            // Example: a centre of 1000 with four neighbours of 1010 has a Laplacian of -40. The
            // convolution gives 960, the table gives -39, and the expected stage result is 961.
            mismatched += ours[static_cast<size_t>(at)] != peer[static_cast<size_t>(at)] + (lap < 0 ? 1 : 0);
        }
    state.counters["vips_compared"] = static_cast<double>(compared);
    state.counters["vips_mismatched"] = static_cast<double>(mismatched);
}

void BM_Tsmooth5(benchmark::State& state)
{
    test::TestHub hub;
    hub.publish(kIMnoiseReduction, ImageId(kImage), 1);
    hub.publish(kIMhwNoiseReductionLevel, 400);
    hub.publish(kIMhwBaseSmoothLevel, 0);
    Tsmooth5 stage(hub.hub(), kImage);
    (void)stage.configure(0);
    const int32_t w = benchSize();
    std::array<int32_t, 8193> table{};
    // 400 * 524280 is 209712000, which still fits in 32 bits, and the division gives 51211. That
    // lies outside the table's range of -4096 to 4096, so at this level each entry is simply v * 3
    // / 32, rounded toward zero: 100 gives 9, -100 gives -9, and 4096 gives 384.
    const int32_t limit = 400 * 524280 / 4095;
    for (int32_t v = -4096; v <= 4096; ++v)
        table[static_cast<size_t>(v + 4096)] = std::clamp(v, -limit, limit) * 3 / 32;
    const std::array<double, 9> ones{1, 1, 1, 1, 1, 1, 1, 1, 1};
    fiveLineRow(state, hub, stage, kFmtRgb48,
                [w, table](uint16_t* o, const uint16_t* a, const uint16_t* b, const uint16_t* c) {
                    // The literal 400 repeats the published noise reduction level; the two have to
                    // change together, or the plain loop would do other arithmetic than the stage
                    // is set to.
                    smoothRow(o, a, b, c, w, 3, 400, table.data());
                },
                &ones, 9);
}

// Argument 0 smooths in RGB, anything else in YCbCr. The estimator and the scratch lines are held
// by shared pointers because std::function copies its target, and all copies must work on the same
// state.
void BM_TbiselSmooth5(benchmark::State& state)
{
    test::TestHub hub;
    const bool ycc = state.range(0) != 0;
    TbiselSmooth5 stage(hub.hub(), ycc);
    stage.setOption(1);
    (void)stage.configure(0);
    const int32_t w = benchSize();
    // The plain loop: the estimator fed each line and the kernel (the conversions too in YCbCr).
    auto est = std::make_shared<NoiseEst>();
    (void)est->setup(w, w, 3, 5, 3, 2, 1);
    // Room for three lines of three samples per pixel, the window the kernel reads.
    auto scratch = std::make_shared<std::vector<uint16_t>>(static_cast<size_t>(w) * 9);
    fiveLineRow(state, hub, stage, kFmtRgb48,
                [w, ycc, est, scratch](uint16_t* o, const uint16_t* a, const uint16_t* b, const uint16_t* c) {
                    // The estimator takes one new line per output row, the lower one of the
                    // window, before its noise row is read. On the last row that is the replicated
                    // edge line.
                    est->addLine(c);
                    const size_t n = static_cast<size_t>(w) * 3;
                    uint16_t* s = scratch->data();
                    if (ycc) {
                        // The conversion works in place and the image is const and shared with
                        // other rows, so the lines are copied first. Only the newest is converted,
                        // which matches the cost of a sliding window; the pixels of this loop are
                        // not compared with anything.
                        std::memcpy(s, a, n * 2);
                        std::memcpy(s + n, b, n * 2);
                        std::memcpy(s + 2 * n, c, n * 2);
                        RgbToYcc16(s + 2 * n, w, 3); // one line enters converted per output line
                        a = s;
                        b = s + n;
                        c = s + 2 * n;
                    }
                    selectiveSmoothRow(o, a, b, c, w, 3, est->noiseRow(), ycc ? 1.0 : 2.5, ycc ? 4.0 : 2.5);
                    if (ycc)
                        YccToRgb16(o, w, 3);
                },
                nullptr, 0);
}

void BM_TselDarkProcessing(benchmark::State& state)
{
    test::TestHub hub;
    // Densities are published in 16.16 fixed point: 2.5 becomes 163840, and the strength of 65536
    // is 1.0. The plain loop's table is built from the same 2.5 and 1.0, so both sides use equal
    // settings.
    hub.publish(kIMdarkDensity, static_cast<int32_t>(2.5 * 65536));
    hub.publish(kIMdarkStrength, 65536);
    hub.publish(kIMdensityCurveEnable, 0);
    TselDarkProcessing stage(hub.hub());
    (void)stage.configure(0);
    const test::TestImage& img = image(kFmtRgb48);
    // One entry per 16-bit value, so any sample can index the table without a range check.
    std::vector<uint16_t> table(65536);
    buildDarkDensityTable(2.5, 1.0, table);
    for (auto _ : state) {
        const double ours = chainSeconds(stage, img, hub.hub());
        if (ours < 0) {
            state.SkipWithError("the chain failed");
            return;
        }
        report(state, ours, static_cast<double>(img.map.width()) * img.map.height());
        const double own = std::max(ours - sourceSeconds(img, hub.hub()), 1e-9);
        // Filled before the clock starts, so the plain loop writes to pages that are already in
        // memory.
        std::vector<uint16_t> copy(img.bytes.size() / 2, 1);
        const auto* in = reinterpret_cast<const uint16_t*>(img.bytes.data());
        const double start = now();
        for (size_t i = 0; i < copy.size(); ++i)
            copy[i] = table[in[i]];
        benchmark::DoNotOptimize(copy.data());
        state.counters["ratio_to_plain"] = (now() - start) / own;
    }
}

void BM_NoiseEst(benchmark::State& state)
{
    const test::TestImage& img = image(kFmtRgb48);
    const int32_t w = img.map.width(), h = img.map.height();
    for (auto _ : state) {
        // A new estimator for each run, set up before the clock starts: only the feeding of lines
        // and the reading of the noise row are timed.
        NoiseEst est;
        if (est.setup(w, h, 3, 5, 5, 5, 2) != kErrNone) {
            state.SkipWithError("setup failed");
            return;
        }
        const auto* in = reinterpret_cast<const uint16_t*>(img.bytes.data());
        const double start = now();
        for (int32_t y = 0; y < h; ++y) {
            est.addLine(in + static_cast<size_t>(y) * w * 3);
            // The row is requested after every line, as a filter would do, and marked as used so
            // that its computation is not dropped.
            benchmark::DoNotOptimize(est.noiseRow());
        }
        const double seconds = now() - start;
        report(state, seconds, static_cast<double>(w) * h);
        state.counters["ratio_to_memcpy"] = seconds / memcpySeconds(img.bytes.size());
    }
}

void BM_Tautosharp(benchmark::State& state)
{
    const int32_t k = static_cast<int32_t>(state.range(0));
    // Indexed by the benchmark argument, so that must stay within 0 to 4. The chosen value goes
    // into the third slot of the published estimates.
    const float sharpness[] = {0.1f, 0.02f, 0.007f, 0.003f, 0.0008f};
    const int32_t strength = k == 4 ? 4 : 2;
    test::TestHub hub;
    // Only the address is published, so the array has to live as long as the stage may read it.
    std::array<float, 4> estimates{1, 1, sharpness[k], 1};
    hub.publish(kIMautoSharpen, ImageId(kImage), 1);
    hub.publish(kIMsharpenLevel, ImageId(kImage), strength);
    hub.publishPointer(kIMsharpnessEstimate, ImageId(kImage), estimates.data());
    Tautosharp stage(hub.hub(), kImage);
    (void)stage.configure(0);
    const test::TestImage& img = image(kFmtRgb48);
    for (auto _ : state) {
        const double ours = chainSeconds(stage, img, hub.hub());
        // The row is meant to time one particular k. Should the stage plan another from these
        // estimates, the row is reported as failed and not filed under the wrong k.
        if (ours < 0 || stage.plan().k != k) {
            state.SkipWithError("the chain failed");
            return;
        }
        report(state, ours, static_cast<double>(img.map.width()) * img.map.height());
        state.counters["k"] = k;
        state.counters["box_side"] = stage.plan().kernels.b;
    }
}

/// ImageMagick's unsharp mask at radius b / 2, sigma radius / 2, one thread, on the raw image's first
/// 300 lines (its unsharp takes minutes on the whole image), less a run without the operator: for
/// context, in Mpixel/s beside the adaptive sharpening's rows.
void BM_ImageMagickUnsharp(benchmark::State& state)
{
    // The shell's own lookup decides: a non-zero status means the program is not on the path, and
    // the row is skipped.
    if (std::system("command -v convert-im6.q16 >/dev/null 2>&1") != 0) {
        state.SkipWithError("skipped: convert-im6.q16 is not installed");
        return;
    }
    const double radius = static_cast<double>(state.range(0));
    const test::TestImage& img = image(kFmtRgb48);
    const int32_t lines = std::min(img.map.height(), 300);
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "vortal-filter-bench";
    std::filesystem::create_directories(folder);
    const std::filesystem::path raw = folder / "in.rgb";
    {
        // The inner block closes the file, which flushes it, before the program is started to read
        // it.
        std::ofstream f(raw, std::ios::binary);
        f.write(reinterpret_cast<const char*>(img.bytes.data()),
                static_cast<std::streamsize>(img.map.bytesPerLine() * lines));
    }
    const std::string size = std::to_string(img.map.width()) + "x" + std::to_string(lines);
    // Times one whole conversion, process start and file reading and writing included. An empty
    // operator gives the baseline, which is subtracted below to leave the sharpening alone.
    auto run = [&](const std::string& op) {
        const std::string cmd = "convert-im6.q16 -limit thread 1 -endian LSB -size " + size + " -depth 16 rgb:" +
                                raw.string() + " " + op + " rgb:" + (folder / "out.rgb").string() + " 2>/dev/null";
        const double start = now();
        const int rc = std::system(cmd.c_str());
        return rc == 0 ? now() - start : -1.0;
    };
    for (auto _ : state) {
        const double base = run("");
        char op[64];
        // A radius of 17 gives "-unsharp 17.0x8.50".
        std::snprintf(op, sizeof op, "-unsharp %.1fx%.2f", radius, radius / 2);
        const double with = run(op);
        if (base < 0 || with < 0) {
            state.SkipWithError("convert-im6.q16 failed");
            return;
        }
        const double added = std::max(with - base, 1e-6);
        state.SetIterationTime(added);
        state.counters["radius"] = radius;
        state.counters["Mpixel/s"] = static_cast<double>(img.map.width()) * lines / added / 1e6;
    }
    std::filesystem::remove_all(folder);
}

void BM_TsharpMeasureAddedTime(benchmark::State& state)
{
    // The added time is small beside the pull itself, so the same chain runs with the measurement on and
    // off (autoSharpen 0: the stage passes the strips on), in turns, the best of several turns of each: one
    // slow pull on a loaded machine does not decide it.
    constexpr int kTurns = 5;
    test::TestHub hub;
    hub.publishPointer(kIMsharpnessEstimate, ImageId(kImage), nullptr);
    TsharpMeasure stage(hub.hub(), kImage);
    const test::TestImage& img = image(kFmtRgb48);
    // Publishes the switch first and then configures again, since the same stage object serves
    // both kinds of pass. A failed configure gives -1, like a failed chain.
    const auto pass = [&](int32_t autoSharpen) {
        hub.publish(kIMautoSharpen, ImageId(kImage), autoSharpen);
        return stage.configure(1) == kErrNone ? chainSeconds(stage, img, hub.hub()) : -1.0;
    };
    for (auto _ : state) {
        double with = 1e9, without = 1e9, copy = 1e9;
        float sharpness = 0.0f;
        for (int turn = 0; turn < kTurns; ++turn) {
            const double w = pass(1);
            // Read before the next pass, which configures the same stage with the measurement off.
            sharpness = stage.sharpness();
            const double wo = pass(0);
            if (w < 0 || wo < 0) {
                state.SkipWithError("the chain failed");
                return;
            }
            // Each minimum is kept on its own, so the difference may come from two different
            // turns. It can drop to zero or below through noise, which the lower bound of 1e-9
            // catches.
            with = std::min(with, w);
            without = std::min(without, wo);
            copy = std::min(copy, memcpySeconds(img.bytes.size()));
        }
        const double added = std::max(with - without, 1e-9);
        state.SetIterationTime(added);
        state.counters["ratio_to_memcpy"] = added / copy;
        state.counters["added_ms"] = added * 1e3;
        state.counters["memcpy_ms"] = copy * 1e3;
        state.counters["sharpness"] = sharpness;
    }
}

void BM_RetinexComparePass(benchmark::State& state)
{
    // One plane of the image's width and a sixth of its height: the lightness loop's passes, each
    // against a memcpy of the plane.
    const int32_t w = benchSize(), h = std::max(64, benchSize() / 6);
    std::vector<uint16_t> logPlane(static_cast<size_t>(w) * h), estimate(logPlane.size()), scratch(logPlane.size());
    for (size_t i = 0; i < logPlane.size(); ++i)
        logPlane[i] = sampleAt(static_cast<int64_t>(i % w), static_cast<int64_t>(i / w), 0);
    int32_t passes = 0;
    // Counts the passes by halving the step from w / 2 down to 1: four per step, and four more
    // once the step is smaller than the height. At 6000 x 1000 there are 12 steps, the first two
    // (3000 and 1500) with four passes and the other ten with eight, 88 in all.
    for (int32_t s = w / 2; s > 0; s /= 2)
        passes += 4 + (s < h ? 4 : 0);
    for (auto _ : state) {
        const double start = now();
        (void)Tretinex::lightness(logPlane.data(), w, h, estimate.data(), scratch.data(), {});
        const double seconds = now() - start;
        state.SetIterationTime(seconds);
        state.counters["passes"] = passes;
        // Time of an average pass over the time to copy one plane, at two bytes per sample.
        state.counters["pass_ratio_to_memcpy"] = seconds / passes / memcpySeconds(logPlane.size() * 2);
    }
}

/// Peak resident memory of a child that pulls a formula image of the given height through the stage.
double childPeakMB(const std::function<std::unique_ptr<Transform>(CollaboratorHub*)>& make, int32_t height)
{
    // A child per measurement gives each its own peak; within one process the peak never falls, so
    // a later run would inherit an earlier one's.
    const pid_t pid = ::fork();
    if (pid == 0) {
        test::TestHub hub;
        hub.publish(kIMdemoire, ImageId(kImage), 1);
        hub.publish(kIMautoSharpen, ImageId(kImage), 1);
        hub.publish(kIMsharpenLevel, ImageId(kImage), 3);
        std::array<float, 4> estimates{1, 1, 0.0008f, 1};
        hub.publishPointer(kIMsharpnessEstimate, ImageId(kImage), estimates.data());
        std::unique_ptr<Transform> stage = make(hub.hub());
        (void)stage->configure(0);
        // The samples are computed as they are asked for, so the source does not need the whole
        // image in memory and the peak reflects the stage.
        test::TestSource source(hub.hub(), work16(kFmtRgb48, benchSize(), height),
                                test::SampleFormula([](int64_t x, int64_t y, int64_t c) { return sampleAt(x, y, c); }));
        // _Exit leaves without running destructors or exit handlers, so the child does not go on
        // into the parent's remaining benchmarks or its cleanup. The exit code is its only report.
        std::_Exit(chainSeconds(*stage, source) < 0 ? 1 : 0);
    }
    int status = 0;
    rusage usage{};
    // wait4 returns the resource usage of exactly this child. A failed fork, an end by signal or a
    // non-zero exit code all give -1.
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    // Linux reports the peak in kilobytes, so this gives megabytes.
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Measures the same width at one and at four times the height. A peak_ratio near 1 shows memory
// that does not grow with the height; a stage holding the whole image would move toward 4.
void peakRow(benchmark::State& state, const std::function<std::unique_ptr<Transform>(CollaboratorHub*)>& make)
{
    for (auto _ : state) {
        const double start = now();
        const double low = childPeakMB(make, benchSize());
        const double high = childPeakMB(make, 4 * benchSize());
        state.SetIterationTime(now() - start);
        if (low < 0 || high < 0) {
            state.SkipWithError("the child failed");
            return;
        }
        state.counters["peak_MB_h1"] = low;
        state.counters["peak_MB_h4"] = high;
        state.counters["peak_ratio"] = high / low;
    }
}

void BM_PeakTdescreen(benchmark::State& state)
{
    peakRow(state, [](CollaboratorHub* hub) { return std::make_unique<Tdescreen>(hub, kImage); });
}

void BM_PeakTautosharp(benchmark::State& state)
{
    peakRow(state, [](CollaboratorHub* hub) { return std::make_unique<Tautosharp>(hub, kImage); });
}

/// Answers the retinex buffer of the image, as the image record does.
class RetinexRecord : public cCollaborator
{
public:
    RetinexRecord(CollaboratorHub* hub, TImageRecDest* dest) : cCollaborator(hub), m_dest(dest)
    {
        // Published for the lifetime of the object and withdrawn in the destructor under the same
        // key, so the hub must outlive the record.
        CoPublishKeyed(kIMimageBuffer, ImageId(kImage).key());
    }
    ~RetinexRecord() override { CoUnpublishKeyed(kIMimageBuffer, ImageId(kImage).key()); }
    // Answers with the destination only for the retinex kind of image buffer and with null for
    // everything else; the last two arguments are ignored. The pointer travels as void*, so the
    // receiver has to read it back as TImageRecDest.
    void* CoPublisherGetIndexedPointer(int32_t id, uint32_t kind, uint32_t, uint32_t) override
    {
        return id == kIMimageBuffer && kind == kRetinexBuffer ? m_dest : nullptr;
    }

private:
    // Not owned: the destination is declared before the record and therefore destroyed after it.
    TImageRecDest* m_dest;
};

/// The retinex mask pass over a formula source of the bench size in a child: its peak memory beside the
/// three 16-bit planes it may hold.
void BM_PeakRetinexMask(benchmark::State& state)
{
    for (auto _ : state) {
        const double start = now();
        const pid_t pid = ::fork();
        if (pid == 0) {
            // A writable array, because mkdtemp replaces the X characters in place with the name
            // it created.
            char folder[] = "/tmp/vortal-retinex-bench-XXXXXX";
            if (::mkdtemp(folder) == nullptr)
                std::_Exit(2);
            const std::filesystem::path path(folder);
            int rc = 1;
            {
                // The block ends before the folder is removed, so the stage, record and
                // destination are destroyed first. _Exit would not run their destructors.
                test::TestHub hub;
                hub.publishPointer(kIMtempDirName, const_cast<std::filesystem::path*>(&path));
                hub.publish(kIMretinex, ImageId(kImage), 1);
                hub.publish(kIMcancelLevel, 0);
                TImageRecDest dest(hub.hub(), kImage, kFullRes);
                RetinexRecord record(hub.hub(), &dest);
                Tretinex stage(hub.hub(), kImage);
                (void)stage.configure(4);
                test::TestSource source(hub.hub(), work16(kFmtRgb48, benchSize(), benchSize()),
                                        test::SampleFormula([](int64_t x, int64_t y, int64_t c) { return sampleAt(x, y, c); }));
                // A pull without errors is not enough: the pass also has to have left something in
                // the destination.
                rc = chainSeconds(stage, source) < 0 || dest.isEmpty() ? 1 : 0;
            }
            std::filesystem::remove_all(path);
            std::_Exit(rc);
        }
        int status = 0;
        rusage usage{};
        if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the child failed");
            return;
        }
        state.SetIterationTime(now() - start);
        // The byte count the stage itself gives for this size, turned into megabytes so that it
        // can be divided into the measured peak.
        const double budgetMB = static_cast<double>(Tretinex::maskPassBytes(benchSize(), benchSize())) / 1048576.0;
        state.counters["peak_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
        state.counters["planes_MB"] = budgetMB;
        state.counters["peak_over_planes"] = static_cast<double>(usage.ru_maxrss) / 1024.0 / budgetMB;
    }
}

// The ratio rows subtract the source's own pull (it copies the image into the strips) from the chain.
// The peak-memory rows first, while this process holds no image of its own.
BENCHMARK(BM_PeakTdescreen)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
// Rows run in the order they are registered. Manual time means the reported figure is what the row
// passes to SetIterationTime, so preparation and the peers' runs are not counted.
BENCHMARK(BM_PeakTautosharp)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakRetinexMask)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TselDarkProcessing)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NoiseEst)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tdescreen)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
// The arguments are samples per pixel: one row for RGB, one for gray.
BENCHMARK(BM_TsharpMap)->Arg(3)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tsmooth5)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TbiselSmooth5)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
// The two ends of the sharpness table; the last one also runs at strength 4 instead of 2.
BENCHMARK(BM_Tautosharp)->Arg(0)->Arg(4)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageMagickUnsharp)->Arg(3)->Arg(17)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TsharpMeasureAddedTime)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RetinexComparePass)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
