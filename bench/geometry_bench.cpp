// The geometry stages and the histogram stage on a 6000 x 4000 16-bit RGB image, single thread, each beside
// its floor measured in the same run, and beside libvips in process when it was built in (VIPS_CONCURRENCY=1,
// operation cache off, memory to memory; otherwise "vips_skipped" is reported):
//
//   Rotate90Memory/turn   the stage fed by a source that copies each line out of the image, against the
//                         floor memcpy of the input plus a blocked transpose in memory already touched
//                         ("floor_over_stage" >= 0.7, the median of five jobs), beside the same floor
//                         copying into freshly allocated memory as each job must ("fresh_floor_..."), the
//                         first job of the process ("first_job_s") and vips_rot;
//   Rotate90File/height   the file path forced: throughput and peak resident memory (VmHWM) at 4000 and
//                         16000 lines, the source computing its lines so that it holds no image;
//   Deskew5               TsmallAngleRotate at 5 degrees against a plain whole-image bilinear loop and
//                         bilinear vips_rotate;
//   Crop                  Tcrop of a 4000 x 3000 rectangle from a source that touches no byte, against
//                         memcpy of the cropped bytes;
//   Histogram             ThistoTran from such a source against a plain counting loop, and vips_hist_find;
//   StreamingRss/stage/height  peak resident memory of crop, deskew and histogram at 4000 and 16000 lines
//                         (the deskew also reports its band, which follows the output width).
//
// Run by hand: build/dev/bench/geometry_bench (about half a minute).

#include "analysis/stages/ThistoTran.h"
#include "core/base/CollaboratorHub.h"
#include "core/base/MessageIds.h"
#include "pipeline/frame/PixelFormat.h"
#include "pipeline/frame/TlineBuffer.h"
#include "stages/spatial/geometry/Tcrop.h"
#include "stages/spatial/geometry/Trotate90.h"
#include "stages/spatial/geometry/TsmallAngleRotate.h"
#include "support/TestHub.h"
#include "support/TestSource.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#ifdef VORTAL_HAVE_VIPS
#include <vips/vips.h>
#endif

namespace {

using namespace vortal;
using test::TestImage;
using test::TestSource;

constexpr int32_t kWidth = 6000;
constexpr int32_t kHeight = 4000;
constexpr int32_t kChunk = 64;
constexpr int64_t kSpp = 3;
constexpr double kMiB = 1024.0 * 1024.0;

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

TimageMap rgb48(int32_t width, int32_t height)
{
    TimageMap map;
    map.setFamily(kFamilyWork16);
    map.setFormat(kFmtRgb48);
    map.setWidth(width);
    map.setHeight(height);
    map.setXResolution(300);
    map.setYResolution(300);
    return map;
}

/// The bench image: smooth ramps with some texture, the same in every run.
const TestImage& benchImage()
{
    static const TestImage image = [] {
        TestImage im;
        im.map = rgb48(kWidth, kHeight);
        im.bytes.resize(static_cast<size_t>(im.map.bytesPerLine() * kHeight));
        auto* s = reinterpret_cast<uint16_t*>(im.bytes.data());
        for (int64_t y = 0; y < kHeight; ++y)
            for (int64_t x = 0; x < kWidth; ++x)
                for (int64_t c = 0; c < kSpp; ++c)
                    *s++ = static_cast<uint16_t>((x * 7 + y * 5 + c * 1000 + (x ^ y) % 61) & 0xFFFF);
        return im;
    }();
    return image;
}

/// Peak resident memory since the last reset, in MiB (VmHWM); the reset writes 5 to clear_refs.
void resetPeakRss()
{
    ::malloc_trim(0); // memory freed by earlier cases goes back first, so that each case's peak is its own
    std::ofstream("/proc/self/clear_refs") << "5";
}
double peakRssMiB()
{
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word)
        if (word == "VmHWM:") {
            double kib = 0;
            status >> kib;
            return kib / 1024.0;
        }
    return 0;
}

/// Pulls the chain to its end in chunks; answers the lines delivered. With `prefill` the chunk buffer
/// starts as the first lines of that image (a source that touches no byte leaves them there).
int64_t drain(Transform& last, const TestImage* prefill = nullptr)
{
    if (last.init() != kErrNone)
        return -1;
    TimageMap map = last.getOutputMap();
    TlineBuffer buffer(&map);
    if (!buffer.resize(kChunk))
        return -1;
    if (prefill != nullptr)
        std::memcpy(buffer.data(), prefill->bytes.data(),
                    std::min(prefill->bytes.size(), static_cast<size_t>(kChunk * buffer.bytesPerLine())));
    int64_t total = 0;
    for (;;) {
        int32_t lines = kChunk;
        if (last.getImage(&lines, &buffer) != kErrNone || lines == 0)
            break;
        benchmark::DoNotOptimize(buffer.data());
        total += lines;
    }
    (void)last.term();
    return total;
}

/// Times each iteration's full job on the chain ending in stage (manual time); answers the last one's
/// seconds, and puts every job's into `all` when given.
double timeJobs(benchmark::State& state, Transform& stage, const TestImage* prefill = nullptr,
                std::vector<double>* all = nullptr)
{
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(drain(stage, prefill));
        seconds = since(start);
        state.SetIterationTime(seconds);
        if (all != nullptr)
            all->push_back(seconds);
    }
    return seconds;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t half = values.size() / 2;
    return values.size() % 2 != 0 ? values[half] : (values[half - 1] + values[half]) / 2;
}

/// The floor of a quarter turn: a copy of the input, then a blocked transpose of the copy.
double floorOfTurn(const TestImage& image, uint16_t* copy, uint16_t* out)
{
    const int64_t w = image.map.width(), h = image.map.height();
    const auto start = Clock::now();
    std::memcpy(copy, image.bytes.data(), image.bytes.size());
    constexpr int64_t kTile = 32;
    for (int64_t y0 = 0; y0 < h; y0 += kTile)
        for (int64_t x0 = 0; x0 < w; x0 += kTile)
            for (int64_t y = y0; y < std::min(y0 + kTile, h); ++y) {
                const uint16_t* row = copy + y * w * kSpp;
                uint16_t* column = out + (h - 1 - y) * kSpp;
                for (int64_t x = x0; x < std::min(x0 + kTile, w); ++x)
                    for (int64_t c = 0; c < kSpp; ++c)
                        column[x * h * kSpp + c] = row[x * kSpp + c];
            }
    benchmark::DoNotOptimize(out);
    return since(start);
}

#ifdef VORTAL_HAVE_VIPS
bool vipsReady()
{
    static const bool ready = [] {
        ::setenv("VIPS_CONCURRENCY", "1", 1);
        if (VIPS_INIT("geometry_bench") != 0)
            return false;
        vips_concurrency_set(1);
        vips_cache_set_max(0);
        return true;
    }();
    return ready;
}

/// Seconds of one libvips operation from the bench image in memory to memory.
template <typename Operation>
double vipsSeconds(Operation operation)
{
    const TestImage& image = benchImage();
    VipsImage* in = vips_image_new_from_memory(image.bytes.data(), image.bytes.size(), kWidth, kHeight,
                                               static_cast<int>(kSpp), VIPS_FORMAT_USHORT);
    if (in == nullptr)
        return -1;
    const auto start = Clock::now();
    VipsImage* out = nullptr;
    double seconds = -1;
    if (operation(in, &out) == 0) {
        size_t bytes = 0;
        void* memory = vips_image_write_to_memory(out, &bytes);
        seconds = since(start);
        g_free(memory);
        g_object_unref(out);
    }
    g_object_unref(in);
    return seconds;
}
#endif

/// Reports a peer's seconds beside the stage's, or that the peer was not built in.
void reportPeer(benchmark::State& state, const char* name, double peerSeconds, double stageSeconds)
{
    if (peerSeconds < 0) {
        state.counters[std::string(name) + "_skipped"] = 1;
        return;
    }
    state.counters[std::string(name) + "_s"] = peerSeconds;
    state.counters[std::string(name) + "_over_stage"] = peerSeconds / stageSeconds;
}

void Rotate90Memory(benchmark::State& state)
{
    const auto angle = static_cast<int32_t>(state.range(0));
    const TestImage& image = benchImage();
    test::TestHub board;
    board.publish(kIMcancelLevel, 0);
    TestSource source(board.hub(), image);
    Trotate90 stage(board.hub(), 1);
    stage.setAngle(angle);
    (void)stage.setSource(&source);
    std::vector<double> jobs;
    (void)timeJobs(state, stage, nullptr, &jobs);
    // Each job maps its buffer afresh; the first of the process may also wait for the system to free
    // huge pages. The ratios take the median job, the first is reported beside it.
    const double stageSeconds = median(jobs);
    state.counters["stage_s"] = stageSeconds;
    state.counters["first_job_s"] = jobs.empty() ? 0 : jobs.front();
    // The floor in memory already touched (the best of two runs), and "fresh": its copy into memory newly
    // allocated, as a job's input is, neither filled nor faulted in before (the transpose's output, like
    // the stage's strip, already touched).
    std::vector<uint16_t> copy(image.bytes.size() / 2), out(image.bytes.size() / 2);
    double floorSeconds = floorOfTurn(image, copy.data(), out.data());
    floorSeconds = std::min(floorSeconds, floorOfTurn(image, copy.data(), out.data()));
    double freshSeconds = 0;
    {
        const auto start = Clock::now();
        const std::unique_ptr<uint16_t[]> fresh(new uint16_t[image.bytes.size() / 2]);
        (void)floorOfTurn(image, fresh.get(), out.data());
        freshSeconds = since(start);
    }
    state.counters["floor_s"] = floorSeconds;
    state.counters["floor_over_stage"] = floorSeconds / stageSeconds;
    state.counters["fresh_floor_s"] = freshSeconds;
    state.counters["fresh_floor_over_stage"] = freshSeconds / stageSeconds;
    double vips = -1;
#ifdef VORTAL_HAVE_VIPS
    if (vipsReady()) {
        const VipsAngle turn = angle == 90 ? VIPS_ANGLE_D90 : angle == 180 ? VIPS_ANGLE_D180 : VIPS_ANGLE_D270;
        vips = vipsSeconds([turn](VipsImage* in, VipsImage** out) { return vips_rot(in, out, turn, nullptr); });
    }
#endif
    reportPeer(state, "vips_rot", vips, stageSeconds);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(image.bytes.size()));
}

/// A source of computed lines (a cheap ramp), so that it holds no image.
void rampLine(int64_t y, std::span<uint8_t> line)
{
    auto* s = reinterpret_cast<uint16_t*>(line.data());
    const size_t n = line.size() / 2;
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<uint16_t>(i * 3 + static_cast<size_t>(y));
}

void Rotate90File(benchmark::State& state)
{
    const auto height = static_cast<int32_t>(state.range(0));
    const std::filesystem::path folder = std::filesystem::temp_directory_path();
    test::TestHub board;
    board.publish(kIMcancelLevel, 0);
    board.publish(kIMpipelineMode, 0);
    const TimageMap map = rgb48(kWidth, height);
    TestSource source(board.hub(), map, test::LineFill(rampLine));
    Trotate90 stage(board.hub(), 1, SystemFileLayer(), folder);
    Trotate90::Limits limits;
    limits.maxInMemoryBytes = 0;
    stage.setLimits(limits);
    stage.setAngle(90);
    (void)stage.setSource(&source);
    double peak = 0;
    for (auto _ : state) {
        resetPeakRss();
        benchmark::DoNotOptimize(drain(stage));
        peak = std::max(peak, peakRssMiB());
    }
    state.counters["peak_rss_mib"] = peak;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * map.bytesPerLine() * height);
}

/// The plain whole-image bilinear deskew at the angle into out (the stage's output size).
double floorOfDeskew(const TestImage& image, double degrees, int32_t outW, int32_t outH, std::vector<uint16_t>& out)
{
    const auto start = Clock::now();
    const double r = degrees * 3.141592653589793 / 180.0, cs = std::cos(r), sn = std::sin(r);
    const double ocx = outW / 2.0, ocy = outH / 2.0, icx = kWidth / 2.0, icy = kHeight / 2.0;
    const auto* in = reinterpret_cast<const uint16_t*>(image.bytes.data());
    const int64_t stride = kWidth * kSpp;
    uint16_t* o = out.data();
    for (int32_t y = 0; y < outH; ++y)
        for (int32_t x = 0; x < outW; ++x, o += kSpp) {
            const double dx = x - ocx, dy = y - ocy;
            const double sx = dx * cs + dy * sn + icx, sy = dy * cs - dx * sn + icy;
            const auto ix = static_cast<int64_t>(sx), iy = static_cast<int64_t>(sy);
            if (ix < 0 || ix >= kWidth - 1 || iy < 0 || iy >= kHeight - 1) {
                o[0] = o[1] = o[2] = 65535;
                continue;
            }
            const double fx = sx - ix, fy = sy - iy;
            const uint16_t* a = in + iy * stride + ix * kSpp;
            const uint16_t* c = a + stride;
            for (int64_t k = 0; k < kSpp; ++k) {
                const double top = (a[k + kSpp] - a[k]) * fx + a[k];
                const double bottom = (c[k + kSpp] - c[k]) * fx + c[k];
                o[k] = static_cast<uint16_t>(std::clamp(static_cast<int32_t>((bottom - top) * fy + top), 0, 65535));
            }
        }
    benchmark::DoNotOptimize(out.data());
    return since(start);
}

void Deskew5(benchmark::State& state)
{
    const TestImage& image = benchImage();
    test::TestHub board;
    board.publish(kIMcancelLevel, 0);
    board.publish(kIMfinalResolution, 300);
    TestSource source(board.hub(), image);
    TsmallAngleRotate stage(board.hub(), 1);
    stage.setAngle(5.0);
    (void)stage.setSource(&source);
    const double stageSeconds = timeJobs(state, stage);
    const int32_t outW = stage.outMap().width(), outH = stage.outMap().height();
    std::vector<uint16_t> out(static_cast<size_t>(int64_t{outW} * outH * kSpp));
    const double floorSeconds = floorOfDeskew(image, 5.0, outW, outH, out);
    state.counters["floor_s"] = floorSeconds;
    state.counters["floor_over_stage"] = floorSeconds / stageSeconds;
    double vips = -1;
#ifdef VORTAL_HAVE_VIPS
    if (vipsReady())
        vips = vipsSeconds([](VipsImage* in, VipsImage** out) {
            return vips_rotate(in, out, 5.0, "interpolate", vips_interpolate_bilinear_static(), nullptr);
        });
#endif
    reportPeer(state, "vips_rotate", vips, stageSeconds);
}

void noFill(int64_t, std::span<uint8_t>) {}

void Crop(benchmark::State& state)
{
    test::TestHub board;
    board.publish(kIMcancelLevel, 0);
    const TimageMap map = rgb48(kWidth, kHeight);
    TestSource source(board.hub(), map, test::LineFill(noFill));
    Tcrop stage(board.hub());
    stage.setCrop(true);
    stage.setCropRect(TinchRect(1000, 500, 5000, 3500, 300.0));
    (void)stage.setSource(&source);
    const double stageSeconds = timeJobs(state, stage);
    // The floor moves the same bytes in the same strips: the cropped span of each line from a strip of
    // input lines into a strip of output lines.
    const size_t inLine = size_t{kWidth} * 6, outLine = size_t{4000} * 6;
    std::vector<uint8_t> from(inLine * kChunk, 1), to(outLine * kChunk);
    double floorSeconds = 1e9;
    for (int repeat = 0; repeat < 5; ++repeat) {
        const auto start = Clock::now();
        for (int32_t y = 0; y < 3000; ++y)
            std::memcpy(to.data() + (y % kChunk) * outLine, from.data() + (y % kChunk) * inLine + 1000 * 6, outLine);
        benchmark::DoNotOptimize(to.data());
        floorSeconds = std::min(floorSeconds, since(start));
    }
    state.counters["floor_s"] = floorSeconds;
    state.counters["floor_over_stage"] = floorSeconds / stageSeconds;
}

void Histogram(benchmark::State& state)
{
    const TestImage& image = benchImage();
    test::TestHub board;
    board.publish(kIMcancelLevel, 0);
    board.publish(kIMhistogramEnable, 1);
    // The source leaves the chain's buffer as it is: every strip counts the image's first lines.
    TestSource source(board.hub(), image.map, test::LineFill(noFill));
    ThistoTran stage(board.hub(), 1);
    (void)stage.configure(0);
    (void)stage.setSource(&source);
    const double stageSeconds = timeJobs(state, stage, &image);
    // The floor counts the same: the first strip of lines, once for each strip of the image.
    std::vector<int64_t> counts(3 * 4096);
    const auto start = Clock::now();
    const size_t stripPixels = size_t{kWidth} * kChunk;
    for (int32_t strip = 0; strip < (kHeight + kChunk - 1) / kChunk; ++strip) {
        const auto* s = reinterpret_cast<const uint16_t*>(image.bytes.data());
        for (size_t i = 0; i < stripPixels; ++i, s += 3) {
            ++counts[s[0] >> 4];
            ++counts[4096 + (s[1] >> 4)];
            ++counts[8192 + (s[2] >> 4)];
        }
        benchmark::DoNotOptimize(counts.data());
    }
    const double floorSeconds = since(start);
    state.counters["floor_s"] = floorSeconds;
    state.counters["floor_over_stage"] = floorSeconds / stageSeconds;
    double vips = -1;
#ifdef VORTAL_HAVE_VIPS
    if (vipsReady())
        vips = vipsSeconds([](VipsImage* in, VipsImage** out) { return vips_hist_find(in, out, nullptr); });
#endif
    reportPeer(state, "vips_hist_find", vips, stageSeconds);
}

void StreamingRss(benchmark::State& state)
{
    const auto which = state.range(0);
    const auto height = static_cast<int32_t>(state.range(1));
    test::TestHub board;
    board.publish(kIMcancelLevel, 0);
    board.publish(kIMhistogramEnable, 1);
    board.publish(kIMfinalResolution, 300);
    const TimageMap map = rgb48(kWidth, height);
    TestSource source(board.hub(), map, test::LineFill(rampLine));
    Tcrop crop(board.hub());
    crop.setCrop(true);
    crop.setCropRect(TinchRect(1000, 500, 5000, height - 500, 300.0));
    TsmallAngleRotate deskew(board.hub(), 1);
    deskew.setAngle(5.0);
    ThistoTran histogram(board.hub(), 1);
    (void)histogram.configure(0);
    Transform* stage = which == 0 ? static_cast<Transform*>(&crop)
                       : which == 1 ? static_cast<Transform*>(&deskew)
                                    : static_cast<Transform*>(&histogram);
    (void)stage->setSource(&source);
    // The last of two runs counts: the first also pages in code and the allocator's first blocks.
    double peak = 0, before = 0;
    for (auto _ : state) {
        resetPeakRss();
        before = peakRssMiB();
        benchmark::DoNotOptimize(drain(*stage));
        peak = peakRssMiB();
    }
    state.SetLabel(which == 0 ? "crop" : which == 1 ? "deskew" : "histogram");
    state.counters["peak_rss_mib"] = peak;
    state.counters["growth_mib"] = peak - before;
    if (which == 1) {
        // The deskew's band follows the output's width, which the inscribed rectangle narrows as the
        // image grows taller: its bytes, not the height, bound the memory.
        state.counters["band_lines"] = deskew.bandLines();
        state.counters["band_mib"] = deskew.bandLines() * map.bytesPerLine() / kMiB;
    }
}

// Registered in this order so that the memory measurements run before the bench image is made.
BENCHMARK(StreamingRss)
    ->ArgsProduct({{0, 1, 2}, {4000, 16000}})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Rotate90File)->Arg(4000)->Arg(16000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Rotate90Memory)->Arg(90)->Arg(180)->Arg(270)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Deskew5)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Crop)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Histogram)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
