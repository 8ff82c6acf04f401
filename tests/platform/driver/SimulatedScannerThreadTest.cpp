// The simulated scanner across threads: a read blocked on one thread is ended from another, value
// queries answer meanwhile, and events arrive on the scanner's own thread. Every wait is bounded.

#include "platform/driver/SimulatedScanner.h"

#include <atomic>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <mutex>

namespace vortal {
namespace {

using namespace std::chrono_literals;
// Bounds the waits on another thread, so a hang becomes a failed assertion instead of a test run
// that never ends.
constexpr auto kWatchdog = 10s;

// One delivered event, with the thread it was delivered on, so that a test can tell the scanner's
// thread from its own.
struct Received
{
    int32_t code;
    int32_t parameter;
    std::thread::id thread;
};

// Written on the scanner's event thread and read on the test's, hence the mutex around both
// methods.
class RecordingSink final : public DriverEventSink
{
public:
    DriverResult onEvent(int32_t, int32_t code, int32_t parameter, int32_t) override
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back({code, parameter, std::this_thread::get_id()});
        return kDrvOk;
    }
    // Returns a copy made under the lock, so the caller can walk it while more events are still
    // being added.
    std::vector<Received> events()
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    std::mutex m_mutex;
    std::vector<Received> m_events;
};

// The two init steps run in this order before a test reads. They are checked with EXPECT because
// ASSERT returns without a value and cannot be used in a function that returns a pointer.
std::unique_ptr<SimulatedScanner> readyScanner(SimulatedImage image)
{
    SimulatedScannerConfig config;
    config.image = image;
    auto scanner = std::make_unique<SimulatedScanner>(config);
    EXPECT_EQ(scanner->scanInitFull({}), kDrvOk);
    EXPECT_EQ(scanner->finalScanInit(), kDrvOk);
    return scanner;
}

TEST(SimulatedScannerThread, BlockedReadEndsWhenAnotherThreadStopsTheScan)
{
    using Release = DriverResult (*)(SimulatedScanner&);
    // Lambdas without captures convert to plain function pointers. Each way of stopping gets a new
    // scanner in the loop, so none depends on the state another leaves.
    const Release releases[] = {
        [](SimulatedScanner& s) { return s.cancelScan(); },
        [](SimulatedScanner& s) { return s.scanTerm(); },
        [](SimulatedScanner& s) { return s.close(); },
    };
    for (Release release : releases) {
        auto scanner = readyScanner({8, 10, SimulatedImage::kRgb, 8});
        const int64_t bpl = scanner->image().bytesPerLine();
        scanner->scriptBlockAtLine(4);

        // The async policy forces a real thread; a deferred task would run only at get() and the
        // read would never block. The future is declared after the scanner, so it is destroyed
        // first, and its destructor waits for the task. That is why the failure paths below close
        // the scanner before FAIL leaves the function.
        auto reader = std::async(std::launch::async, [&scanner, bpl] {
            std::vector<uint8_t> buffer(static_cast<size_t>(10 * bpl));
            std::vector<DriverAnswer<int64_t>> answers;
            for (int i = 0; i < 2; ++i)
                answers.push_back(
                    scanner->readScanDataWithOption({0, bpl}, buffer, DeviceExtension10::kReadOption));
            return answers;
        });
        if (!scanner->waitUntilReadBlocked(kWatchdog)) {
            (void)scanner->close(); // a reader that blocks late is let go, so the test ends
            FAIL() << "read did not block";
        }
        // The client's thread is answered while the read blocks.
        EXPECT_EQ(scanner->maxResolution().value, 2400);
        EXPECT_EQ(scanner->lampOn().value, 1);
        EXPECT_EQ(scanner->imageSize().value, (ImageSize{8, 10}));

        EXPECT_EQ(release(*scanner), kDrvOk);
        if (reader.wait_for(kWatchdog) != std::future_status::ready) {
            (void)scanner->close(); // let the reader go before failing
            FAIL() << "blocked read was not released";
        }
        const auto answers = reader.get();
        EXPECT_EQ(answers[0].value, 4 * bpl); // lines before the block
        // The blocked read reports the same result whichever of the three calls ended it.
        EXPECT_EQ(answers[1].result, kDrvCancelPressed);
    }
}

TEST(SimulatedScannerThread, DestructionJoinsTheEventThreadWithEventsQueued)
{
    // The sink outlives the scanner; the scanner goes while events are still queued and stops its thread
    // before its members go (a sanitizer run sees any late delivery).
    RecordingSink sink;
    {
        // The inner scope destroys the scanner while the sink is still alive, right after the last
        // event is queued and with no wait for delivery.
        auto scanner = readyScanner({4, 4, SimulatedImage::kGrey, 8});
        ASSERT_EQ(scanner->registerEvents(0x7E, &sink), kDrvOk);
        for (int i = 0; i < 100; ++i)
            scanner->queueEvent(0, kDriverEventProgress, i, 0);
    }
    // How many events got through depends on timing, from 0 to 100. Those that did must be an
    // unbroken run from the first: event i carries parameter i, so a skipped or reordered one
    // shows.
    const size_t delivered = sink.events().size();
    EXPECT_LE(delivered, 100u);
    for (size_t i = 0; i < delivered; ++i)
        EXPECT_EQ(sink.events()[i].parameter, static_cast<int32_t>(i));
}

TEST(SimulatedScannerThread, EventsArriveOnTheScannersThreadInOrder)
{
    RecordingSink sink; // outlives the scanner, whatever assertion ends the test
    auto scanner = readyScanner({2, 4, SimulatedImage::kGrey, 8});
    ASSERT_EQ(scanner->eventQuery().value.eventMask, 0x7E);
    ASSERT_EQ(scanner->registerEvents(0x7E, &sink), kDrvOk);
    EXPECT_EQ(scanner->recorded().eventMask, 0x7E);

    for (int32_t code : kDriverStatusEvents)
        scanner->queueEvent(0, code, 0, 0);
    // Room for two of the four lines, so the two reads below end at 2/4 and 4/4 of the image,
    // which gives the progress values 50 and 100.
    std::vector<uint8_t> buffer(static_cast<size_t>(2 * scanner->image().bytesPerLine()));
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(scanner->readScanData({0, scanner->image().bytesPerLine()}, buffer).result, kDrvOk);
    ASSERT_TRUE(scanner->waitForEvents(kWatchdog));

    const auto events = sink.events();
    // Five status events, then one progress event for each of the two reads.
    ASSERT_EQ(events.size(), 7u);
    for (size_t i = 0; i < kDriverStatusEvents.size(); ++i)
        EXPECT_EQ(events[i].code, kDriverStatusEvents[i]);
    EXPECT_EQ(events[5].code, kDriverEventProgress);
    EXPECT_EQ(events[5].parameter, 50);
    EXPECT_EQ(events[6].parameter, 100);
    for (const Received& event : events) {
        EXPECT_EQ(event.thread, scanner->eventThreadId());
        EXPECT_NE(event.thread, std::this_thread::get_id());
    }

    // Once unregistered, the sink hears nothing more.
    ASSERT_EQ(scanner->registerEvents(0, nullptr), kDrvOk);
    scanner->queueEvent(0, 16, 0, 0);
    // Waiting first gives a wrongly delivered event time to reach the sink before the count is
    // compared.
    ASSERT_TRUE(scanner->waitForEvents(kWatchdog));
    EXPECT_EQ(sink.events().size(), 7u);
}

TEST(SimulatedScannerThread, QueriesAndCancelRaceWithReads)
{
    RecordingSink sink; // outlives the scanner, whatever assertion ends the test
    // At most 7 lines fit in a read, so the full image takes at least 286 reads (285 x 7 = 1995,
    // then 5), which leaves time for the queries to overlap them.
    auto scanner = readyScanner({16, 2000, SimulatedImage::kRgbInfrared, 16});
    ASSERT_EQ(scanner->registerEvents(0x7E, &sink), kDrvOk);
    const int64_t bpl = scanner->image().bytesPerLine();
    std::atomic<bool> done{false};

    auto reader = std::async(std::launch::async, [&] {
        std::vector<uint8_t> buffer(static_cast<size_t>(7 * bpl));
        int64_t lines = 0;
        for (;;) {
            const auto answer = scanner->readScanData({0, bpl}, buffer);
            // A cancelled scan and the end of the image both leave the loop here, the first as a
            // failure and the second as zero bytes.
            if (answer.failed() || answer.value == 0)
                break;
            lines += answer.value / bpl;
        }
        done = true;
        return lines;
    });
    int64_t queries = 0;
    // The query limit ends this loop even if the reader never sets the flag; the bounded wait
    // below then reports it.
    while (!done && queries < 100000) {
        (void)scanner->bitDepth(0, 0);
        (void)scanner->feederReady();
        (void)scanner->capabilities();
        // True once at most, on the 50th query. A reader that finishes sooner is never cancelled.
        if (++queries == 50)
            (void)scanner->cancelScan();
    }
    ASSERT_EQ(reader.wait_for(kWatchdog), std::future_status::ready);
    // Only an upper bound holds, since the cancel may come before, during or after the last read.
    EXPECT_LE(reader.get(), 2000);
    EXPECT_TRUE(scanner->waitForEvents(kWatchdog));
    EXPECT_EQ(scanner->registerEvents(0, nullptr), kDrvOk);
}

} // namespace
} // namespace vortal
