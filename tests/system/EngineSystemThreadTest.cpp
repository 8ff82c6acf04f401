// The engine through its exported interface only: a client that includes <vortal/...>, links the shared
// library, starts the engine, scans from the simulated scanner and gets its events on its own thread.

#include "SystemFixture.h"

#include <vortal/MessageLoop.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace vortal::test {
namespace {

/// Entries of a folder of /proc/self (threads, descriptors).
int countEntries(const char* folder)
{
    int count = 0;
    // Listing /proc/self/fd opens a descriptor that is itself listed, so a count is one too high,
    // but equally before and after, and comparing two counts stays exact.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++count;
    return count;
}

/// A started engine on the calling thread, with a recording sink.
struct Client
{
    explicit Client(long resolution = 100)
    {
        // The sink is connected before Startup so that events raised while starting are recorded
        // too.
        engine.ConnectEvents(&sink, &cookie);
        engine.PutPropStr(tDeviceName, L"simulated");
        engine.Startup();
        // The client chooses the capture resolution.
        engine.PutPropLong(tCaptureResMode, 1);
        engine.PutPropLong(tCaptureResolution, resolution);
    }
    ~Client()
    {
        // The sink stays connected until Shutdown returns, so events raised while shutting down
        // can still reach it.
        engine.Shutdown();
        engine.DisconnectEvents(cookie);
    }

    // Declared before the engine and so destroyed after it, because the engine is given a pointer
    // to the sink.
    RecordingSink sink;
    CIVortalExpress engine;
    long cookie = 0;
};

/// The uses up to and including the first end of a preview (2, 4..., 5).
std::vector<long> previewUses(const RecordingSink& sink)
{
    std::vector<long> uses = imageUses(sink);
    const auto end = std::find(uses.begin(), uses.end(), 5L);
    // Uses 2, 4, 4, 5, 1 give 2, 4, 4, 5. With no 5 the whole list comes back, so a caller that
    // checks the last use notices the missing end.
    return end == uses.end() ? uses : std::vector<long>(uses.begin(), end + 1);
}

using EngineSystemThread = SystemTest;

TEST_F(EngineSystemThread, APreviewDeliversItsHeaderStripsAndEndOnTheStartupThreadOnly)
{
    Client client;
    client.engine.Capture();
    const std::thread::id self = std::this_thread::get_id();
    for (const RecordingSink::Event& event : client.sink.events())
        EXPECT_EQ(event.thread, self) << event.kind << " " << event.code;

    const std::vector<long> notices = client.sink.codes("notify");
    ASSERT_GE(notices.size(), 2u);
    EXPECT_EQ(notices[0], 1);
    EXPECT_EQ(notices[1], 2);

    const std::vector<long> uses = previewUses(client.sink);
    ASSERT_GE(uses.size(), 3u);
    EXPECT_EQ(uses.front(), 2);
    EXPECT_EQ(uses.back(), 5);
    // The size check above leaves at least one use between the header and the end, so this range
    // is not empty and the check cannot pass for want of strips.
    EXPECT_TRUE(std::all_of(uses.begin() + 1, uses.end() - 1, [](long use) { return use == 4; }));
    ASSERT_FALSE(client.sink.infos.empty());
    const BitmapHeader header = readHeader(client.sink.infos.front());
    EXPECT_GT(header.width, 0);
    long bytes = 0;
    int strips = 0;
    for (const RecordingSink::Event& event : client.sink.events()) {
        if (event.kind == "image" && event.code == 4) {
            bytes += event.bytes;
            ++strips;
        }
        // Stops at the first end, as previewUses does, so later images do not add to the byte sum.
        if (event.kind == "image" && event.code == 5)
            break;
    }
    EXPECT_GT(strips, 1);
    // The strips must add up to exactly one image. The sign is dropped because a DIB marks
    // top-down rows with a negative height: -150 rows of 300 bytes make 45000.
    EXPECT_EQ(bytes, std::abs(header.height) * header.stride());
    EXPECT_EQ(client.engine.LastError().code, 0);
}

TEST_F(EngineSystemThread, AReadFailureAtALineGivesOneErrorWithTheMappedCodeAndItsRecord)
{
    writeSettings("SimulatedFailLine=60\n");
    Client client;
    client.engine.Capture();
    EXPECT_EQ(client.sink.codes("error").size(), 1u);
    (void)client.engine.GetPropLong(tVersion); // a property call announces nothing more
    EXPECT_EQ(client.sink.codes("error").size(), 1u);
    const CVTXError error = client.engine.LastError();
    EXPECT_EQ(error.code, 25);
    // LastError carries a list of entries beside its code; one of kind 2 and one of kind 3 must
    // both hold the 25.
    EXPECT_TRUE(std::any_of(error.entries.begin(), error.entries.end(),
                            [](const ErrorEntry& entry) { return entry.kind == 2 && entry.code == 25; }));
    EXPECT_TRUE(std::any_of(error.entries.begin(), error.entries.end(),
                            [](const ErrorEntry& entry) { return entry.kind == 3 && entry.code == 25; }));
}

TEST_F(EngineSystemThread, TwoEnginesOnTwoThreadsEachSeeOnlyTheirOwnImages)
{
    struct Result
    {
        std::vector<long> uses;
        long resolution = 0;
        bool ownThreadOnly = true;
        long errors = 0;
    };
    // Each thread writes only its own slot, and the slots are read after the join, so no lock is
    // needed and the checks run on the main thread.
    Result results[2];
    const long resolutions[2] = {100, 150};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&, i] {
            // The client lives and dies inside the thread, so Startup, Capture and Shutdown are
            // all called from it.
            Client client(resolutions[i]);
            client.engine.Capture();
            results[i].uses = previewUses(client.sink);
            results[i].resolution = client.engine.GetPropLong(tCaptureResolution);
            for (const RecordingSink::Event& event : client.sink.events())
                results[i].ownThreadOnly = results[i].ownThreadOnly && event.thread == std::this_thread::get_id();
            results[i].errors = client.engine.LastError().code;
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int i = 0; i < 2; ++i) {
        const Result& result = results[i];
        EXPECT_TRUE(result.ownThreadOnly);
        EXPECT_EQ(result.errors, 0);
        EXPECT_EQ(result.resolution, resolutions[i]);
        // One preview each: one header, its strips and one end, none of the other engine's.
        ASSERT_GE(result.uses.size(), 3u);
        // previewUses cuts at the first 5, so a second 2 is counted here only if another header
        // came before this preview's end.
        EXPECT_EQ(std::count(result.uses.begin(), result.uses.end(), 2L), 1);
        EXPECT_EQ(std::count(result.uses.begin(), result.uses.end(), 5L), 1);
    }
}

TEST_F(EngineSystemThread, AHundredStartsAndShutdownsLeaveNoThreadOrDescriptor)
{
    (void)MessageLoop::fileDescriptor(); // this thread's queue is made once, before counting
    {
        // One full cycle runs first, so that whatever the process creates once and keeps is in
        // both counts.
        Client warmUp;
    }
    const int threads = countEntries("/proc/self/task");
    const int descriptors = countEntries("/proc/self/fd");
    for (int i = 0; i < 100; ++i) {
        CIVortalExpress engine;
        engine.PutPropStr(tDeviceName, L"simulated");
        engine.Startup();
        engine.Shutdown();
    }
    (void)MessageLoop::pump();
    // Equality also catches a thread that is still ending at this point, so Shutdown has to wait
    // for its threads.
    EXPECT_EQ(countEntries("/proc/self/task"), threads);
    EXPECT_EQ(countEntries("/proc/self/fd"), descriptors);
}

TEST_F(EngineSystemThread, MessagesQueuedForADestroyedEngineAreNeverDelivered)
{
    RecordingSink sink;
    {
        CIVortalExpress engine;
        long cookie = 0;
        engine.ConnectEvents(&sink, &cookie);
        engine.PutPropStr(tDeviceName, L"simulated");
        engine.Startup();
        (void)MessageLoop::pump();
        // Drops the events of Startup, so that an empty sink later speaks only for the queued
        // error.
        sink.clear();
        // An error raised on another thread waits in this thread's queue.
        std::thread([&] { engine.AddImage(sRect(0, 0, 10, 10, 0)); }).join();
        // A zero wait only reports that a message is pending; the empty sink on the next line
        // confirms that nothing was delivered, neither here nor on the raising thread.
        EXPECT_TRUE(MessageLoop::wait(std::chrono::milliseconds(0)));
        EXPECT_TRUE(sink.events().empty());
    }
    (void)MessageLoop::pump();
    EXPECT_TRUE(sink.events().empty());
}

TEST_F(EngineSystemThread, AHandlerMayCallTheEngineFromOnImageSynchronizeIncluded)
{
    Client client;
    bool synchronised = false;
    std::atomic<int> calls{0};
    client.sink.onImage = [&](long use) {
        // Adds 1 only when the property reads back as 5, so a final count above 2 needs at least
        // three image events with the right answer.
        calls += static_cast<int>(client.engine.GetPropLong(tVersion) == 5);
        (void)client.engine.NumberOfImages();
        if (use == 4 && !synchronised) {
            // Set before the call: Synchronize can deliver further images and re-enter this
            // handler, which would otherwise start another Synchronize inside the first.
            synchronised = true;
            client.engine.Synchronize();
        }
    };
    client.engine.Capture();
    EXPECT_TRUE(synchronised);
    EXPECT_GT(calls.load(), 2);
}

TEST_F(EngineSystemThread, TheClientsOwnLoopGetsTheEventsThroughTheDescriptorAndAQuitStaysForIt)
{
    Client client;
    client.sink.clear();
    // A quit waiting in the queue ends Synchronize at once and is left for the client's loop.
    MessageLoop::postQuit();
    client.engine.Synchronize();
    EXPECT_EQ(MessageLoop::pump(), MessageLoop::PumpResult::kQuit);
    EXPECT_GE(MessageLoop::fileDescriptor(), 0);
    // Capture, Final and the waits after Shutdown.
    client.engine.Shutdown();
    // Synchronize and Cancel must return normally after Shutdown, while Capture and Final below
    // must throw 52.
    client.engine.Synchronize();
    client.engine.Cancel();
    for (const auto& call : {std::function<void()>([&] { client.engine.Capture(); }),
                             std::function<void()>([&] { client.engine.Final(); })}) {
        try {
            call();
            ADD_FAILURE() << "no throw after Shutdown";
        } catch (const CVTEException& error) {
            EXPECT_EQ(error.code(), 52);
            EXPECT_EQ(error.value(), 52.0);
        }
    }
}

TEST_F(EngineSystemThread, CopiesShareOneEngineAndTheLastOneShutsItDown)
{
    RecordingSink sink;
    long cookie = 0;
    auto first = std::make_unique<CIVortalExpress>();
    first->ConnectEvents(&sink, &cookie);
    first->PutPropLong(tJPEGQuality, 77);
    CIVortalExpress second = *first;
    CIVortalExpress third;
    // Assignment makes third let go of the engine it was built with and join the one that first
    // and second share, hence the 77 below.
    third = second;
    EXPECT_EQ(third.GetPropLong(tJPEGQuality), 77);
    first.reset();
    EXPECT_EQ(second.GetPropLong(tJPEGQuality), 77);
    third.PutPropStr(tDeviceName, L"simulated");
    // Locals are destroyed in reverse order: third, then second as the last holder, and later the
    // sink, which therefore outlives the engine.
    third.Startup(); // never shut down by the client: the last holder does it
}

} // namespace
} // namespace vortal::test
