// The engine object's errors, cancel level, event dispatch and diagnostics, with the messages raised by a
// board on the engine's own hub (before any Startup every message is dispatched on the raising thread).

#include "core/engine/EngineFixture.h"

#include "core/base/MessageIds.h"
#include "support/RecordingSink.h"
#include "support/TestHub.h"

#include <gtest/gtest.h>

namespace vortal::test {
namespace {

// Drives the engine with messages that a test board raises, and checks what comes out on three
// sides: the error and cancel state the engine keeps, the events a connected sink records, and the
// messages posted back to the board. The constructor connects the sink and subscribes the board
// before a test body runs. Results are asserted right after a put or post, with no wait between.
// Recorded events are not reset within a test, so later checks count from its start.
class EngineEvents : public EngineFixture
{
protected:
    EngineEvents() : board(&engine().hub())
    {
        long cookie = 0;
        engine().ConnectEvents(&sink, &cookie);
        board.CoSubscribeQuiet(kIMcancelScan);
    }

    TestBoard board;
    RecordingSink sink;
};

TEST_F(EngineEvents, AnErrorCodePutIsRecordedAnnouncedAndStopsTheScan)
{
    writeSettings("LogEnable=1\nInterface=1\nPipelines=1\n");
    LogInit();
    (void)board.CoPutValue(kIMerrorCode, 25);
    (void)board.CoPutValue(kIMerrorCode, 0); // no error: nothing changes
    (void)board.CoPutValue(kIMerrorCode, 14);
    // The code is the last one put, 14, while the entries keep both in order of arrival. The zero
    // between them adds no entry, no event and no cancel post, which is why the counts below are
    // two and not three.
    const CVTXError error = engine().LastError();
    EXPECT_EQ(error.code, 14);
    ASSERT_EQ(error.entries.size(), 2u);
    EXPECT_EQ(error.entries[0], ErrorEntry(3, 25, 0));
    EXPECT_EQ(error.entries[1], ErrorEntry(3, 14, 0));
    EXPECT_EQ(sink.codes("error").size(), 2u);
    EXPECT_EQ(board.postCount(kIMcancelScan), 2);
    const std::string log = logFile("Interface").value_or("");
    EXPECT_NE(log.find("Logging Error    25"), std::string::npos) << log;
    EXPECT_NE(log.find("Possibly Lost Error"), std::string::npos) << log;

    engine().ClearError();
    EXPECT_EQ(engine().LastError().code, 0);
    EXPECT_TRUE(engine().LastError().entries.empty());
}

TEST_F(EngineEvents, AnErrorRecordWaitsForTheNextPropertyCallAndIsAnnouncedOnce)
{
    ErrorEntry device(2, 26, -7);
    (void)board.CoPutPointer(kIMerrorRecord, &device);
    (void)board.CoPutPointer(kIMerrorRecord, nullptr); // ignored
    // A record sets the code at once but holds its event back, unlike a plain code put, whose
    // event needs no property call to get out.
    EXPECT_EQ(engine().LastError().code, 26);
    EXPECT_TRUE(sink.codes("error").empty());
    (void)props().PropertyValid(tVersion); // announces nothing
    EXPECT_TRUE(sink.codes("error").empty());
    (void)props().GetPropLong(tVersion);
    EXPECT_EQ(sink.codes("error").size(), 1u);
    (void)props().GetPropLong(tVersion);
    EXPECT_EQ(sink.codes("error").size(), 1u);
    // A throw leaves a pending error pending.
    ErrorEntry driver(1, 0, 99);
    (void)board.CoPutPointer(kIMerrorRecord, &driver);
    // The record is put on both sides of the clear, yet the next property call that succeeds adds
    // one event and not two: the count goes from 1 to 2 at the PutPropLong.
    engine().ClearError();
    (void)board.CoPutPointer(kIMerrorRecord, &driver);
    EXPECT_EQ(thrown([&] { (void)props().GetPropLong(tGamma); }), 50);
    EXPECT_EQ(sink.codes("error").size(), 1u);
    props().PutPropLong(tHighlight, 10);
    EXPECT_EQ(sink.codes("error").size(), 2u);
    EXPECT_EQ(engine().LastError().code, 0); // a kind-1 record leaves the code
}

TEST_F(EngineEvents, TheCancelLevelTakesOnlyHigherLevelsOrAClear)
{
    struct Case
    {
        int32_t from;
        int32_t put;
        int32_t result;
    };
    const Case cases[] = {{0, 2, 2}, {4, 2, 4}, {4, 0, 0}, {2, 3, 3}, {3, 1, 3}, {1, 1, 1}};
    // Each case clears the level first, because a lower level is ignored. The fifth case ends at
    // 3, so without the clear the sixth could not start from 1.
    for (const Case& c : cases) {
        (void)board.CoPutValue(kIMcancelLevel, 0);
        (void)board.CoPutValue(kIMcancelLevel, c.from);
        (void)board.CoPutValue(kIMcancelLevel, c.put);
        EXPECT_EQ(engine().CoGetValue(kIMcancelLevel), c.result) << c.from << " then " << c.put;
    }
}

TEST_F(EngineEvents, ThermometerEndsClearAUserCancelButNotADeviceCancel)
{
    (void)board.CoPutValue(kIMcancelLevel, 2);
    board.CoPostMessage(kIMdisposeTherm);
    EXPECT_EQ(engine().CancelLevel(), 0);
    (void)board.CoPutValue(kIMcancelLevel, 3);
    board.CoPostMessage(kIMinitTherm);
    EXPECT_EQ(engine().CancelLevel(), 3);
    EXPECT_EQ(sink.codes("progress"), (std::vector<long>{2, 1}));
}

TEST_F(EngineEvents, ClearingADeviceCancelAsksTheClientToCancel)
{
    (void)board.CoPutValue(kIMcancelLevel, 3);
    board.CoPostMessage(kIMcancelCleared);
    const auto events = sink.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, "notify");
    EXPECT_EQ(events[0].code, 3);
    EXPECT_EQ(events[1].kind, "change");
    EXPECT_EQ(events[1].code, 0);
}

TEST_F(EngineEvents, ACancelAnswerFromProgressRaisesTheLevelToTwoAndNeverLowersIt)
{
    board.publish(kIMprogress, 40);
    sink.cancelOnProgress = true;
    board.CoPostMessage(kIMprogress);
    EXPECT_EQ(engine().CancelLevel(), 2);
    (void)board.CoPutValue(kIMcancelLevel, 4);
    board.CoPostMessage(kIMprogress);
    EXPECT_EQ(engine().CancelLevel(), 4);
    const auto events = sink.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].code, 3);
    EXPECT_EQ(events[0].value, 40);
}

TEST_F(EngineEvents, PropertyChangesReportTheirTagsAndTheSinksWalkSkipsOneDisconnected)
{
    (void)board.CoPutValue(kIMcancelLevel, 0);
    board.publish(kIMgamma, ImageId(3), 0);
    (void)board.CoPutValueKeyed(kIMgamma, 5, ImageId(3).key());
    board.CoPostMessage(kIMhueMidtoneY);
    board.CoPostMessage(kIMblankPageStatus);
    // One tag each for the gamma put and the two posts, in the order raised; the put of the cancel
    // level adds no change.
    EXPECT_EQ(sink.codes("change"), (std::vector<long>{6, 13, 104}));

    // A second connection of one sink gets every event twice; a handler that disconnects the second
    // stops its delivery at once.
    RecordingSink other;
    long first = 0;
    long second = 0;
    engine().ConnectEvents(&other, &first);
    engine().ConnectEvents(&other, &second);
    EXPECT_EQ(second, first + 1);
    // The fixture's sink was connected before the other, so its handler runs while both of the
    // other's connections are still waiting. Removing the first at that moment leaves one
    // delivery.
    sink.onError = [&] { engine().DisconnectEvents(first); };
    (void)board.CoPutValue(kIMerrorCode, 9);
    EXPECT_EQ(other.codes("error").size(), 1u); // only the second connection was left
    engine().DisconnectEvents(0);
    EXPECT_EQ(thrown([&] { engine().ConnectEvents(nullptr, &first); }), 22);
    EXPECT_EQ(thrown([&] { engine().ConnectEvents(&other, nullptr); }), 22);
}

TEST_F(EngineEvents, NetworkNegotiationFollowsTheStateAndTheClientsAnswer)
{
    struct Case
    {
        int32_t infoCode;
        int32_t state;
        long answer;
        int32_t stateAfter;
        long errorAfter;
    };
    // Read as info code, state and answer, then the state and error afterwards. With info code 5
    // at state 2, answer 4 moves on to state 3 and records error 1, while answers 3 and 9 change
    // nothing. States 4 and 33 record 33 with info code 5, but state 4 with info code 0 records
    // none.
    const Case cases[] = {
        {5, 2, 4, 3, 1},  {8, 2, 5, 2, 7}, {5, 2, 3, 2, 0}, {5, 2, 9, 2, 0},
        {5, 4, 0, 4, 33}, {5, 33, 0, 33, 33}, {0, 4, 0, 4, 0}, {5, 1, 0, 1, 0},
    };
    for (const Case& c : cases) {
        engine().ClearError();
        board.publish(kIMdeviceInfoCode, c.infoCode);
        board.publish(kIMnetworkState, c.state);
        sink.networkAnswer = c.answer;
        props().DoOperation(tNetworkMode);
        EXPECT_EQ(board.value(kIMnetworkState), c.stateAfter) << c.infoCode << "/" << c.state;
        EXPECT_EQ(engine().LastError().code, c.errorAfter) << c.infoCode << "/" << c.state;
    }
    // State 4 with an error already set records nothing more.
    engine().ClearError();
    (void)board.CoPutValue(kIMerrorCode, 12);
    // The info code is still 5 from the last case, so state 4 would record 33 here if 12 were not
    // already set.
    board.publish(kIMnetworkState, 4);
    props().DoOperation(tNetworkMode);
    EXPECT_EQ(engine().LastError().code, 12);
}

TEST_F(EngineEvents, TheDiagnosticsEntryRecordsTheSimulatedError)
{
    writeSettings("ErrorSim=25\n");
    engine().RunEasterEgg(8, 0);
    EXPECT_EQ(engine().LastError().code, 25);
    ASSERT_EQ(engine().LastError().entries.size(), 1u);
    EXPECT_EQ(engine().LastError().entries[0], ErrorEntry(3, 25, 0));
    EXPECT_EQ(sink.codes("error").size(), 1u);
    engine().ClearError();
    // The setting changes with no new engine and no LogInit, and the next run already follows it,
    // so it is read on each run.
    writeSettings("ErrorSim=0\n");
    engine().RunEasterEgg(8, 0);
    EXPECT_EQ(engine().LastError().code, 0);
    EXPECT_EQ(sink.codes("error").size(), 1u);

    board.CoSubscribeQuiet(kIMdumpCommonAttributes);
    board.CoSubscribeQuiet(kIMdumpScanAttributes);
    engine().RunEasterEgg(2, 0);
    engine().RunEasterEgg(3, 0);
    engine().RunEasterEgg(77, 0);
    EXPECT_EQ(board.postCount(kIMdumpCommonAttributes), 1);
    EXPECT_EQ(board.postCount(kIMdumpScanAttributes), 1);
}

TEST_F(EngineEvents, AfterShutdownTheWaitsReturnAtOnceAndScansThrow52)
{
    engine().Shutdown();
    EXPECT_EQ(engine().CoGetValue(kIMshuttingDown), 1);
    EXPECT_EQ(engine().CancelLevel(), 4);
    // No thread drives this engine's worker, so a Synchronize that really waited would hang the
    // test instead of failing it.
    engine().Synchronize();
    engine().Cancel();
    EXPECT_EQ(thrown([&] { engine().Capture(); }), 52);
    EXPECT_EQ(thrown([&] { engine().Final(); }), 52);
    engine().Shutdown(); // again: nothing more
}

TEST_F(EngineEvents, CaptureBeforeTheScannerIsReadyAndFinalWithoutAFileThrow52)
{
    EXPECT_EQ(thrown([&] { engine().Capture(); }), 52);
    EXPECT_EQ(thrown([&] { engine().Final(); }), 52);
    props().PutPropLong(tFinalDestination, 1);
    writeSettings("LogEnable=1\nInterface=1\n");
    LogInit();
    EXPECT_EQ(thrown([&] { engine().Final(); }), 52);
    EXPECT_NE(logFile("Interface").value_or("").find("NoFname"), std::string::npos);
}

TEST_F(EngineEvents, BadRectanglesAndRendersBelowAPixelAreRefusedWithoutAThrow)
{
    engine().AddImage(sRect(0, 0, 100, 100, 0));
    // The last argument is the resolution, and zero is refused. AddImage records 22 as the
    // engine's error, where a bad rectangle put as a property throws 22.
    EXPECT_EQ(engine().LastError().code, 22);
    EXPECT_EQ(engine().NumberOfImages(), 0);
    board.publish(kIMuserInterface, 1);
    EXPECT_NO_THROW(engine().RenderImage(1, 0, 0, 10));
    // With no image in the list even index 0 is out of range, and the answer is 0, the id that
    // stands for no image.
    EXPECT_EQ(engine().GetImageID(0), 0);
    EXPECT_EQ(engine().GetImageID(-1), 0);
}

} // namespace
} // namespace vortal::test
