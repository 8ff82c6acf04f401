// The exported interface's own costs, each beside its floor in the same run:
// - event delivery: a value change raised on another thread (as the worker raises it) to the client's
//   handler, the client blocked in MessageLoop::wait, beside a bare MessageQueue task between the same two
//   threads (median and p99 in microseconds as counters; target: at most 2x at the median);
// - a preview scan through the exported interface to a sink that copies each strip, beside the same
//   preview with no sink (the job and the engine's own delivery only) (strips per second; target: at
//   least 0.8x);
// - property gets and a put through the exported interface beside one keyed hub get (targets: gets at
//   most 4x, the put at most 40x).

#include <vortal/CIVortalExpress.h>
#include <vortal/MessageLoop.h>

#include "core/base/ImageId.h"
#include "core/base/MessageIds.h"
#include "core/engine/CVortalExpress.h"
#include "core/engine/PropertyInterpreter.h"
#include "platform/os/MessageQueue.h"
#include "support/TestHub.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

/// Settings of the benchmark's own: the simulated scanner, logging off.
struct BenchSettings
{
    BenchSettings()
    {
        // The folder under the temporary folder the program started with (TMPDIR is set below).
        static const std::filesystem::path base = std::filesystem::temp_directory_path();
        std::string pattern = (base / "vortal-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            folder = pattern;
        std::ofstream(folder / "settings.ini") << "[SOFTWARE\\Norvale\\Lumaset\\VortalExpress]\nSimulatedScanner=1\n";
        std::ofstream(folder / "dll.conf");
        ::setenv("VORTAL_SETTINGS", (folder / "settings.ini").c_str(), 1);
        ::setenv("TMPDIR", folder.c_str(), 1);
        ::setenv("SANE_CONFIG_DIR", folder.c_str(), 1);
    }
    ~BenchSettings()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    std::filesystem::path folder;
};

void reportLatencies(benchmark::State& state, std::vector<double>& micros)
{
    if (micros.empty())
        return;
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

/// A client thread that pumps its queue, blocked in MessageLoop::wait between messages.
class PumpingClient
{
public:
    template <typename Setup>
    explicit PumpingClient(Setup setup)
        : m_thread([this, setup] {
              m_queue = vortal::MessageQueue::current();
              setup();
              {
                  const std::scoped_lock guard(m_mutex);
                  m_ready = true;
              }
              m_changed.notify_all();
              while (!m_stop.load()) {
                  if (vortal::MessageLoop::wait(std::chrono::milliseconds(50)))
                      (void)vortal::MessageLoop::pump();
              }
          })
    {
        std::unique_lock wait(m_mutex);
        m_changed.wait(wait, [this] { return m_ready; });
    }
    ~PumpingClient()
    {
        m_stop = true;
        (void)m_queue->post([] {});
        m_thread.join();
    }
    std::shared_ptr<vortal::MessageQueue> queue() const { return m_queue; }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_ready = false;
    std::atomic<bool> m_stop{false};
    std::shared_ptr<vortal::MessageQueue> m_queue;
    std::thread m_thread;
};

/// One handler arrival at a time: the raising thread waits for it before raising the next.
struct Arrival
{
    void signal()
    {
        {
            const std::scoped_lock guard(mutex);
            arrived = Clock::now();
            done = true;
        }
        changed.notify_all();
    }
    Clock::time_point waitFor()
    {
        std::unique_lock wait(mutex);
        changed.wait(wait, [this] { return done; });
        done = false;
        return arrived;
    }
    std::mutex mutex;
    std::condition_variable changed;
    Clock::time_point arrived;
    bool done = false;
};

class ArrivalSink final : public vortal::CVortalExpressEvents
{
public:
    explicit ArrivalSink(Arrival& arrival) : m_arrival(arrival) {}
    void OnPropertyChange(long) override { m_arrival.signal(); }
    void OnImage(long, long, long, void*, long, void*) override {}
    void OnNotify(long, void*) override {}
    void OnProgress(long, long, bool*) override {}
    void OnError() override {}
    bool OnWaiting() override { return false; }

private:
    Arrival& m_arrival;
};

void BM_EventToBlockedClient(benchmark::State& state)
{
    BenchSettings settings;
    auto engine = std::make_shared<vortal::CVortalExpress>(vortal::CImageModelBase::WorkerMode::kManual);
    Arrival arrival;
    ArrivalSink sink(arrival);
    PumpingClient client([&] {
        const std::scoped_lock guard(engine->lock());
        long cookie = 0;
        engine->ConnectEvents(&sink, &cookie);
        engine->properties().PutPropStr(vortal::tDeviceName, L"simulated");
        engine->Startup();
    });
    vortal::test::TestBoard board(&engine->hub());
    std::vector<double> micros;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        {
            const std::scoped_lock guard(engine->lock());
            board.CoPostMessage(vortal::kIMblankPageStatus);
        }
        micros.push_back(std::chrono::duration<double, std::micro>(arrival.waitFor() - start).count());
    }
    reportLatencies(state, micros);
    const std::scoped_lock guard(engine->lock());
    engine->Shutdown();
}
BENCHMARK(BM_EventToBlockedClient)->Iterations(20000)->UseRealTime();

void BM_BareQueueToBlockedClient(benchmark::State& state)
{
    Arrival arrival;
    PumpingClient client([] {});
    std::vector<double> micros;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        (void)client.queue()->post([&] { arrival.signal(); });
        micros.push_back(std::chrono::duration<double, std::micro>(arrival.waitFor() - start).count());
    }
    reportLatencies(state, micros);
}
BENCHMARK(BM_BareQueueToBlockedClient)->Iterations(20000)->UseRealTime();

/// Copies every strip it is given, as a client keeping the preview would.
class CopyingSink final : public vortal::CVortalExpressEvents
{
public:
    void OnPropertyChange(long) override {}
    void OnImage(long use, long, long, void*, long bytes, void* pixels) override
    {
        if (use == 4 && pixels != nullptr) {
            m_copy.resize(static_cast<std::size_t>(bytes));
            std::memcpy(m_copy.data(), pixels, m_copy.size());
            ++strips;
        }
    }
    void OnNotify(long, void*) override {}
    void OnProgress(long, long, bool*) override {}
    void OnError() override {}
    bool OnWaiting() override { return false; }
    int64_t strips = 0;

private:
    std::vector<uint8_t> m_copy;
};

/// A 300 dpi preview of the bed (2550 x 3508 RGB at the simulated scanner's flatbed), with or without a
/// copying sink; strips per second.
void previewScan(benchmark::State& state, bool withSink)
{
    BenchSettings settings;
    vortal::CIVortalExpress engine;
    CopyingSink sink;
    long cookie = 0;
    if (withSink)
        engine.ConnectEvents(&sink, &cookie);
    engine.PutPropStr(vortal::tDeviceName, L"simulated");
    engine.Startup();
    engine.PutPropLong(vortal::tCaptureResMode, 1);
    engine.PutPropLong(vortal::tCaptureResolution, 300);
    int64_t strips = 0;
    for (auto _ : state) {
        engine.Capture();
        strips = sink.strips;
    }
    if (withSink)
        state.counters["strips_per_s"] = benchmark::Counter(static_cast<double>(strips), benchmark::Counter::kIsRate);
    engine.Shutdown();
}

void BM_PreviewThroughInterfaceCopyingStrips(benchmark::State& state)
{
    previewScan(state, true);
}
BENCHMARK(BM_PreviewThroughInterfaceCopyingStrips)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PreviewWithoutSink(benchmark::State& state)
{
    previewScan(state, false);
}
BENCHMARK(BM_PreviewWithoutSink)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

/// An exported engine with one region image selected, tUserInterface 0, one empty sink.
struct PropertyEngine
{
    PropertyEngine()
    {
        engine.ConnectEvents(&sink, &cookie);
        engine.PutPropEnable(vortal::tUserInterface, 0);
        engine.AddImage(vortal::sRect(300, 300, 300, 300, 300));
        engine.PutCurrentImageID(engine.GetImageID(0));
    }
    ~PropertyEngine() { engine.Shutdown(); }
    BenchSettings settings;
    Arrival unused;
    ArrivalSink sink{unused};
    vortal::CIVortalExpress engine;
    long cookie = 0;
};

void BM_GetPropLongHighlight(benchmark::State& state)
{
    PropertyEngine e;
    for (auto _ : state)
        benchmark::DoNotOptimize(e.engine.GetPropLong(vortal::tHighlight));
}
BENCHMARK(BM_GetPropLongHighlight);

void BM_GetPropLongVersion(benchmark::State& state)
{
    PropertyEngine e;
    for (auto _ : state)
        benchmark::DoNotOptimize(e.engine.GetPropLong(vortal::tVersion));
}
BENCHMARK(BM_GetPropLongVersion);

void BM_GetPropDoubleGamma(benchmark::State& state)
{
    PropertyEngine e;
    for (auto _ : state)
        benchmark::DoNotOptimize(e.engine.GetPropDouble(vortal::tGamma));
}
BENCHMARK(BM_GetPropDoubleGamma);

void BM_PutPropLongHighlight(benchmark::State& state)
{
    PropertyEngine e;
    long value = 0;
    for (auto _ : state) {
        e.engine.PutPropLong(vortal::tHighlight, value);
        value = (value + 1) & 63;
    }
}
BENCHMARK(BM_PutPropLongHighlight);

/// The floor: one keyed hub get of the image's highlight, on an engine with the same image.
void BM_KeyedHubGet(benchmark::State& state)
{
    BenchSettings settings;
    auto engine = std::make_shared<vortal::CVortalExpress>();
    const std::scoped_lock guard(engine->lock());
    engine->AddImage(vortal::sRect(300, 300, 300, 300, 300));
    const uint32_t key = vortal::ImageId(static_cast<int32_t>(engine->GetImageID(0))).key();
    for (auto _ : state)
        benchmark::DoNotOptimize(engine->CoGetValueKeyed(vortal::kIMhighlight, key));
    engine->Shutdown();
}
BENCHMARK(BM_KeyedHubGet);

/// The lock an exported call must take, around the same get: how much of a property call is the lock.
void BM_KeyedHubGetUnderTheEngineLock(benchmark::State& state)
{
    BenchSettings settings;
    auto engine = std::make_shared<vortal::CVortalExpress>();
    uint32_t key = 0;
    {
        const std::scoped_lock guard(engine->lock());
        engine->AddImage(vortal::sRect(300, 300, 300, 300, 300));
        key = vortal::ImageId(static_cast<int32_t>(engine->GetImageID(0))).key();
    }
    for (auto _ : state) {
        const std::scoped_lock guard(engine->lock());
        benchmark::DoNotOptimize(engine->CoGetValueKeyed(vortal::kIMhighlight, key));
    }
    const std::scoped_lock guard(engine->lock());
    engine->Shutdown();
}
BENCHMARK(BM_KeyedHubGetUnderTheEngineLock);

} // namespace
