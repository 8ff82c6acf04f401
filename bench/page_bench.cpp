// The page analyser on a 400-dpi scan bed (3400 x 4680, 16-bit grey and RGB, four photos), one thread.
//
//   BM_PageAnalyse/<grey|rgb>   analyse() after the page was fed; "ratio_to_leptonica" is its time over
//                               that of the same Leptonica calls made directly on 8-bit images built here
//                               (the floor, timed in the same run: what is left is the analyser's own
//                               work, the region shapes and types); "feed_ms" is begin plus the strips
//   BM_PageStripCopy/<...>      addStrip over the whole page in 64-line strips; "ratio_to_memcpy" is
//                               memcpy's time of the same bytes over the copy's (1.0: as fast as memcpy)
//   BM_PagePeakRss/<...>        this program run again as a child feeds and analyses the page, drawing each
//                               strip as it goes (it never holds the whole page), and reports its peak
//                               resident size against the budget of 4 bytes a pixel plus 32 MB

#include "platform/page/LeptonicaPageAnalyser.h"

#include <allheaders.h>
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

using namespace vortal;

constexpr int32_t kWidth = 3400;
constexpr int32_t kHeight = 4680;
constexpr int32_t kResolution = 400;
constexpr int32_t kStripLines = 64;

struct PhotoPlace
{
    double cx, cy, w, h, degrees;
};
/// Four photos of 3 x 4 to 4 x 5 inches, three of them turned.
constexpr PhotoPlace kPhotos[] = {
    {900, 1100, 1600, 1200, 0.0},
    {2500, 1150, 1200, 1600, 3.5},
    {900, 3300, 1400, 1800, -7.0},
    {2620, 3400, 1300, 1700, 12.0},
};

/// The levels of one pixel (8-bit, RGB) of the bed: white, or a photo's texture.
void bedPixel(int32_t x, int32_t y, uint8_t* rgb)
{
    rgb[0] = rgb[1] = rgb[2] = 255;
    for (const PhotoPlace& p : kPhotos) {
        const double a = p.degrees * 3.14159265358979323846 / 180.0;
        const double dx = x + 0.5 - p.cx, dy = y + 0.5 - p.cy;
        const double u = dx * std::cos(a) + dy * std::sin(a), v = -dx * std::sin(a) + dy * std::cos(a);
        if (std::abs(u) < 0.5 * p.w && std::abs(v) < 0.5 * p.h) {
            rgb[0] = uint8_t(120 + 80 * std::sin(u / 23.0));
            rgb[1] = uint8_t(100 + 60 * std::cos(v / 17.0));
            rgb[2] = uint8_t(80 + 50 * std::sin((u + v) / 31.0));
            return;
        }
    }
}

/// The 8-bit bed, made once: three samples a pixel.
const std::vector<uint8_t>& bed8()
{
    static const std::vector<uint8_t> bed = [] {
        std::vector<uint8_t> b(size_t(kWidth) * kHeight * 3);
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x)
                bedPixel(x, y, &b[(size_t(y) * kWidth + size_t(x)) * 3]);
        return b;
    }();
    return bed;
}

/// Rows first..first+lines of the bed as 16-bit samples (grey: the luminance), from the 8-bit bed or,
/// when `drawn`, drawn pixel by pixel without it.
void bedRows16(bool rgb, int32_t first, int32_t lines, std::vector<uint16_t>& out, bool drawn = false)
{
    const int32_t samples = rgb ? 3 : 1;
    out.resize(size_t(kWidth) * size_t(lines) * size_t(samples));
    for (int32_t y = 0; y < lines; ++y)
        for (int32_t x = 0; x < kWidth; ++x) {
            uint8_t drawnPixel[3];
            if (drawn)
                bedPixel(x, first + y, drawnPixel);
            const uint8_t* p = drawn ? drawnPixel : &bed8()[(size_t(first + y) * kWidth + size_t(x)) * 3];
            uint16_t* q = &out[(size_t(y) * kWidth + size_t(x)) * size_t(samples)];
            if (rgb) {
                for (int k = 0; k < 3; ++k)
                    q[k] = uint16_t(p[k] * 257u);
            } else {
                q[0] = uint16_t(((77u * p[0] + 150u * p[1] + 29u * p[2]) >> 8) * 257u);
            }
        }
}

const std::vector<uint16_t>& bed16(bool rgb)
{
    static std::vector<uint16_t> pages[2];
    std::vector<uint16_t>& page = pages[rgb ? 1 : 0];
    if (page.empty())
        bedRows16(rgb, 0, kHeight, page);
    return page;
}

PageSetup bedSetup(bool rgb)
{
    PageSetup setup;
    setup.width = kWidth;
    setup.height = kHeight;
    setup.depth = rgb ? kPageDepthRgb48 : kPageDepthGray16;
    setup.resolution = kResolution;
    setup.lidColour = 255;
    return setup;
}

bool feed(PageAnalyser& analyser, bool rgb)
{
    const std::vector<uint16_t>& page = bed16(rgb);
    const int64_t rowSamples = int64_t(kWidth) * (rgb ? 3 : 1);
    if (analyser.begin(bedSetup(rgb)) != PageStatus::kOk)
        return false;
    for (int32_t y = 0; y < kHeight; y += kStripLines)
        if (analyser.addStrip(page.data() + y * rowSamples, std::min(kStripLines, kHeight - y), rowSamples * 2) !=
            PageStatus::kOk)
            return false;
    return analyser.endInput() == PageStatus::kOk;
}

// ---- The floor: the analyser's Leptonica calls, made directly --------------------------------------------

struct PixDrop
{
    void operator()(PIX* p) const { pixDestroy(&p); }
};
using Pix = std::unique_ptr<PIX, PixDrop>;

/// The 8-bit luminance of the bed as a Leptonica image, or (chroma) its largest minus smallest channel.
Pix bedImage(bool chroma)
{
    const std::vector<uint8_t>& bed = bed8();
    Pix image(pixCreate(kWidth, kHeight, 8));
    for (int32_t y = 0; y < kHeight; ++y) {
        uint32_t* line = pixGetData(image.get()) + int64_t(y) * pixGetWpl(image.get());
        for (int32_t x = 0; x < kWidth; ++x) {
            const uint8_t* p = &bed[(size_t(y) * kWidth + size_t(x)) * 3];
            const uint32_t hi = std::max({p[0], p[1], p[2]}), lo = std::min({p[0], p[1], p[2]});
            SET_DATA_BYTE(line, x, chroma ? hi - lo : (77u * p[0] + 150u * p[1] + 29u * p[2]) >> 8);
        }
    }
    pixSetResolution(image.get(), kResolution, kResolution);
    return image;
}

void floorSkew(PIX* binary)
{
    l_float32 angle = 0, confidence = 0;
    pixFindSkewOrthogonalRange(binary, &angle, &confidence, 4, 2, 22.0f, 1.0f, 0.01f, 1.5f);
    benchmark::DoNotOptimize(angle);
}

void floorAnalysis(PIX* luma, PIX* chroma)
{
    // The page at 200 ppi.
    Pix half(pixScaleAreaMap2(luma));
    Pix page(pixOtsuThreshOnBackgroundNorm(half.get(), nullptr, 10, 15, 100, 50, 255, 2, 2, 0.1f, nullptr));
    half.reset();
    Pix kept(pixSelectBySize(page.get(), kResolution / 100, kResolution / 100, 8, L_SELECT_IF_EITHER,
                             L_SELECT_IF_GTE, nullptr));
    l_float32 fraction = 0;
    pixForegroundFraction(kept.get(), &fraction);
    kept.reset();
    l_float32 angle = 0, confidence = 0;
    pixFindSkewOrthogonalRange(page.get(), &angle, &confidence, 2, 1, 22.0f, 1.0f, 0.01f, 1.5f);
    Pix straight;
    if (confidence >= 3.0f && angle != 0.0f)
        straight.reset(pixRotate(page.get(), angle * 3.14159265f / 180.0f, L_ROTATE_SAMPLING, L_BRING_IN_WHITE, 0, 0));
    l_float32 up = 0, left = 0;
    l_int32 orient = 0;
    pixOrientDetect(straight ? straight.get() : page.get(), &up, &left, 0, 0);
    makeOrientDecision(up, left, 0, 0, &orient, 0);
    page.reset();

    Pix dark(pixThresholdToBinary(luma, 255 - 24));
    Pix closed(pixCloseSafeBrick(nullptr, dark.get(), kResolution / 10, kResolution / 10));
    BOXA* components = pixConnComp(closed.get(), nullptr, 8);
    BOXA* large = boxaSelectBySize(components, kResolution / 4, kResolution / 4, L_SELECT_IF_BOTH,
                                   L_SELECT_IF_GTE, nullptr);
    BOXA* merged = boxaCombineOverlaps(large, nullptr);
    for (int32_t i = 0; i < boxaGetCount(merged); ++i) {
        BOX* box = boxaGetBox(merged, i, L_CLONE);
        Pix clip(pixClipRectangle(closed.get(), box, nullptr));
        Pix mask(pixFillClosedBorders(clip.get(), 4));
        pixOr(mask.get(), mask.get(), clip.get());
        Pix framed(pixAddBorder(mask.get(), 1, 0));
        Pix outline(pixExtractBoundary(framed.get(), 0));
        floorSkew(outline.get());
        // The region's levels, copied out for counting its type.
        Pix levels(pixClipRectangle(luma, box, nullptr));
        Pix chromas(chroma != nullptr ? pixClipRectangle(chroma, box, nullptr) : nullptr);
        benchmark::DoNotOptimize(levels.get());
        benchmark::DoNotOptimize(chromas.get());
        boxDestroy(&box);
    }
    boxaDestroy(&merged);
    boxaDestroy(&large);
    boxaDestroy(&components);
}

double secondsOf(const std::function<void()>& work, int repeats)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < repeats; ++i)
        work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / repeats;
}

// ---- Benchmarks ------------------------------------------------------------------------------------------

void BM_PageAnalyse(benchmark::State& state)
{
    const bool rgb = state.range(0) != 0;
    bed16(rgb);
    double analyseSeconds = 0, feedSeconds = 0;
    int32_t regions = 0;
    for (auto _ : state) {
        state.PauseTiming();
        LeptonicaPageAnalyser analyser;
        const auto fed = std::chrono::steady_clock::now();
        if (!feed(analyser, rgb)) {
            state.SkipWithError("feeding failed");
            return;
        }
        feedSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - fed).count();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        if (analyser.analyse() != PageStatus::kOk) {
            state.SkipWithError("analysis failed");
            return;
        }
        analyseSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        regions = analyser.regionCount();
    }
    const double iterations = double(state.iterations());
    Pix luma = bedImage(false);
    Pix chroma = rgb ? bedImage(true) : nullptr;
    const double floorSeconds = secondsOf([&] { floorAnalysis(luma.get(), chroma.get()); }, 5);
    state.counters["regions"] = regions;
    state.counters["analyse_ms"] = 1e3 * analyseSeconds / iterations;
    state.counters["feed_ms"] = 1e3 * feedSeconds / iterations;
    state.counters["leptonica_ms"] = 1e3 * floorSeconds;
    state.counters["ratio_to_leptonica"] = analyseSeconds / iterations / floorSeconds;
}
BENCHMARK(BM_PageAnalyse)->ArgName("rgb")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PageStripCopy(benchmark::State& state)
{
    const bool rgb = state.range(0) != 0;
    const std::vector<uint16_t>& page = bed16(rgb);
    const int64_t rowSamples = int64_t(kWidth) * (rgb ? 3 : 1);
    const size_t bytes = page.size() * sizeof(uint16_t);
    double copySeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        LeptonicaPageAnalyser analyser;
        if (analyser.begin(bedSetup(rgb)) != PageStatus::kOk) {
            state.SkipWithError("begin failed");
            return;
        }
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        for (int32_t y = 0; y < kHeight; y += kStripLines)
            benchmark::DoNotOptimize(analyser.addStrip(page.data() + y * rowSamples,
                                                       std::min(kStripLines, kHeight - y), rowSamples * 2));
        copySeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    std::vector<uint8_t> target(bytes);
    const double memcpySeconds = secondsOf(
        [&] {
            std::memcpy(target.data(), page.data(), bytes);
            benchmark::ClobberMemory();
        },
        5);
    const double perCopy = copySeconds / double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    state.counters["memcpy_ms"] = 1e3 * memcpySeconds;
    state.counters["ratio_to_memcpy"] = memcpySeconds / perCopy;
}
BENCHMARK(BM_PageStripCopy)->ArgName("rgb")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

/// The environment variable that makes this program the peak-size child: "grey" or "rgb".
constexpr const char* kChildVariable = "VORTAL_PAGE_BENCH_RSS_CHILD";

/// The process's peak resident size (VmHWM: unlike getrusage's, it starts afresh at exec).
double peakResidentBytes()
{
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr)
        return -1;
    char line[256];
    double peak = -1;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        long kib = 0;
        if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1)
            peak = double(kib) * 1024.0;
    }
    std::fclose(status);
    return peak;
}

/// In the child (a fresh process, so that nothing of the parent counts): feeds and analyses the bed strip
/// by strip, drawing each strip as it goes, and writes its peak resident size in bytes to standard output.
[[noreturn]] void runRssChild(bool rgb)
{
    LeptonicaPageAnalyser analyser;
    double peak = -1;
    std::vector<uint16_t> strip;
    if (analyser.begin(bedSetup(rgb)) == PageStatus::kOk) {
        bool fed = true;
        for (int32_t y = 0; y < kHeight && fed; y += kStripLines) {
            const int32_t lines = std::min(kStripLines, kHeight - y);
            bedRows16(rgb, y, lines, strip, true);
            fed = analyser.addStrip(strip.data(), lines, int64_t(kWidth) * (rgb ? 3 : 1) * 2) == PageStatus::kOk;
        }
        if (fed && analyser.endInput() == PageStatus::kOk && analyser.analyse() == PageStatus::kOk)
            peak = peakResidentBytes();
    }
    const ssize_t written = write(STDOUT_FILENO, &peak, sizeof peak);
    _exit(written == sizeof peak ? 0 : 1);
}

/// Becomes the child before the benchmarks start when the variable is set.
const bool kIsRssChild = [] {
    const char* mode = std::getenv(kChildVariable);
    if (mode != nullptr)
        runRssChild(std::strcmp(mode, "rgb") == 0);
    return false;
}();

/// Runs this program again as the peak-size child; answers its peak in bytes, or -1.
double childPeakRss(bool rgb)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeEnds[1], STDOUT_FILENO);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        setenv(kChildVariable, rgb ? "rgb" : "grey", 1);
        execl("/proc/self/exe", "page_bench", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeEnds[1]);
    double peak = -1;
    if (child < 0 || read(pipeEnds[0], &peak, sizeof peak) != sizeof peak)
        peak = -1;
    close(pipeEnds[0]);
    if (child > 0)
        waitpid(child, nullptr, 0);
    return peak;
}

void BM_PagePeakRss(benchmark::State& state)
{
    const bool rgb = state.range(0) != 0;
    double peak = -1;
    for (auto _ : state)
        peak = childPeakRss(rgb);
    if (peak < 0) {
        state.SkipWithError("the child did not report");
        return;
    }
    const double budget = 4.0 * kWidth * kHeight + 32.0 * 1024 * 1024;
    state.counters["peak_MB"] = peak / 1048576.0;
    state.counters["budget_MB"] = budget / 1048576.0;
    state.counters["within_budget"] = peak < budget ? 1 : 0;
}
BENCHMARK(BM_PagePeakRss)->ArgName("rgb")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
