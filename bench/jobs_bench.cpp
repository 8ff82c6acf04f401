// Job latency and window throughput: the time from scheduling a job to the start of its first step on
// the worker thread (it must be far below the 100 ms idle tick), and the strips per second that the
// window destination delivers to a client that takes each strip. Then jobs against their floors in the
// same run: a render and a preview against their chains pulled by the kit, a final scan against the same
// source pulled by the kit and, over the scanner model, against the simulated scanner's raw read loop,
// with its peak heap at two heights.

#include "core/base/CollaboratorHub.h"
#include "core/base/MessageIds.h"
#include "core/images/CImageBase.h"
#include "core/images/CImageRecord.h"
#include "core/model/CImageModelBase.h"
#include "pipeline/files/bitmap/TVortalWindow.h"
#include "pipeline/frame/TImageRecDest.h"
#include "pipeline/jobs/TRenderSequencer.h"
#include "pipeline/jobs/TcontainerSequencer.h"
#include "pipeline/jobs/TfinalScanSequencer.h"
#include "pipeline/jobs/TprogressiveScanSequencer.h"
#include "platform/driver/DriverFactory.h"
#include "platform/driver/SimulatedScanner.h"
#include "RawScan.h"
#include "support/ChainRunner.h"
#include "support/FakeSleepInhibitor.h"
#include "support/FixturePipe.h"
#include "support/JobRunner.h"
#include "support/ScannerModelRig.h"
#include "support/TestHub.h"
#include "support/TestSource.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <unistd.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace vortal {
namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

/// Where the started job reports the moment its init ran.
struct StartSignal
{
    std::mutex mutex;
    std::condition_variable started;
    bool done = false;
    SteadyTime at;
};

class SignallingJob : public Tsequencer
{
public:
    SignallingJob(CollaboratorHub* hub, StartSignal& signal) : Tsequencer(hub, 1), m_signal(signal)
    {
        setName("SignallingJob");
    }

protected:
    Status init() override
    {
        {
            std::lock_guard guard(m_signal.mutex);
            m_signal.at = std::chrono::steady_clock::now();
            m_signal.done = true;
        }
        m_signal.started.notify_all();
        return kErrNothingToDo;
    }

private:
    StartSignal& m_signal;
};

void BM_ScheduleToStart(benchmark::State& state)
{
    CollaboratorHub hub;
    std::unique_ptr<CImageModelBase> model;
    {
        std::scoped_lock guard(hub.Services().lock);
        model = std::make_unique<CImageModelBase>(&hub);
    }
    for (auto _ : state) {
        StartSignal signal;
        const SteadyTime scheduled = std::chrono::steady_clock::now();
        if (model->Schedule(1, std::make_unique<SignallingJob>(&hub, signal), false) != kErrNone)
            state.SkipWithError("schedule failed");
        std::unique_lock wait(signal.mutex);
        if (!signal.started.wait_for(wait, std::chrono::seconds(5), [&] { return signal.done; })) {
            state.SkipWithError("job did not start");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(signal.at - scheduled).count());
    }
    model->StopWorker();
}
BENCHMARK(BM_ScheduleToStart)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

/// A source of constant grey lines.
std::unique_ptr<test::TestSource> flatSource(CollaboratorHub* hub, int32_t width, int32_t height)
{
    return std::make_unique<test::TestSource>(
        hub, test::testMap(kFmtGray8, width, height),
        [](int64_t, std::span<uint8_t> line) { std::memset(line.data(), 0x80, line.size()); });
}

class WindowJob : public TcontainerSequencer
{
public:
    WindowJob(CollaboratorHub* hub, Transform* source)
        : TcontainerSequencer(hub, 1, nullptr), m_source(source)
    {}

protected:
    Status buildPipe() override
    {
        m_lastStage = m_source;
        return kErrNone;
    }

private:
    Transform* m_source;
};

/// Takes and frees every strip, as the engine object does.
class StripTaker : public cCollaborator
{
public:
    explicit StripTaker(CollaboratorHub* hub) : cCollaborator(hub) { CoSubscribeQuiet(kIMwindowStrip); }
    void CoReceiveMessage(int32_t /*id*/) override
    {
        const std::unique_ptr<TlineBuffer> strip = TakeWindowStrip(*this);
        benchmark::DoNotOptimize(strip.get());
        ++m_strips;
    }
    using cCollaborator::CoReceiveMessage;
    int64_t m_strips = 0;
};

void BM_WindowStrips(benchmark::State& state)
{
    const auto width = static_cast<int32_t>(state.range(0));
    constexpr int32_t kHeight = 2048;
    constexpr int32_t kPreviewBudget = 4096; // the preview scan's chunk
    CollaboratorHub hub;
    const std::unique_ptr<test::TestSource> source = flatSource(&hub, width, kHeight);
    StripTaker taker(&hub);
    for (auto _ : state) {
        WindowJob job(&hub, source.get());
        job.setBudget(kPreviewBudget);
        while (job.run() == kErrNone && job.getState() != Tsequencer::kFinishedWorking) {
        }
    }
    state.counters["strips/s"] =
        benchmark::Counter(static_cast<double>(taker.m_strips), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(state.iterations() * int64_t{width} * kHeight);
}
BENCHMARK(BM_WindowStrips)->Arg(600)->Arg(2400)->Unit(benchmark::kMillisecond);

// --- Jobs against their chains pulled by the kit ----------------------------------------------------------

/// An engine's share for one job kind: a store with one image, the fixture pipe and the worker in manual
/// mode; the render's source buffer is filled once per run.
struct JobBench
{
    JobBench()
    {
        std::filesystem::create_directories(root);
        for (const int32_t id : {kIMpipelineMode, kIMcancelLevel, kIMresLevel, kIMactiveRenderMode, kIMnoRescan,
                                 kIMscanS3L, kIMscanHwDustAndScratch, kIMkodachrome, kIMdeviceEvent,
                                 kIMdeviceEventProgress})
            board.publish(id, 0);
        store =
            std::make_unique<CImageBase>(board.hub(), TempFolderPlan{root, std::to_string(::getpid()), {}});
        image = static_cast<int32_t>(store->newImage());
        pipe = std::make_unique<test::FixturePipe>(board.hub(), image);
        board.hub()->Services().sleepInhibitor =
            std::make_unique<test::FakeSleepInhibitor>(std::make_shared<test::SleepLedger>());
    }
    ~JobBench()
    {
        model.reset();
        board.hub()->Services().scanSource.reset();
        pipe.reset();
        store.reset();
        std::filesystem::remove_all(root);
    }
    /// A 16-bit RGB scan of the size from a formula, as the engine's scan source.
    std::shared_ptr<test::TestSource> formulaScan(int32_t width, int32_t height)
    {
        TimageMap map = test::TestImage::pattern(kFmtRgb48, 1, 1).map;
        map.setFamily(kFamilyWork16);
        map.setWidth(width);
        map.setHeight(height);
        auto source = std::make_shared<test::TestSource>(board.hub(), map, test::sampleAt);
        board.hub()->Services().scanSource = source;
        return source;
    }
    TImageRecDest& buffer(uint32_t level)
    {
        return *store->findRecord(static_cast<uint32_t>(image))->buffer(kImageBuffer, level);
    }
    void run(std::unique_ptr<Tsequencer> job)
    {
        (void)model->Schedule(image, std::move(job), false);
        while (model->RunWorkerPass() != CImageModelBase::Pass::kIdle || model->CurrentJob() != nullptr) {
        }
    }

    std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("jobs-bench-" + std::to_string(::getpid()));
    test::TestHub board;
    std::unique_ptr<CImageBase> store;
    int32_t image = 0;
    std::unique_ptr<test::FixturePipe> pipe;
    std::unique_ptr<CImageModelBase> model =
        std::make_unique<CImageModelBase>(board.hub(), CImageModelBase::WorkerMode::kManual);
};

test::TestImage work16(int32_t width, int32_t height)
{
    test::TestImage image = test::TestImage::pattern(kFmtRgb48, width, height);
    image.map.setFamily(kFamilyWork16);
    return image;
}

/// A render of a stored 6000 x 4000 16-bit RGB buffer to an 8-bit bitmap: arg 0 through the job and the
/// worker, 1 the same source and stages pulled by the kit in one chunk, 2 a memcpy of the buffer. The job
/// must stay within 1.05x of the pulled chain.
void BM_RenderJob(benchmark::State& state)
{
    constexpr int32_t kWidth = 6000;
    constexpr int32_t kHeight = 4000;
    JobBench bench;
    const test::TestImage image = work16(kWidth, kHeight);
    {
        test::TestSource source(bench.board.hub(), image, 64);
        (void)bench.buffer(kFullRes).setSource(&source);
        (void)test::pullChain(bench.buffer(kFullRes), 256);
        (void)bench.buffer(kFullRes).setSource(nullptr);
    }
    const TpixelRect target{0, 0, kHeight, kWidth};
    std::vector<uint8_t> copy(image.bytes.size());
    for (auto _ : state) {
        switch (state.range(0)) {
        case 0:
            bench.run(std::make_unique<TRenderSequencer>(bench.board.hub(), bench.image, bench.pipe.get(),
                                                         kFullRes, &target, 0));
            break;
        case 1: {
            std::unique_ptr<TfullImageSource> source = bench.buffer(kFullRes).makeSource();
            bench.pipe->setInput(source.get());
            const ChainBuild built = bench.pipe->buildRenderChain(&target);
            if (built.ok())
                benchmark::DoNotOptimize(test::pullChain(*built.last, kHeight).lines);
            bench.pipe->setInput(nullptr);
            break;
        }
        default:
            std::memcpy(copy.data(), image.bytes.data(), copy.size());
            benchmark::DoNotOptimize(copy.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(image.bytes.size()));
}
BENCHMARK(BM_RenderJob)
    ->ArgName("job0_chain1_memcpy2")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond);

/// A final scan of a 2480 x 3508 16-bit RGB scan from a formula source into the high-resolution buffer
/// (arg 0), against the same source pulled into the same buffer by the kit in 524,288-byte chunks (arg 1).
void BM_FinalScanJob(benchmark::State& state)
{
    constexpr int32_t kWidth = 2480;
    constexpr int32_t kHeight = 3508;
    JobBench bench;
    const std::shared_ptr<test::TestSource> source = bench.formulaScan(kWidth, kHeight);
    const int32_t chunk = TfinalScanSequencer::kBudget / (kWidth * 6);
    for (auto _ : state) {
        if (state.range(0) == 0) {
            bench.run(std::make_unique<TfinalScanSequencer>(bench.board.hub(), bench.image, bench.pipe.get(),
                                                            kFullRes, &bench.buffer(kHighRes)));
        } else {
            (void)bench.buffer(kHighRes).setSource(source.get());
            benchmark::DoNotOptimize(test::pullChain(bench.buffer(kHighRes), chunk).lines);
            (void)bench.buffer(kHighRes).setSource(nullptr);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * int64_t{kWidth} * kHeight * 6);
}
BENCHMARK(BM_FinalScanJob)->ArgName("job0_chain1")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

/// The scanner model over the simulated scanner as the scan source of the bench's image, with a window of
/// width x height pixels at 300 dpi scanned at 300 dpi in 16 bits.
struct DeviceSource
{
    DeviceSource(JobBench& bench, int32_t width, int32_t height) : window(0, 0, width, height, 300.0)
    {
        test::publishScannerReads(bench.board, bench.image, 1);
        values = std::make_unique<test::ScanWindowValues>(bench.board.hub(), bench.image, &window, &resolution);
        scanner = std::make_shared<SimulatedScanner>(test::ScannerModelRig::defaultConfig());
        std::shared_ptr<ScannerDevice> device = scanner;
        drivers.registerDevice(kSimulatedScannerClassId, [device] { return device; });
        auto model = std::make_shared<TScannerModelOska>(bench.board.hub(), test::ScannerModelRig::defaultInfo(),
                                                         kSimulatedScannerClassId, drivers);
        opened = model->openDevice() == kErrNone;
        bench.board.hub()->Services().scanSource = model;
    }

    TinchRect window;
    int32_t resolution = 300;
    std::unique_ptr<test::ScanWindowValues> values;
    DriverFactory drivers;
    std::shared_ptr<SimulatedScanner> scanner;
    bool opened = false;
};

/// Samples the heap after every chunk of a job (its progress posts).
class HeapSampler : public cCollaborator
{
public:
    explicit HeapSampler(CollaboratorHub* hub) : cCollaborator(hub) { CoSubscribeQuiet(kIMthermProgress); }
    void CoReceiveMessage(int32_t) override { peak = std::max(peak, bench::heapInUse() - start); }
    using cCollaborator::CoReceiveMessage;
    int64_t start = 0;
    int64_t peak = 0;
};

/// A final scan of a simulated 2480-pixel 16-bit RGB scan (A4 at 300 dpi: 3508 lines; four pages high:
/// 14032) through the scanner model into the high-resolution buffer, beside the simulated scanner's raw
/// read loop over the same image in the same run: the job must reach at least 0.8 of the raw MB/s
/// ("job_over_raw"); its peak heap ("peak_heap_mb") includes the simulated scanner's log of its calls.
/// The job stores its 52 MB in the record's file, which the raw loop does not: "job_over_raw_written"
/// compares it with the raw loop writing each chunk to a new file of the same folder.
void BM_FinalScanOverTheDevice(benchmark::State& state)
{
    constexpr int32_t kWidth = 2480;
    const auto height = static_cast<int32_t>(state.range(0));
    JobBench bench;
    DeviceSource device(bench, kWidth, height);
    if (!device.opened) {
        state.SkipWithError("the scanner model did not open");
        return;
    }
    HeapSampler heap(bench.board.hub());
    double raw = 0;
    double rawWritten = 0;
    double job = 0;
    const std::filesystem::path floorFile = bench.root / "raw-floor.bin";
    for (auto _ : state) {
        const bench::RawScan r = bench::scanRaw(kWidth, height, 16, TfinalScanSequencer::kBudget);
        const int fd = ::open(floorFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        const bench::RawScan w = bench::scanRaw(kWidth, height, 16, TfinalScanSequencer::kBudget, fd);
        const auto unlinked = std::chrono::steady_clock::now();
        if (fd >= 0)
            ::close(fd);
        std::filesystem::remove(floorFile);
        rawWritten += w.seconds + std::chrono::duration<double>(std::chrono::steady_clock::now() - unlinked).count();
        auto scan = std::make_unique<TfinalScanSequencer>(bench.board.hub(), bench.image, bench.pipe.get(),
                                                          kFullRes, &bench.buffer(kHighRes));
        scan->setProgressMessage(kIMthermProgress);
        heap.start = bench::heapInUse();
        const auto began = std::chrono::steady_clock::now();
        bench.run(std::move(scan));
        job += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        raw += r.seconds;
        if (r.lines != height || w.lines != height || bench.buffer(kHighRes).buffer()->map().height() != height) {
            state.SkipWithError("a scan ended early");
            return;
        }
    }
    const double megabytes = static_cast<double>(state.iterations()) * kWidth * height * 6 / 1e6;
    state.counters["raw_MB_per_s"] = megabytes / raw;
    state.counters["job_MB_per_s"] = megabytes / job;
    state.counters["job_over_raw"] = raw / job;
    state.counters["job_over_raw_written"] = rawWritten / job;
    state.counters["peak_heap_mb"] = static_cast<double>(heap.peak) / (1 << 20);
}
BENCHMARK(BM_FinalScanOverTheDevice)->Arg(3508)->Arg(14032)->Unit(benchmark::kMillisecond)->UseRealTime();

/// The peak heap of the same final scan from a formula source, which keeps no record of its reads (the
/// simulated scanner logs every call, about 110 bytes a chunk): equal within 5 % at 3508 and 14032 lines.
void BM_FinalScanPeakHeap(benchmark::State& state)
{
    constexpr int32_t kWidth = 2480;
    const auto height = static_cast<int32_t>(state.range(0));
    JobBench bench;
    const std::shared_ptr<test::TestSource> source = bench.formulaScan(kWidth, height);
    HeapSampler heap(bench.board.hub());
    for (auto _ : state) {
        auto scan = std::make_unique<TfinalScanSequencer>(bench.board.hub(), bench.image, bench.pipe.get(),
                                                          kFullRes, &bench.buffer(kHighRes));
        scan->setProgressMessage(kIMthermProgress);
        heap.start = bench::heapInUse();
        bench.run(std::move(scan));
    }
    state.counters["peak_heap_mb"] = static_cast<double>(heap.peak) / (1 << 20);
}
BENCHMARK(BM_FinalScanPeakHeap)->Arg(3508)->Arg(14032)->Unit(benchmark::kMillisecond)->Iterations(2);

/// A preview of a 1240 x 1754 16-bit RGB scan (A4 at 150 dpi) from a formula source into the screen buffer
/// through the worker, with its window strips (arg 0), against the same chain pulled by the kit in the
/// preview's 4,096-byte chunks (arg 1): the job at most 1.05x the chain.
void BM_PreviewJob(benchmark::State& state)
{
    constexpr int32_t kWidth = 1240;
    constexpr int32_t kHeight = 1754;
    JobBench bench;
    const std::shared_ptr<test::TestSource> source = bench.formulaScan(kWidth, kHeight);
    StripTaker taker(bench.board.hub());
    CImageRecord* record = bench.store->findRecord(static_cast<uint32_t>(bench.image));
    const int32_t chunk = std::max<int32_t>(TprogressiveScanSequencer::kBudget / (kWidth * 6),
                                            TpipeSequencer::kMinChunkLines);
    for (auto _ : state) {
        if (state.range(0) == 0) {
            bench.run(std::make_unique<TprogressiveScanSequencer>(bench.board.hub(), bench.image, bench.pipe.get(),
                                                                  kScreenRes, record));
        } else {
            (void)bench.buffer(kScreenRes).setSource(source.get());
            benchmark::DoNotOptimize(test::pullChain(bench.buffer(kScreenRes), chunk).lines);
            (void)bench.buffer(kScreenRes).setSource(nullptr);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * int64_t{kWidth} * kHeight * 6);
}
BENCHMARK(BM_PreviewJob)->ArgName("job0_chain1")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace vortal
