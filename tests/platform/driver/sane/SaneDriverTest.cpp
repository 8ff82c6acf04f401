// The SANE driver against SANE's own test backend, through the scanner model as the engine uses it. Each
// case is a CTest entry of its own (tests/CMakeLists.txt) whose SANE_CONFIG_DIR names a folder that the
// case fills here: a dll.conf saying "test" and the case's test.conf. The backend's "Grid" picture has
// black and white squares of 10 mm, so at r dpi every square is r x 10 / 25.4 pixels wide.

#include "core/base/EngineLock.h"
#include "device/hardware/DeviceTestHub.h"
#include "device/scanner/TScannerModelOska.h"
#include "platform/driver/EngineDrivers.h"
#include "support/ChainRunner.h"
#include "support/LogScratch.h"
#include "support/ScannerModelRig.h"
#include "support/Watchdog.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace vortal {
namespace {

using test::ScannerModelRig;

constexpr int32_t kWindowMm = 40; // width of the scan window
constexpr int32_t kHeightMm = 30;

/// A case's SANE configuration, written into the folder its CTest entry names, and a model over the
/// backend's first device on a rig of its own.
class SaneCase : public test::LogScratch
{
protected:
    void start(std::string_view testConf)
    {
        const char* folder = std::getenv("SANE_CONFIG_DIR");
        if (folder == nullptr)
            GTEST_SKIP() << "runs as its own CTest entry, which sets SANE_CONFIG_DIR";
        m_folder = folder;
        std::filesystem::create_directories(m_folder);
        m_scratch.replaceFile(m_folder / "dll.conf", "test\n");
        m_scratch.replaceFile(m_folder / "test.conf", "number_of_devices 1\n" + std::string(testConf));
        // Kept loaded after sane_exit, so that what the backend leaks is named by its library.
        m_backend = ::dlopen(VORTAL_SANE_BACKEND_DIR "/libsane-test.so.1", RTLD_NOW | RTLD_NODELETE);
        ASSERT_NE(m_backend, nullptr) << ::dlerror();

        registerEngineDrivers(rig.drivers);
        rig.setWindow(windowUnits(kWindowMm), windowUnits(kHeightMm), 254);
        Status error = kErrInvalid;
        ErrorEntry record;
        TscanSrc source(rig.hub(), rig.drivers);
        rig.model = source.createScanner(&error, &record, L"test:0");
        ASSERT_NE(rig.model, nullptr) << error;
        rig.model->setStageImage(ImageId(ScannerModelRig::kImage)); // as the pipe of image 1 hands it
    }
    ~SaneCase() override
    {
        rig.model.reset();
        if (m_backend != nullptr)
            ::dlclose(m_backend);
    }

    static int32_t windowUnits(int32_t mm) { return static_cast<int32_t>(mm * 300 / 25.4 + 0.5); }

    /// Chooses Gray or Color and the depth for the next scan.
    void chooseType(bool colour, int32_t bits)
    {
        rig.values.set(kIMuserInterface, colour ? 1 : 0);
        rig.values.set(kIMpipelineMode, colour ? 0 : 1);
        rig.values.set(kIMdefImageType, colour ? 0 : 2);
        rig.values.set(kIMscanDeepPixel, bits > 8 ? 1 : 0);
    }

    static bool nearEdge(int64_t at, int32_t side)
    {
        const int64_t r = at % side;
        return r == 0 || r == side - 1;
    }

    /// Checks a run against the grid: every sample black or white, one value across each square,
    /// neighbouring squares apart. The square's side in pixels is `side`; its edges may lie one pixel
    /// either way.
    static void expectGrid(const test::ChainRun& run, const TimageMap& map, int32_t side, int32_t width,
                           int32_t height)
    {
        ASSERT_TRUE(run.ok()) << run.init << " " << run.pull << " " << run.term;
        ASSERT_EQ(map.width(), width);
        ASSERT_EQ(run.lines, height);
        const int64_t samplesPerPixel = map.bytesPerLine() / width / (map.bitsPerSample() > 8 ? 2 : 1);
        const auto sample = [&](int64_t x, int64_t y, int64_t c) -> uint32_t {
            const int64_t at = y * map.bytesPerLine();
            if (map.bitsPerSample() > 8) {
                uint16_t v;
                std::memcpy(&v, &run.bytes[static_cast<size_t>(at + (x * samplesPerPixel + c) * 2)], 2);
                return v;
            }
            return run.bytes[static_cast<size_t>(at + x * samplesPerPixel + c)];
        };
        const uint32_t white = map.bitsPerSample() > 8 ? 0xFFFF : 0xFF;
        const uint32_t origin = sample(0, 0, 0);
        ASSERT_TRUE(origin == 0 || origin == white) << origin;
        int64_t faults = 0;
        for (int64_t y = 0; y < height; ++y)
            for (int64_t x = 0; x < width; ++x)
                for (int64_t c = 0; c < samplesPerPixel; ++c) {
                    const bool flipped = ((x / side + y / side) % 2) != 0;
                    const uint32_t expected = flipped ? white - origin : origin;
                    const uint32_t got = sample(x, y, c);
                    // The backend rounds its square edges to the line or pixel on either side.
                    const bool edge = nearEdge(x, side) || nearEdge(y, side);
                    if (got != expected && !(edge && got == white - expected) && faults++ < 5)
                        ADD_FAILURE()
                            << "pixel " << x << ", " << y << " sample " << c << " is " << sample(x, y, c);
                }
        EXPECT_EQ(faults, 0);
    }

    /// One scan at `resolution`; the squares must be `side` pixels.
    void scanGrid(int32_t resolution, int32_t side, int32_t width, int32_t chunk = 37)
    {
        rig.values.set(kIMoutputResolution, ImageId(ScannerModelRig::kImage), resolution);
        const test::ChainRun run = test::pullChain(*rig.model, chunk);
        expectGrid(run, run.mapAfterInit, side, width, kHeightMm * resolution * 10 / 254);
    }

    /// The backend stops its reader thread asynchronously at the scan's cancel; caught in malloc at its
    /// start, that thread would leave the allocator's lock held. A read whose status is forced fails at
    /// once, so these cases give the reader time to reach its delay (where stopping it is safe) before
    /// the scan ends.
    static constexpr std::string_view kSlowReader = "read-delay true\nread-delay-duration 200000\n";

    /// Init, one pull and term, the reader given time before the term; the pull's status.
    Status failingScan()
    {
        EXPECT_EQ(rig.model->init(), kErrNone);
        TimageMap map = rig.model->getOutputMap();
        TlineBuffer buffer(&map);
        EXPECT_TRUE(buffer.resize(64));
        int32_t lines = 64;
        const Status status = rig.model->getImage(&lines, &buffer);
        EXPECT_EQ(lines, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        (void)rig.model->term();
        return status;
    }

    ScannerModelRig rig;
    std::filesystem::path m_folder;
    void* m_backend = nullptr;
};

class SaneDriver : public SaneCase
{};
class SaneDriverThread : public SaneCase
{};

TEST_F(SaneDriver, GridSquaresIn8And16BitsGrayAndColourInAPreviewAndAFinalScan)
{
    start("test-picture \"Grid\"\n");
    test::PostLog progress(rig.hub(), {kIMprogress});
    for (const bool colour : {false, true})
        for (const int32_t bits : {8, 16}) {
            SCOPED_TRACE(::testing::Message() << (colour ? "Color " : "Gray ") << bits);
            chooseType(colour, bits);
            rig.values.publish(kIMpreviewType, kIMpreviewScan);
            progress.posts.clear();
            scanGrid(254, 100, 400);
            EXPECT_EQ(progress.count(kIMprogress), (300 + 36) / 37); // once per read
            rig.values.set(kIMpreviewType, 0);
            scanGrid(508, 200, 800, 64);
        }
    // The lamp reads off: idle ticks long past the time-out leave the device alone.
    rig.clock.advance(std::chrono::seconds(400));
    EXPECT_EQ(rig.model->idleTick(), kErrNone);
    EXPECT_EQ(rig.model->idleTick(), kErrNone);
}

TEST_F(SaneDriver, ReadsLimitedToSevenBytesChangeNoLine)
{
    start("test-picture \"Grid\"\nread-limit true\nread-limit-size 7\n");
    chooseType(true, 8);
    scanGrid(254, 100, 400);
}

TEST_F(SaneDriver, PixelsLostAtTheLineEndChangeOnlyTheWidth)
{
    start("test-picture \"Grid\"\nppl-loss 5\n");
    chooseType(true, 16);
    scanGrid(254, 100, 395);
}

TEST_F(SaneDriver, AJammedFeederEndsTheJobWith25AndTheJamInTheRecord)
{
    start("test-picture \"Grid\"\nread-status-code \"SANE_STATUS_JAMMED\"\n" + std::string(kSlowReader));
    EXPECT_EQ(failingScan(), kErrDeviceFailure);
    ASSERT_FALSE(rig.errors.records.empty());
    EXPECT_EQ(rig.errors.records.front(), ErrorEntry(0, 6, kDrvFail));
}

TEST_F(SaneDriver, ACancelledReadEndsTheJobCancelled)
{
    start("test-picture \"Grid\"\nread-status-code \"SANE_STATUS_CANCELLED\"\n" + std::string(kSlowReader));
    EXPECT_EQ(failingScan(), kErrCancelled);
}

TEST_F(SaneDriver, AHandScannerWithoutAHeightFailsTheInitWith23)
{
    start("hand-scanner true\n");
    const test::ChainRun run = test::pullChain(*rig.model, 64);
    EXPECT_EQ(run.init, kErrNotSupported);
}

TEST_F(SaneDriver, TheEleventhFeederScanFindsNoDocumentsAndTheTwelfthWorks)
{
    start("test-picture \"Grid\"\n");
    chooseType(false, 8);
    rig.values.CoPutValue(kIMuseADF, 1);
    ASSERT_EQ(rig.values.CoGetValue(kIMuseADF), 1);
    for (int scan = 1; scan <= 10; ++scan) {
        SCOPED_TRACE(scan);
        scanGrid(127, 50, 200, 300);
    }
    const test::ChainRun eleventh = test::pullChain(*rig.model, 300);
    EXPECT_EQ(eleventh.pull, kErrDeviceFailure);
    ASSERT_FALSE(rig.errors.records.empty());
    EXPECT_EQ(rig.errors.records.front(), ErrorEntry(0, 7, kDrvFail));
    scanGrid(127, 50, 200, 300);
}

/// A cancel from the client's thread at each moment of a slow scan, while the worker holds the engine
/// lock as a job does; then the next scan works.
TEST_F(SaneDriverThread, ACancelFromTheClientsThreadEndsTheScanAtAnyMoment)
{
    start("test-picture \"Grid\"\nread-delay true\nread-delay-duration 20000\n");
    chooseType(false, 8);
    const test::Watchdog watchdog(std::chrono::seconds(90));
    EngineLock& lock = rig.hub()->Services().lock;
    const auto cancel = [&] {
        const std::lock_guard held(lock); // taken while the worker waits for the device
        rig.values.CoPostMessage(kIMcancelScan);
    };

    enum Moment
    {
        kBeforeFirstRead,
        kInABlockedRead,
        kBetweenReads,
        kAfterTheLast
    };
    for (const Moment moment : {kBeforeFirstRead, kInABlockedRead, kBetweenReads, kAfterTheLast}) {
        SCOPED_TRACE(moment);
        std::mutex mutex;
        std::condition_variable changed;
        bool ready = false, cancelled = false;
        Status pullStatus = kErrNone;
        int64_t lines = 0;
        // The worker pauses (letting go of the lock, as between job steps) before this pull, or after
        // the image's end; in a blocked read it does not pause but says when its first read is done.
        const int32_t pauseAt = moment == kBeforeFirstRead ? 0 : moment == kBetweenReads ? 2 : -1;
        const auto pause = [&] {
            std::unique_lock wait(mutex);
            ready = true;
            changed.notify_all();
            const EngineLock::LetGo letGo(lock);
            changed.wait(wait, [&] { return cancelled; });
        };
        std::thread worker([&] {
            const std::lock_guard held(lock);
            ASSERT_EQ(rig.model->init(), kErrNone);
            TimageMap map = rig.model->getOutputMap();
            TlineBuffer buffer(&map);
            ASSERT_TRUE(buffer.resize(16));
            for (int32_t pulls = 0;; ++pulls) {
                if (pulls == pauseAt)
                    pause();
                int32_t got = 16;
                pullStatus = rig.model->getImage(&got, &buffer);
                if (pullStatus != kErrNone || got == 0)
                    break;
                lines += got;
                if (moment == kInABlockedRead && pulls == 0) {
                    const std::lock_guard note(mutex);
                    ready = true;
                    changed.notify_all();
                }
            }
            if (moment == kAfterTheLast)
                pause();
            (void)rig.model->term();
        });
        {
            std::unique_lock wait(mutex);
            changed.wait(wait, [&] { return ready; });
        }
        cancel(); // in a blocked read the lock is free only while the worker waits for the device
        {
            const std::lock_guard note(mutex);
            cancelled = true;
        }
        changed.notify_all();
        worker.join();
        EXPECT_TRUE(pullStatus == kErrCancelled || (pullStatus == kErrNone && lines == 300))
            << pullStatus << " after " << lines << " lines";
        // Between reads the cancel comes before the rest of the image for certain; in a blocked read it
        // usually does, but a loaded machine may let the worker finish first, which is a clean end too.
        if (moment == kBetweenReads || (moment == kInABlockedRead && pullStatus == kErrCancelled)) {
            EXPECT_LT(lines, 300);
        }
        rig.errors.cancelLevel = 0;
        scanGrid(254, 100, 400, 64); // the next scan works
    }
}

} // namespace
} // namespace vortal
