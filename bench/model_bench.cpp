// The image model's own cost, measured beside what it drives in the same run:
// - one idle tick with nothing to do (the current image clean, the scan source polled a moment ago) beside
//   one bare keyed get of the hub ("ratio_to_keyed_get": the issue allows at most 20);
// - a capture of the simulated scanner's bed scene at 300 dpi (2480 x 3508 RGB) through preview, page
//   analysis, the standard-format conversions and the geometry of each region, worker passes run by hand:
//   the time of the passes that stepped a job beside the whole ("model_share": the idle passes and the
//   model's handlers outside the job steps, as a fraction of the whole).

#include "core/base/CollaboratorHub.h"
#include "core/base/MessageIds.h"
#include "core/base/cCollaborator.h"
#include "core/model/cImageModel.h"
#include "platform/driver/DriverFactory.h"
#include "platform/driver/SimulatedEnumerator.h"
#include "platform/driver/SimulatedScanner.h"
#include "support/FakeSleepInhibitor.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

using namespace vortal;
using Clock = std::chrono::steady_clock;

/// The engine object's values that the model and its jobs put and post.
class EngineValues : public cCollaborator
{
public:
    explicit EngineValues(CollaboratorHub* hub) : cCollaborator(hub)
    {
        for (const int32_t id : {kIMerrorCode, kIMerrorRecord, kIMcancelLevel, kIMscannerReady})
            CoPublish(id);
    }
};

/// The system's temporary folder, read before any bench points TMPDIR into it.
const std::filesystem::path& baseFolder()
{
    static const std::filesystem::path base = std::filesystem::temp_directory_path();
    return base;
}

/// A model over the simulated scanner (the bed scene on an A4 bed), started, its scan source open, in a
/// temporary folder of its own.
struct ModelBench
{
    ModelBench()
    {
        ::setenv("TMPDIR", folder.c_str(), 1);
        std::filesystem::create_directories(folder);
        hub.Services().sleepInhibitor =
            std::make_unique<test::FakeSleepInhibitor>(std::make_shared<test::SleepLedger>());
        SimulatedScannerConfig config;
        config.image.picture = SimulatedPicture::kBedScene;
        config.flatbedArea = {2480, 3508};
        scanner = std::make_shared<SimulatedScanner>(config);
        drivers.registerEnumerator([] {
            SimulatedEnumeratorConfig devices;
            SimulatedDeviceEntry entry;
            entry.id = L"simulated";
            entry.info.openText = L"simulated";
            entry.info.modelText = L"Simulated";
            entry.info.deviceClass = kSimulatedScannerClassId;
            entry.classId = kSimulatedScannerClassId;
            devices.devices.push_back(entry);
            return std::make_shared<SimulatedEnumerator>(devices);
        });
        drivers.registerDevice(kSimulatedScannerClassId, [this] { return scanner; });
        std::scoped_lock guard(hub.Services().lock);
        model = std::make_unique<cImageModel>(&hub, CImageModelBase::WorkerMode::kManual, &drivers);
        model->Startup();
        engine.CoPostMessage(kIMopenScanSource);
        (void)engine.CoPutValue(kIMcaptureResMode, 1);
        (void)engine.CoPutValue(kIMcaptureResolution, 300);
    }
    ~ModelBench()
    {
        {
            std::scoped_lock guard(hub.Services().lock);
            model->Shutdown();
        }
        model.reset();
        hub.Services().scanSource.reset();
        std::filesystem::remove_all(folder);
    }

    /// Worker passes until both queues are empty; the seconds spent in passes that stepped a job.
    double runUntilIdle()
    {
        double stepping = 0.0;
        for (;;) {
            const auto start = Clock::now();
            const CImageModelBase::Pass pass = model->RunWorkerPass();
            if (pass == CImageModelBase::Pass::kStepped)
                stepping += std::chrono::duration<double>(Clock::now() - start).count();
            if (pass == CImageModelBase::Pass::kIdle &&
                model->QueueLength(CImageModelBase::Queue::kForeground) == 0 &&
                model->QueueLength(CImageModelBase::Queue::kBackground) == 0)
                return stepping;
        }
    }
    void post(int32_t id)
    {
        std::scoped_lock guard(hub.Services().lock);
        engine.CoPostMessage(id);
    }

    const std::filesystem::path folder = baseFolder() / ("vortal-model-bench-" + std::to_string(::getpid()));
    CollaboratorHub hub;
    EngineValues engine{&hub};
    DriverFactory drivers;
    std::shared_ptr<SimulatedScanner> scanner;
    std::unique_ptr<cImageModel> model;
};

/// One idle tick of a model whose current image is clean, beside one keyed get of the hub, timed in the
/// same run.
void BM_IdleNothingDirty(benchmark::State& state)
{
    ModelBench bench;
    bench.post(kIMcapture);
    (void)bench.runUntilIdle();
    std::scoped_lock guard(bench.hub.Services().lock);
    const auto image = static_cast<uint32_t>(bench.engine.CoGetValue(kIMcurrentImageID));
    constexpr int kGets = 100000;
    const auto getStart = Clock::now();
    for (int i = 0; i < kGets; ++i)
        benchmark::DoNotOptimize(bench.engine.CoGetValueKeyed(kIMneedsRender, image));
    const double getSeconds = std::chrono::duration<double>(Clock::now() - getStart).count() / kGets;

    int64_t ticks = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        bench.engine.CoPostMessage(kIMidle);
        ++ticks;
    }
    const double tickSeconds = std::chrono::duration<double>(Clock::now() - start).count() / double(ticks);
    state.counters["keyed_get_ns"] = getSeconds * 1e9;
    state.counters["ratio_to_keyed_get"] = tickSeconds / getSeconds;
}
BENCHMARK(BM_IdleNothingDirty);

/// A capture of the bed scene through to its region images; the share of the time outside job steps.
void BM_CaptureToRegions(benchmark::State& state)
{
    double stepping = 0.0;
    double whole = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        auto bench = std::make_unique<ModelBench>();
        state.ResumeTiming();
        const auto start = Clock::now();
        bench->post(kIMcapture);
        stepping += bench->runUntilIdle();
        whole += std::chrono::duration<double>(Clock::now() - start).count();
        state.PauseTiming();
        bench.reset();
        state.ResumeTiming();
    }
    state.counters["model_share"] = whole > 0.0 ? (whole - stepping) / whole : 0.0;
}
BENCHMARK(BM_CaptureToRegions)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
