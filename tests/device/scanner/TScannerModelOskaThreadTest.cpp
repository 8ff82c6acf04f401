// The scanner model across threads: a cancel from the client's thread reaches the device while the worker,
// holding the engine lock as a job does, is blocked in a read; the driver's events arrive on its own thread.

#include "core/base/EngineLock.h"
#include "device/scanner/TScannerModelOska.h"
#include "support/ScannerModelRig.h"
#include "support/Watchdog.h"

#include <gtest/gtest.h>
#include <thread>

namespace vortal {
namespace {

using enum DriverCall;
using test::ScannerModelRig;

TEST(TScannerModelOskaThread, ACancelFromTheClientReachesTheDeviceDuringABlockedRead)
{
    const test::Watchdog watchdog(std::chrono::seconds(60));
    for (const bool extension10 : {true, false}) {
        SCOPED_TRACE(extension10);
        SimulatedScannerConfig config = ScannerModelRig::defaultConfig();
        config.facets = withFacet(config.facets, DriverInterface::kExtension10, extension10);
        ScannerModelRig rig(config);
        ASSERT_EQ(rig.open(), kErrNone);
        EngineLock& lock = rig.hub()->Services().lock;
        rig.scanner->scriptBlockAtLine(8);
        Status status = kErrNone;
        int64_t lines = 0;
        std::thread worker([&] {
            const std::lock_guard held(lock);
            ASSERT_EQ(rig.model->init(), kErrNone);
            TimageMap map = rig.model->getOutputMap();
            TlineBuffer buffer(&map);
            ASSERT_TRUE(buffer.resize(4));
            for (;;) {
                int32_t got = 4;
                status = rig.model->getImage(&got, &buffer);
                if (status != kErrNone || got == 0)
                    break;
                lines += got;
            }
            (void)rig.model->term();
        });
        ASSERT_TRUE(rig.scanner->waitUntilReadBlocked(std::chrono::seconds(20)));
        {
            const std::lock_guard held(lock); // free: the worker let go of it around the read
            rig.values.CoPostMessage(kIMcancelScan);
        }
        worker.join();
        EXPECT_EQ(status, kErrCancelled);
        EXPECT_EQ(lines, 8);
        EXPECT_EQ(rig.scanner->callLog().count(kCancelScan) > 0, extension10);
        EXPECT_GE(rig.scanner->callLog().count(kScanTerm), 2); // the message's and the term's
        rig.errors.cancelLevel = 0;
    }
}

TEST(TScannerModelOskaThread, EventsFromTheDriversThreadLeaveStatusAndProgress)
{
    ScannerModelRig rig;
    ASSERT_EQ(rig.open(), kErrNone);
    ASSERT_EQ(rig.model->init(), kErrNone); // registers the model for the device's events
    rig.scanner->queueEvent(0, 2, 41, 0);
    rig.scanner->queueEvent(0, 32, 0, 0);
    rig.scanner->queueEvent(0, 128, 0, 0);
    ASSERT_TRUE(rig.scanner->waitForEvents(std::chrono::seconds(20)));
    EXPECT_EQ(rig.values.CoGetValue(kIMdeviceEventProgress), 41);
    EXPECT_EQ(rig.values.CoGetValue(kIMdeviceEvent), 4);
    (void)rig.model->term();
    rig.model.reset(); // unregisters before it goes, while the event thread still runs
    rig.scanner->queueEvent(0, 4, 0, 0);
    EXPECT_TRUE(rig.scanner->waitForEvents(std::chrono::seconds(20)));
}

} // namespace
} // namespace vortal
