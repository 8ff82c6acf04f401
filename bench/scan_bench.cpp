// The scanner model over the simulated scanner: an A4 page at 300 dpi (2480 x 3508), 8- and 16-bit RGB,
// pulled in the scan job's chunks of 524,288 bytes. Each run times the raw read loop of the simulated
// scanner (`readScanData` until the image ends, the floor: the scanner's formula and nothing else) and a
// chain of the model into a sink, side by side, and reports both in lines per second and their ratio
// ("model_over_raw"; the target is at least 0.9). It also reports init plus term per scan and the peak of
// the heap in use during a scan for the page and for a page of twice its height ("peak_heap_mb", which must
// not grow with the height).

#include "core/base/MessageIds.h"
#include "device/scanner/TScannerModelOska.h"
#include "pipeline/frame/Transform.h"
#include "platform/driver/SimulatedScanner.h"
#include "RawScan.h"
#include "support/ScannerModelRig.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdint>
#include <vector>

namespace {

using namespace vortal;
using Clock = std::chrono::steady_clock;

constexpr int32_t kWidth = 2480;
constexpr int32_t kHeight = 3508;
constexpr int64_t kChunkBytes = 524288;

/// The end of the chain: takes the lines and keeps nothing.
class Sink : public Transform
{
public:
    explicit Sink(CollaboratorHub* hub) : Transform(hub) { setName("Sink"); }
};

struct Scan
{
    double seconds = 0;
    int64_t lines = 0;
    int64_t peakHeap = 0;
};

void setUp(test::ScannerModelRig& rig, int32_t bits, int32_t height)
{
    rig.setWindow(kWidth, height, 300);
    rig.values.set(kIMscanDeepPixel, bits > 8 ? 1 : 0);
}

/// The model pulled through the sink in chunks, as a scan job pulls it.
Scan scanThroughModel(test::ScannerModelRig& rig, Sink& sink)
{
    Scan scan;
    const int64_t start = bench::heapInUse();
    const auto began = Clock::now();
    if (sink.init() != kErrNone)
        return scan;
    const TimageMap map = sink.getOutputMap();
    const int32_t chunk = static_cast<int32_t>(std::max<int64_t>(kChunkBytes / map.bytesPerLine(), 1));
    TimageMap bufferMap = map;
    TlineBuffer buffer(&bufferMap);
    if (!buffer.resize(chunk))
        return scan;
    for (;;) {
        int32_t lines = chunk;
        if (sink.getImage(&lines, &buffer) != kErrNone || lines == 0)
            break;
        scan.lines += lines;
        scan.peakHeap = std::max(scan.peakHeap, bench::heapInUse() - start);
        benchmark::DoNotOptimize(buffer.data());
    }
    (void)sink.term();
    scan.seconds = std::chrono::duration<double>(Clock::now() - began).count();
    (void)rig;
    return scan;
}

void BM_ScanA4(benchmark::State& state)
{
    const auto bits = static_cast<int32_t>(state.range(0));
    test::ScannerModelRig rig;
    setUp(rig, bits, kHeight);
    if (rig.open() != kErrNone) {
        state.SkipWithError("the model did not open");
        return;
    }
    Sink sink(rig.hub());
    (void)sink.setSource(rig.model.get());
    double raw = 0, model = 0;
    int64_t lines = 0;
    for (auto _ : state) {
        const bench::RawScan r = bench::scanRaw(kWidth, kHeight, bits, kChunkBytes);
        const Scan m = scanThroughModel(rig, sink);
        if (m.lines != kHeight || r.lines != kHeight) {
            state.SkipWithError("a scan ended early");
            return;
        }
        raw += r.seconds;
        model += m.seconds;
        lines += kHeight;
    }
    state.counters["raw_lines_per_s"] = static_cast<double>(lines) / raw;
    state.counters["model_lines_per_s"] = static_cast<double>(lines) / model;
    state.counters["model_over_raw"] = raw / model;
    (void)sink.setSource(nullptr);
}
BENCHMARK(BM_ScanA4)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

/// Init and term of one scan without its reads.
void BM_InitAndTerm(benchmark::State& state)
{
    test::ScannerModelRig rig;
    setUp(rig, 8, kHeight);
    if (rig.open() != kErrNone) {
        state.SkipWithError("the model did not open");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(rig.model->init());
        benchmark::DoNotOptimize(rig.model->term());
    }
}
BENCHMARK(BM_InitAndTerm)->Unit(benchmark::kMicrosecond);

/// The heap's peak during a scan of the page and of a page twice as high.
void BM_PeakHeap(benchmark::State& state)
{
    const auto height = static_cast<int32_t>(state.range(0));
    test::ScannerModelRig rig;
    setUp(rig, 16, height);
    if (rig.open() != kErrNone) {
        state.SkipWithError("the model did not open");
        return;
    }
    Sink sink(rig.hub());
    (void)sink.setSource(rig.model.get());
    int64_t peak = 0;
    for (auto _ : state)
        peak = std::max(peak, scanThroughModel(rig, sink).peakHeap);
    state.counters["peak_heap_mb"] = static_cast<double>(peak) / (1 << 20);
    (void)sink.setSource(nullptr);
}
BENCHMARK(BM_PeakHeap)->Arg(kHeight)->Arg(2 * kHeight)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
