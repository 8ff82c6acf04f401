// Job latency and window throughput: the time from scheduling a job to the start of its first step on
// the worker thread (it must be far below the 100 ms idle tick), and the strips per second that the
// window destination delivers to a client that takes each strip.

#include "core/base/CollaboratorHub.h"
#include "core/base/MessageIds.h"
#include "core/model/CImageModelBase.h"
#include "pipeline/files/bitmap/TVortalWindow.h"
#include "pipeline/jobs/TcontainerSequencer.h"
#include "support/TestSource.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>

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

} // namespace
} // namespace vortal
