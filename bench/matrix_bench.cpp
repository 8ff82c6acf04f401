// The colour-matrix stage and the image-type stage over a 6000 x 4000 16-bit RGB image in strips of 64
// lines, on one thread, as a chain pulls them: a source copies each strip out of the image, the stage
// works on it. Each case times, in the same run:
//   - the stage;
//   - a plain loop of the same arithmetic over the same bytes (the strip copied out, then one loop of the
//     formula): "speed_vs_loop" is the loop's time over the stage's (1.0: as fast as the plain loop);
//   - the peer, libvips in process (one thread, operation cache off, memory to memory): vips_recomb with
//     the same 3x3 matrix (or the luminance row) and vips_cast_ushort: "speed_vs_vips" is libvips' time
//     over the stage's. Built without libvips, the peer is reported as skipped ("vips_skipped" 1).
// BM_DensityWeightRebuild times the rebuild of the 196606 density-curve weights; BM_PeakMemory runs the
// matrix stage (curve on) over images of 4000 and 16000 lines in child processes and reports their peak
// resident sizes ("peak_ratio" 1.0: the height costs no memory).

#include "core/base/CollaboratorHub.h"
#include "core/base/MessageIds.h"
#include "pipeline/frame/PixelFormat.h"
#include "pipeline/frame/TlineBuffer.h"
#include "stages/colour/matrix/TmatrixMult.h"
#include "stages/colour/output/Timtyp.h"
#include "stages/colour/tables/TdensityTables.h"
#include "support/TestHub.h"
#include "support/TestSource.h"

#include <algorithm>
#include <array>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#if VORTAL_HAVE_VIPS
#include <vips/vips.h>
#endif

namespace {

using namespace vortal;
using Clock = std::chrono::steady_clock;

constexpr int32_t kWidth = 6000;
constexpr int32_t kHeight = 4000;
constexpr int32_t kStripLines = 64;
constexpr std::array<double, 9> kMatrix = {1.25, -0.125, -0.125, -0.125, 1.25, -0.125, -0.125, -0.125, 1.25};
constexpr std::array<double, 6> kCross = {0.05, 0.02, -0.04, 0.03, 0.01, -0.02};

double seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

TimageMap rgb48Map(int32_t height)
{
    TimageMap map = test::testMap(kFmtRgb48, kWidth, height);
    map.setFamily(kFamilyWork16);
    map.setFormat(kFmtRgb48);
    return map;
}

/// The benchmark image: a smooth gradient with noise, every level in use.
const test::TestImage& benchImage()
{
    static const test::TestImage image = [] {
        const TimageMap map = rgb48Map(kHeight);
        std::vector<uint8_t> bytes(static_cast<size_t>(map.bytesPerLine()) * kHeight);
        auto* s = reinterpret_cast<uint16_t*>(bytes.data());
        uint32_t noise = 12345;
        for (size_t i = 0; i < bytes.size() / 2; ++i) {
            noise = noise * 1664525u + 1013904223u;
            s[i] = static_cast<uint16_t>((i * 7 + (noise >> 20)) & 0xFFFF);
        }
        return test::TestImage::of(map, std::move(bytes));
    }();
    return image;
}

/// A matrix stage with the benchmark's matrix, and optionally crosstalk and the density curve.
class BenchMatrix : public TmatrixMult
{
public:
    BenchMatrix(CollaboratorHub* hub, bool cross, bool curve) : TmatrixMult(hub), m_cross(cross)
    {
        m_densityCurve = curve;
    }

protected:
    void makeMatrix() override
    {
        m_matrix.set(kMatrix);
        m_crossMatrix.setZero();
        if (m_cross)
            for (size_t k = 0; k < kCross.size(); ++k)
                m_crossMatrix.setElement(kCrosstalkElements[k][0], kCrosstalkElements[k][1], kCross[k]);
    }

public:
    Status configure(int32_t) override
    {
        makeMatrix();
        return kErrNone;
    }

private:
    bool m_cross;
};

/// Pulls the whole chain ending in `last` in strips into `strip`; the seconds it took.
double pullAll(Transform& last, TlineBuffer& strip)
{
    const auto start = Clock::now();
    if (last.init() != kErrNone)
        return -1;
    for (;;) {
        int32_t lines = kStripLines;
        if (last.getImage(&lines, &strip) != kErrNone)
            return -1;
        if (lines == 0)
            break;
        benchmark::ClobberMemory();
    }
    (void)last.term();
    return seconds(start);
}

// ---------------------------------------------------------------------------------------------------------
// The plain loops: the formulas written once, straight, over each strip copied out of the image.

inline uint16_t clamp16(int64_t v)
{
    return static_cast<uint16_t>(v < 0 ? 0 : v > 65535 ? 65535 : v);
}

std::array<int32_t, 9> fixedMatrix()
{
    std::array<int32_t, 9> m{};
    for (size_t k = 0; k < 9; ++k)
        m[k] = static_cast<int32_t>(std::trunc(kMatrix[k] * 16384 + 0.5));
    return m;
}

void loopPlain(uint16_t* p, size_t pixels, const std::array<int32_t, 9>& m)
{
    const int32_t s0 = m[0] + m[1] + m[2], s1 = m[3] + m[4] + m[5], s2 = m[6] + m[7] + m[8];
    for (size_t i = 0; i < pixels; ++i, p += 3) {
        const int32_t R = p[0], G = p[1], B = p[2];
        const int32_t r = std::max(R, 255), g = std::max(G, 255), b = std::max(B, 255);
        p[0] = clamp16((s0 * R - (r - g) * m[1] - (r - b) * m[2]) >> 14);
        p[1] = clamp16((s1 * G - (g - r) * m[3] - (g - b) * m[5]) >> 14);
        p[2] = clamp16((s2 * B - (b - r) * m[6] - (b - g) * m[7]) >> 14);
    }
}

void loopCross(uint16_t* p, size_t pixels, const std::array<int32_t, 6>& x, const TdensityTables& t)
{
    const int64_t cap = t.linearToDensity(255);
    for (size_t i = 0; i < pixels; ++i, p += 3) {
        const int64_t dR = t.linearToDensity(p[0]), dG = t.linearToDensity(p[1]), dB = t.linearToDensity(p[2]);
        const int64_t cR = std::min(dR, cap), cG = std::min(dG, cap), cB = std::min(dB, cap);
        p[0] = t.densityToLinear(static_cast<int32_t>(dR + (((cR - cG) * x[0] + (cR - cB) * x[1]) >> 14)));
        p[1] = t.densityToLinear(static_cast<int32_t>(dG + (((cG - cR) * x[2] + (cG - cB) * x[3]) >> 14)));
        p[2] = t.densityToLinear(static_cast<int32_t>(dB + (((cB - cR) * x[4] + (cB - cG) * x[5]) >> 14)));
    }
}

void loopCurve(uint16_t* p, size_t pixels, const std::array<int32_t, 9>& m, const std::vector<double>& w)
{
    for (size_t i = 0; i < pixels; ++i, p += 3) {
        const int64_t R = p[0], G = p[1], B = p[2];
        const double wt = w[static_cast<size_t>(R + G + B)];
        const int64_t a = static_cast<int64_t>((1 - wt) * 16384 + 0.5), h = static_cast<int64_t>(wt / 2 * 16384 + 0.5);
        int64_t e[9];
        for (int k = 0; k < 9; ++k) {
            const int row = k / 3, col = k % 3;
            e[k] = (a * m[k] + h * (m[((row + 1) % 3) * 3 + col] + m[((row + 2) % 3) * 3 + col])) >> 14;
        }
        const int64_t r = std::max<int64_t>(R, 255), g = std::max<int64_t>(G, 255), b = std::max<int64_t>(B, 255);
        p[0] = clamp16(((e[0] + e[1] + e[2]) * R - (r - g) * e[1] - (r - b) * e[2]) >> 14);
        p[1] = clamp16(((e[3] + e[4] + e[5]) * G - (g - r) * e[3] - (g - b) * e[5]) >> 14);
        p[2] = clamp16(((e[6] + e[7] + e[8]) * B - (b - r) * e[6] - (b - g) * e[7]) >> 14);
    }
}

void loopLuminance(const uint16_t* rgb, uint16_t* grey, size_t pixels)
{
    for (size_t i = 0; i < pixels; ++i) {
        const double y = 0.3 * rgb[3 * i] + 0.59 * rgb[3 * i + 1] + 0.11 * rgb[3 * i + 2] + 0.5;
        grey[i] = static_cast<uint16_t>(std::min(static_cast<int32_t>(y), 65535));
    }
}

/// Copies each strip out of the image and runs `work` on it (rgb strip, its pixel count); the seconds.
template <typename Work>
double loopOverStrips(Work&& work)
{
    const test::TestImage& image = benchImage();
    const size_t lineBytes = static_cast<size_t>(image.map.bytesPerLine());
    std::vector<uint16_t> strip(lineBytes / 2 * kStripLines);
    const auto start = Clock::now();
    for (int32_t y = 0; y < kHeight; y += kStripLines) {
        const int32_t lines = std::min(kStripLines, kHeight - y);
        std::memcpy(strip.data(), image.line(y), lineBytes * static_cast<size_t>(lines));
        work(strip.data(), static_cast<size_t>(kWidth) * static_cast<size_t>(lines));
        benchmark::ClobberMemory();
    }
    return seconds(start);
}

// ---------------------------------------------------------------------------------------------------------
// The peer.

/// libvips' time for recomb with the matrix (rows x 3) and a cast to 16 bits, memory to memory; < 0 when
/// libvips is not there or failed.
double vipsSeconds(const double* matrix, int rows)
{
#if VORTAL_HAVE_VIPS
    static const bool ready = [] {
        setenv("VIPS_CONCURRENCY", "1", 1);
        if (VIPS_INIT("matrix_bench") != 0)
            return false;
        vips_concurrency_set(1);
        vips_cache_set_max(0);
        return true;
    }();
    if (!ready)
        return -1;
    const test::TestImage& image = benchImage();
    const auto start = Clock::now();
    VipsImage* in = vips_image_new_from_memory(image.bytes.data(), image.bytes.size(), kWidth, kHeight, 3,
                                               VIPS_FORMAT_USHORT);
    VipsImage* m = vips_image_new_matrix_from_array(3, rows, matrix, rows * 3);
    VipsImage* recombined = nullptr;
    VipsImage* cast = nullptr;
    double result = -1;
    if (in != nullptr && m != nullptr && vips_recomb(in, &recombined, m, nullptr) == 0 &&
        vips_cast_ushort(recombined, &cast, nullptr) == 0) {
        size_t size = 0;
        void* out = vips_image_write_to_memory(cast, &size);
        if (out != nullptr) {
            benchmark::DoNotOptimize(static_cast<uint8_t*>(out)[size / 2]);
            g_free(out);
            result = seconds(start);
        }
    }
    for (VipsImage* object : {cast, recombined, m, in})
        if (object != nullptr)
            g_object_unref(object);
    return result;
#else
    (void)matrix;
    (void)rows;
    return -1;
#endif
}

/// peer: libvips' seconds, 0 for a case without a peer, below 0 when libvips was not there.
void report(benchmark::State& state, double stage, double loop, double peer)
{
    state.SetIterationTime(stage);
    state.counters["stage_ms"] = stage * 1e3;
    state.counters["loop_ms"] = loop * 1e3;
    state.counters["speed_vs_loop"] = loop / stage;
    if (peer > 0) {
        state.counters["vips_ms"] = peer * 1e3;
        state.counters["speed_vs_vips"] = peer / stage;
    } else if (peer < 0) {
        state.counters["vips_skipped"] = 1;
    }
}

void runMatrix(benchmark::State& state, bool cross, bool curve, bool withPeer)
{
    CollaboratorHub hub;
    BenchMatrix stage(&hub, cross, curve);
    (void)stage.configure(0);
    test::TestSource source(&hub, benchImage(), kStripLines);
    if (stage.setSource(&source) != kErrNone) {
        state.SkipWithError("link failed");
        return;
    }
    const TimageMap map = rgb48Map(kStripLines);
    TlineBuffer strip(&map);
    if (!strip.resize(kStripLines)) {
        state.SkipWithError("no memory");
        return;
    }
    const std::array<int32_t, 9> m = fixedMatrix();
    std::array<int32_t, 6> x{};
    for (size_t k = 0; k < 6; ++k)
        x[k] = static_cast<int32_t>(std::trunc(kCross[k] * 16384 + 0.5));
    TdensityTables tables;
    (void)tables.build();
    std::vector<double> weights(TmatrixMult::kDensityWeights);
    for (int32_t s = 0; s < TmatrixMult::kDensityWeights; ++s)
        weights[static_cast<size_t>(s)] = stage.densityWeight(s);
    (void)pullAll(stage, strip); // warm: tables and weights built
    for (size_t s = 0; s < weights.size(); ++s)
        weights[s] = stage.densityWeight(static_cast<int32_t>(s));

    for (auto _ : state) {
        const double stageTime = pullAll(stage, strip);
        const double loopTime = loopOverStrips([&](uint16_t* p, size_t pixels) {
            if (cross)
                loopCross(p, pixels, x, tables);
            if (curve)
                loopCurve(p, pixels, m, weights);
            else
                loopPlain(p, pixels, m);
        });
        const double peer = withPeer ? vipsSeconds(kMatrix.data(), 3) : 0;
        report(state, stageTime, loopTime, peer);
    }
}

void BM_MatrixPlain(benchmark::State& state)
{
    runMatrix(state, false, false, true);
}
void BM_MatrixCrosstalk(benchmark::State& state)
{
    runMatrix(state, true, false, false);
}
void BM_MatrixCurve(benchmark::State& state)
{
    runMatrix(state, false, true, false);
}

void BM_TimtypLuminance(benchmark::State& state)
{
    test::TestHub hub;
    const ImageId image(1);
    hub.publish(kIMhwColorCapable, 1);
    Timtyp stage(hub.hub(), image);
    (void)hub.CoPutValueKeyed(kIMimageType, Timtyp::kTypeGray, image.key());
    (void)stage.configure(0);
    test::TestSource source(hub.hub(), benchImage(), kStripLines);
    if (stage.setSource(&source) != kErrNone) {
        state.SkipWithError("link failed");
        return;
    }
    TimageMap greyMap = test::testMap(kFmtGray16, kWidth, kStripLines);
    greyMap.setFamily(kFamilyWork16);
    greyMap.setFormat(kFmtGray16);
    TlineBuffer strip(&greyMap);
    if (!strip.resize(kStripLines)) {
        state.SkipWithError("no memory");
        return;
    }
    std::vector<uint16_t> grey(static_cast<size_t>(kWidth) * kStripLines);
    const double luma[3] = {0.3, 0.59, 0.11};
    for (auto _ : state) {
        const double stageTime = pullAll(stage, strip);
        const double loopTime =
            loopOverStrips([&](uint16_t* p, size_t pixels) { loopLuminance(p, grey.data(), pixels); });
        report(state, stageTime, loopTime, vipsSeconds(luma, 1));
    }
}

void BM_DensityWeightRebuild(benchmark::State& state)
{
    CollaboratorHub hub;
    BenchMatrix stage(&hub, false, true);
    for (auto _ : state) {
        if (!stage.buildDensityCurve())
            state.SkipWithError("no memory");
        benchmark::ClobberMemory();
    }
}

/// Peak resident kilobytes of a child that runs the matrix stage (curve and crosstalk on) over an image
/// of the height made line by line (no whole image held).
long childPeakKb(int32_t height)
{
    const pid_t child = fork();
    if (child == 0) {
        CollaboratorHub hub;
        BenchMatrix stage(&hub, true, true);
        (void)stage.configure(0);
        test::TestSource source(&hub, rgb48Map(height), test::LineFill([](int64_t y, std::span<uint8_t> line) {
                                    for (size_t i = 0; i < line.size(); ++i)
                                        line[i] = static_cast<uint8_t>(i * 31 + static_cast<size_t>(y));
                                }));
        source.setStripHeight(kStripLines);
        const TimageMap map = rgb48Map(kStripLines);
        TlineBuffer strip(&map);
        const bool ok = strip.resize(kStripLines) && stage.setSource(&source) == kErrNone && pullAll(stage, strip) > 0;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_maxrss;
}

void BM_PeakMemory(benchmark::State& state)
{
    for (auto _ : state) {
        const long low = childPeakKb(4000);
        const long high = childPeakKb(16000);
        if (low <= 0 || high <= 0) {
            state.SkipWithError("child failed");
            return;
        }
        state.counters["peak_kb_4000"] = static_cast<double>(low);
        state.counters["peak_kb_16000"] = static_cast<double>(high);
        state.counters["peak_ratio"] = static_cast<double>(high) / static_cast<double>(low);
    }
}

// The memory case first, while the process holds no image.
BENCHMARK(BM_PeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DensityWeightRebuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatrixPlain)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatrixCrosstalk)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatrixCurve)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimtypLuminance)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
