// The scanner pipes: the cost of building a chain, and the preview chain over a scan.
//
// BM_Build times each complete builder of the photo pipes and counts the heap allocations of one build
// after the pipe's first ("allocs_per_build", every operator new of the process counted; profiling off):
// building relinks pointers and sets values, so it should be 0.
//
// BM_Preview runs a transparency pipe's preview chain over a simulated 2550 x 3508 16-bit RGB scan (a
// closed formula as the scan source): the record keeps the full-resolution copy while the window gets it
// mirrored, scaled into 850 x 1100, with the standard gamma, in 8 bits. BM_Memcpy copies the scan's bytes
// once in the same run, the floor ("ratio_to_memcpy" on the preview row: its time over the copy's).
// BM_PeakPreview gives the peak memory of ours and of libvips at 3508 and 14032 lines, each in a child;
// BM_Preview runs libvips in turns with ours for its ratio ("x_vips").

#include "AllocationCounter.h"
#include "core/base/CollaboratorHub.h"
#include "core/base/EngineServices.h"
#include "core/base/MessageIds.h"
#include "pipeline/frame/TImageRecDest.h"
#include "pipeline/frame/TfullImageSource.h"
#include "pipeline/pipes/cScannerNegativePipe.h"
#include "pipeline/pipes/cScannerPrintPipe.h"
#include "pipeline/pipes/cScannerTranspPipe.h"
#include "support/ChainRunner.h"
#include "support/TestHub.h"
#include "support/TestSource.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#if VORTAL_HAVE_VIPS
#include <vips/vips.h>
#endif

namespace {

using namespace vortal;

constexpr int32_t kImage = 1;
constexpr int32_t kScanWidth = 2550;
constexpr int32_t kScanHeight = 3508;
constexpr int32_t kChunkLines = 64;

TimageMap scanMap(int32_t height)
{
    TimageMap map;
    map.setFamily(kFamilyWork16);
    map.setFormat(kFmtRgb48);
    map.setWidth(kScanWidth);
    map.setHeight(height);
    map.setXResolution(300);
    map.setYResolution(300);
    return map;
}

uint16_t scanSample(int64_t x, int64_t y, int64_t c)
{
    return static_cast<uint16_t>((x * 7 + y * 5 + c * 9000) % 60000);
}

/// The scan's lines as the scan source gives them: a smooth shading that moves with each line.
void scanLine(int64_t y, std::span<uint8_t> line)
{
    auto* samples = reinterpret_cast<uint16_t*>(line.data());
    for (int64_t x = 0; x < kScanWidth; ++x)
        for (int64_t c = 0; c < 3; ++c)
            samples[x * 3 + c] = scanSample(x, y, c);
}

/// The whole scan in memory, for the peer.
const std::vector<uint16_t>& wholeScan(int32_t height)
{
    static std::vector<uint16_t> scan;
    if (scan.size() != static_cast<size_t>(kScanWidth) * 3 * height) {
        scan.assign(static_cast<size_t>(kScanWidth) * 3 * height, 0);
        for (int64_t y = 0; y < height; ++y)
            scanLine(y, std::span(reinterpret_cast<uint8_t*>(scan.data() + y * kScanWidth * 3),
                                  static_cast<size_t>(kScanWidth) * 6));
    }
    return scan;
}

/// A hub with what the chains read and a temporary folder for the record buffers.
struct Board : test::TestHub
{
    Board()
    {
        for (int32_t id : {kIMerrorCode, kIMcancelLevel, kIMpipelineMode, kIMscanS3L, kIMscanDeepPixel})
            publish(id, 0);
        std::filesystem::create_directories(folder);
        publishPointer(kIMtempDirName, &folder);
        publishPointer(kIMrenderRect, &window);
    }
    std::filesystem::path folder = std::filesystem::temp_directory_path() / "vortal-pipes-bench";
    TpixelRect window{0, 0, 1100, 850};
};

/// The board, a scan source of `height` lines, an output record, and an input record of a small image.
struct Rig
{
    explicit Rig(int32_t height = kScanHeight)
    {
        // The scan source hands out the scan held in memory, as the peer reads it.
        const uint16_t* scan = wholeScan(height).data();
        board.hub()->Services().scanSource = std::make_shared<test::TestSource>(
            board.hub(), scanMap(height), test::LineFill([scan](int64_t y, std::span<uint8_t> line) {
                std::memcpy(line.data(), scan + y * kScanWidth * 3, static_cast<size_t>(kScanWidth) * 6);
            }));
        test::TestSource small(board.hub(), scanMap(64), test::LineFill(scanLine));
        (void)in.setSource(&small);
        (void)test::pullChain(in, 64);
        (void)in.setSource(nullptr);
        replay = in.makeSource();
    }
    ~Rig()
    {
        replay.reset();
        board.hub()->Services().scanSource.reset();
    }

    Board board;
    TImageRecDest out{board.hub(), kImage, kFullRes};
    TImageRecDest in{board.hub(), kImage, kFullRes};
    std::unique_ptr<TfullImageSource> replay;
};

enum class Media
{
    kTransparency,
    kPrint,
    kNegative,
};

std::unique_ptr<cScannerPipe> makePipe(Media media, CollaboratorHub* hub)
{
    switch (media) {
    case Media::kTransparency:
        return std::make_unique<cScannerTranspPipe>(hub, kImage);
    case Media::kPrint:
        return std::make_unique<cScannerPrintPipe>(hub, kImage);
    case Media::kNegative:
        return std::make_unique<cScannerNegativePipe>(hub, kImage);
    }
    return nullptr;
}

void BM_Build(benchmark::State& state, Media media, ChainBuilder builder)
{
    Rig rig(64);
    const std::unique_ptr<cScannerPipe> made = makePipe(media, rig.board.hub());
    cScannerPipe& pipe = *made;
    pipe.setOutput(&rig.out);
    pipe.setInput(rig.replay.get());
    if (!pipe.build(builder, {}).ok()) {
        state.SkipWithError("the chain is not complete");
        return;
    }
    int64_t allocations = 0;
    int64_t builds = 0;
    for (auto _ : state) {
        const int64_t before = g_allocations.load(std::memory_order_relaxed);
        const ChainBuild built = pipe.build(builder, {});
        allocations += g_allocations.load(std::memory_order_relaxed) - before;
        ++builds;
        benchmark::DoNotOptimize(built.last);
    }
    state.counters["allocs_per_build"] = static_cast<double>(allocations) / static_cast<double>(builds);
}

double g_memcpySeconds = 0.0;

void BM_Memcpy(benchmark::State& state)
{
    const size_t bytes = static_cast<size_t>(scanMap(kScanHeight).bytesPerLine()) * kScanHeight;
    std::vector<uint8_t> from(bytes, 1), to(bytes);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        g_memcpySeconds = took.count();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

/// One preview of the rig's scan through a transparency pipe's preview chain; seconds, or -1 with `why`.
double ourPreviewOnce(Rig& rig, cScannerTranspPipe& pipe, std::string& why)
{
    const auto start = std::chrono::steady_clock::now();
    const ChainBuild built = pipe.buildPreviewChain();
    if (!built.ok()) {
        why = "no preview chain";
        return -1.0;
    }
    const test::ChainRun run = test::pullChain(*built.last, kChunkLines);
    if (!run.ok()) {
        why = "the preview failed: " + std::to_string(run.init) + " " + std::to_string(run.pull) + " " +
              std::to_string(run.term);
        return -1.0;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    rig.out.clearBuffer();
    return took.count();
}

#if VORTAL_HAVE_VIPS
double vipsPreviewOnce(const std::vector<uint16_t>& scan, int32_t height);
bool startVips();
#endif

/// Ours and libvips in turns on the same scan, the best of each: "x_vips" is vips's best time over ours
/// (above 1, ours is faster).
void BM_Preview(benchmark::State& state)
{
    const auto height = static_cast<int32_t>(state.range(0));
    Rig rig(height);
    cScannerTranspPipe pipe(rig.board.hub(), kImage);
    pipe.setOutput(&rig.out);
#if VORTAL_HAVE_VIPS
    const bool vips = startVips();
#endif
    double total = 0.0, best = 1e9, vipsBest = 1e9;
    for (auto _ : state) {
        std::string why;
        const double seconds = ourPreviewOnce(rig, pipe, why);
        if (seconds < 0) {
            state.SkipWithError(why.c_str());
            return;
        }
        state.SetIterationTime(seconds);
        total += seconds;
        best = std::min(best, seconds);
#if VORTAL_HAVE_VIPS
        if (const double v = vips ? vipsPreviewOnce(wholeScan(height), height) : -1.0; v > 0)
            vipsBest = std::min(vipsBest, v);
#endif
    }
    const double mean = total / static_cast<double>(state.iterations());
    if (g_memcpySeconds > 0.0 && height == kScanHeight)
        state.counters["ratio_to_memcpy"] = mean / g_memcpySeconds;
    if (vipsBest < 1e9) {
        state.counters["x_vips"] = vipsBest / best;
        state.counters["vips_best_ms"] = vipsBest * 1e3;
        state.counters["best_ms"] = best * 1e3;
    }
}

#if VORTAL_HAVE_VIPS
/// libvips on one thread doing the same work on the scan in memory: fit into the window (bicubic), the
/// 2.2 gamma curve, the cast to 8 bits. Seconds, or -1 when the pipeline fails.
double vipsPreviewOnce(const std::vector<uint16_t>& scan, int32_t height)
{
    const double scale = std::min(850.0 / kScanWidth, 1100.0 / height);
    const auto start = std::chrono::steady_clock::now();
    VipsImage* in =
        vips_image_new_from_memory(scan.data(), scan.size() * 2, kScanWidth, height, 3, VIPS_FORMAT_USHORT);
    VipsImage* scaled = nullptr;
    VipsImage* curved = nullptr;
    VipsImage* shifted = nullptr;
    VipsImage* narrow = nullptr;
    size_t bytes = 0;
    void* out = nullptr;
    if (in != nullptr && vips_resize(in, &scaled, scale, "kernel", VIPS_KERNEL_CUBIC, nullptr) == 0 &&
        vips_gamma(scaled, &curved, "exponent", 2.2, nullptr) == 0 &&
        vips_rshift_const1(curved, &shifted, 8, nullptr) == 0 && vips_cast_uchar(shifted, &narrow, nullptr) == 0)
        out = vips_image_write_to_memory(narrow, &bytes);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    g_free(out);
    for (VipsImage* image : {narrow, shifted, curved, scaled, in})
        if (image != nullptr)
            g_object_unref(image);
    return out == nullptr ? -1.0 : took.count();
}

bool startVips()
{
    if (VIPS_INIT("pipes_bench") != 0)
        return false;
    vips_concurrency_set(1);
    return true;
}
#endif

void BM_VipsPreview(benchmark::State& state)
{
#if !VORTAL_HAVE_VIPS
    state.SkipWithError("libvips not installed");
#else
    if (!startVips()) {
        state.SkipWithError("libvips did not start");
        return;
    }
    const auto height = static_cast<int32_t>(state.range(0));
    const std::vector<uint16_t>& scan = wholeScan(height);
    for (auto _ : state) {
        const double seconds = vipsPreviewOnce(scan, height);
        if (seconds < 0) {
            state.SkipWithError("the libvips pipeline failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
#endif
}

/// Peak resident memory (GNU time's %M, from wait4) of a child that makes the scan and runs one preview.
double childPeakMB(bool vips, int32_t height)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        bool ok = false;
        if (vips) {
#if VORTAL_HAVE_VIPS
            ok = startVips() && vipsPreviewOnce(wholeScan(height), height) >= 0;
#endif
        } else {
            Rig rig(height);
            cScannerTranspPipe pipe(rig.board.hub(), kImage);
            pipe.setOutput(&rig.out);
            std::string why;
            ok = ourPreviewOnce(rig, pipe, why) >= 0;
        }
        std::_Exit(ok ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

/// Peak memory of ours and of libvips at the scan's height and four times it, each in a child of its own
/// (these rows run first, before this process holds a scan that a child would inherit). Both hold the
/// whole scan in memory as their source; "work_MB" is the peak above it. Ours also keeps the
/// full-resolution copy, in the record's file.
void BM_PeakPreview(benchmark::State& state)
{
    const auto height = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double ours = childPeakMB(false, height);
        const double vips = childPeakMB(true, height);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (ours < 0) {
            state.SkipWithError("our child failed");
            return;
        }
        const double scanMB = static_cast<double>(kScanWidth) * 6.0 * height / (1024.0 * 1024.0);
        state.counters["peak_MB"] = ours;
        state.counters["work_MB"] = ours - scanMB;
        if (vips >= 0) {
            state.counters["vips_peak_MB"] = vips;
            state.counters["vips_work_MB"] = vips - scanMB;
            state.counters["peak_over_vips"] = ours / vips;
        }
    }
}

BENCHMARK(BM_PeakPreview)
    ->Arg(kScanHeight)
    ->Arg(4 * kScanHeight)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Build, transparency_preview, Media::kTransparency, ChainBuilder::kPreview);
BENCHMARK_CAPTURE(BM_Build, transparency_final_scan, Media::kTransparency, ChainBuilder::kFinalScan);
BENCHMARK_CAPTURE(BM_Build, print_preview, Media::kPrint, ChainBuilder::kPreview);
BENCHMARK_CAPTURE(BM_Build, negative_final_scan, Media::kNegative, ChainBuilder::kFinalScan);
BENCHMARK_CAPTURE(BM_Build, negative_source_scale, Media::kNegative, ChainBuilder::kSourceScale);
BENCHMARK_CAPTURE(BM_Build, print_page_scale, Media::kPrint, ChainBuilder::kScale);
BENCHMARK(BM_Memcpy)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VipsPreview)
    ->Arg(kScanHeight)
    ->Arg(4 * kScanHeight)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Preview)
    ->Arg(kScanHeight)
    ->Arg(4 * kScanHeight)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

} // namespace
