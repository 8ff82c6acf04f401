/*
 * Exercises the protocol that pipeline stages share: init, getImage and term are called on the
 * last stage and travel upstream, and each stage runs a pre hook before and a post hook after the
 * stage above it has had its turn. A recording stage logs each hook and can fail a chosen one, so
 * tests read the order or the absence of calls from one log. The fixture links a source and three
 * such stages, and most of its tests drive the last one. Further tests cover zero-sized images,
 * log texts, stages that pull into a buffer of their own, settings per image and the iterator over
 * linked stages.
 */
#include "pipeline/frame/Transform.h"

#include "core/base/FixedPoint.h"
#include "pipeline/frame/TransformHW.h"
#include "pipeline/frame/TransformIterator.h"
#include "support/LogScratch.h"
#include "support/StageHarness.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace vortal {
namespace {

using test::runChain;
using test::TestHub;
using test::TestImage;
using test::TestSource;

/// A pass-through stage that writes every hook call into a shared log and fails a chosen hook.
class RecordingStage : public TransformSW
{
public:
    // The log is borrowed, so it must outlive the stage; hooks of all stages in a test write to
    // the same vector.
    RecordingStage(CollaboratorHub* hub, std::string name, std::vector<std::string>* log)
        : TransformSW(hub), m_log(log)
    {
        setName(name);
    }
    // Compared as a whole with the hook's name in record(), so a stage fails at one hook at a
    // time, and a name that matches no hook lets every call through.
    std::string failHook;
    Status failCode = kErrNone;

protected:
    Status preInit() override { return record("preInit"); }
    Status postInit() override { return record("postInit"); }
    Status preGetImage(int32_t*, TlineBuffer*) override { return record("preGetImage"); }
    Status postGetImage(int32_t* lines, TlineBuffer* buffer) override
    {
        // A chosen failure is returned at once. Otherwise the base class still does its own work
        // on the lines, which this override would else leave out.
        const Status status = record("postGetImage");
        return status != kErrNone ? status : TransformSW::postGetImage(lines, buffer);
    }
    Status preterm() override { return record("preterm"); }
    Status postterm() override { return record("postterm"); }

private:
    Status record(const std::string& hook)
    {
        // The entry is written before the outcome is decided, so a failing hook appears in the log
        // too: stage A with failHook "postInit" logs "A.postInit" and then returns failCode.
        m_log->push_back(getName() + "." + hook);
        return hook == failHook ? failCode : kErrNone;
    }
    std::vector<std::string>* m_log;
};

class StageChain : public ::testing::Test
{
protected:
    StageChain()
        : image(TestImage::pattern(kFmtRgb48, 5, 100)), source(board.hub(), image, 7),
          a(board.hub(), "A", &log), b(board.hub(), "B", &log), c(board.hub(), "C", &log)
    {
        // The values are published before any stage runs, so a later board.set changes a value
        // that is already there.
        board.publish(kIMcancelLevel, 0);
        board.publish(kIMfixedPageLength, 0);
        EXPECT_EQ(a.setSource(&source), kErrNone);
        EXPECT_EQ(b.setSource(&a), kErrNone);
        EXPECT_EQ(c.setSource(&b), kErrNone);
    }
    std::vector<std::string> hooksOf(const std::string& hook) const
    {
        // The dot is part of the suffix, so asking for "term" would not pick up "A.postterm".
        // Matches keep the order of the log.
        std::vector<std::string> found;
        for (const std::string& entry : log)
            if (entry.ends_with("." + hook))
                found.push_back(entry);
        return found;
    }

    // Members are built in this order: source needs the hub and the image, and the stages need the
    // hub and the log, so the stages come last and are destroyed first.
    TestHub board;
    TestImage image;
    std::vector<std::string> log;
    TestSource source;
    RecordingStage a, b, c;
};

TEST_F(StageChain, InitRunsPreHooksDownTheChainAndPostHooksBackUp)
{
    // Only c is called; b and a are reached through the links, which makes the log a trace of the
    // way up and back.
    ASSERT_EQ(c.init(), kErrNone);
    const std::vector<std::string> expected = {"C.preInit",  "B.preInit",  "A.preInit",
                                               "A.postInit", "B.postInit", "C.postInit"};
    EXPECT_EQ(log, expected);
    EXPECT_TRUE(c.outMap() == image.map);
    EXPECT_EQ(c.term(), kErrNone);
}

TEST_F(StageChain, PassThroughDeliversTheImageUnchanged)
{
    // 100 lines are no multiple of 16, so the end of the image falls inside a request and the last
    // pull has to come up short.
    const test::ChainRun run = runChain(c, 16);
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run.lines, 100);
    EXPECT_TRUE(run.bytes == image.bytes);
}

TEST_F(StageChain, CancelStopsBeforeAnyStageWorks)
{
    ASSERT_EQ(c.init(), kErrNone);
    // Init has filled the log with its own hooks; clearing it leaves only what happens after the
    // cancel.
    log.clear();
    board.set(kIMcancelLevel, 2);
    TlineBuffer buffer(&c.outMap());
    ASSERT_TRUE(buffer.resize(4));
    int32_t lines = 4;
    EXPECT_EQ(c.getImage(&lines, &buffer), kErrCancelled);
    EXPECT_TRUE(hooksOf("preGetImage").empty());
    EXPECT_TRUE(hooksOf("postGetImage").empty());
    EXPECT_EQ(source.pulls(), 0);
    // term still runs through every stage so that resources are released
    EXPECT_EQ(c.term(), kErrNone);
    EXPECT_EQ(hooksOf("postterm").size(), 3u);
}

TEST_F(StageChain, CancelSetDuringAPullReachesEveryStageAbove)
{
    ASSERT_EQ(c.init(), kErrNone);
    TlineBuffer buffer(&c.outMap());
    ASSERT_TRUE(buffer.resize(4));
    // No hook has this name, so b does not fail and the first pull runs through; the cancel level
    // is then raised between two pulls.
    b.failHook = "none";
    int32_t lines = 4;
    ASSERT_EQ(c.getImage(&lines, &buffer), kErrNone);
    board.set(kIMcancelLevel, 1);
    // The count is the request on the way in and the answer on the way out, so it is set again
    // before each pull.
    lines = 4;
    EXPECT_EQ(c.getImage(&lines, &buffer), kErrCancelled);
    // The count stays at the one pull made before the cancel, so the second request never got as
    // far as the source.
    EXPECT_EQ(source.pulls(), 1);
    EXPECT_EQ(c.term(), kErrNone);
}

TEST(StageProtocol, BadArgumentsAreRefusedBeforeAnyPull)
{
    TestHub board;
    const TestImage image = TestImage::pattern(kFmtGray8, 4, 4);
    std::vector<std::string> log;
    TestSource source(board.hub(), image, 4);
    RecordingStage stage(board.hub(), "S", &log);
    ASSERT_EQ(stage.setSource(&source), kErrNone);
    ASSERT_EQ(stage.init(), kErrNone);
    TlineBuffer buffer(&stage.outMap());
    ASSERT_TRUE(buffer.resize(4));
    int32_t negative = -1;
    EXPECT_EQ(stage.getImage(&negative, &buffer), kErrInvalid);
    int32_t lines = 4;
    EXPECT_EQ(stage.getImage(&lines, nullptr), kErrInvalid);
    EXPECT_EQ(source.pulls(), 0);
    // Refused arguments leave the stage initialized, so term is still due and ends without an
    // error.
    EXPECT_EQ(stage.term(), kErrNone);
}

/// A source's own production runs only inside the checked pull: bad arguments and a set cancel level stop
/// a pull before it reaches the source.
TEST(StageProtocol, ASourceProducesOnlyInsideTheCheckedPull)
{
    TestHub board;
    board.publish(kIMcancelLevel, 0);
    const TestImage image = TestImage::pattern(kFmtGray8, 4, 4);
    TestSource source(board.hub(), image);
    ASSERT_EQ(source.init(), kErrNone);
    TlineBuffer buffer(&source.outMap());
    ASSERT_TRUE(buffer.resize(4));
    int32_t negative = -1;
    EXPECT_EQ(source.getImage(&negative, &buffer), kErrInvalid);
    int32_t lines = 4;
    EXPECT_EQ(source.getImage(nullptr, &buffer), kErrInvalid);
    EXPECT_EQ(source.getImage(&lines, nullptr), kErrInvalid);
    board.set(kIMcancelLevel, 1);
    EXPECT_EQ(source.getImage(&lines, &buffer), kErrCancelled);
    EXPECT_EQ(source.pulls(), 0);
    // Lowering the level is enough to go on: the same source delivers without a new init, and its
    // count goes from 0 to 1.
    board.set(kIMcancelLevel, 0);
    EXPECT_EQ(source.getImage(&lines, &buffer), kErrNone);
    EXPECT_EQ(lines, 4);
    EXPECT_EQ(source.pulls(), 1);
    EXPECT_EQ(source.term(), kErrNone);
}

// One row of the failure table: the hook that fails, the stage it belongs to, its code, and the
// status expected of each phase. A status belongs to the phase in which it arose, so a failing
// postGetImage leaves init and term at kErrNone.
struct FailureCase
{
    const char* stage;
    const char* hook;
    Status code;
    Status expectedInit, expectedPull, expectedTerm;
    // Complete log entries, stage name and hook, that the failure has to keep from appearing.
    std::vector<std::string> mustNotRun;
};

// Each row gets a fixture of its own, so a failure set on one chain and its log do not reach the
// next row.
class ChainFailures : public StageChain, public ::testing::WithParamInterface<FailureCase>
{};

TEST_P(ChainFailures, FailureTravelsToTheLastStage)
{
    const FailureCase& failure = GetParam();
    RecordingStage* stages[] = {&a, &b, &c};
    // The table is built before any fixture exists, so it can name a stage but not point to it;
    // the name is resolved here.
    for (RecordingStage* stage : stages)
        if (stage->getName() == failure.stage) {
            stage->failHook = failure.hook;
            stage->failCode = failure.code;
        }
    const test::ChainRun run = runChain(c, 16);
    EXPECT_EQ(run.init, failure.expectedInit);
    EXPECT_EQ(run.pull, failure.expectedPull);
    EXPECT_EQ(run.term, failure.expectedTerm);
    for (const std::string& hook : failure.mustNotRun)
        EXPECT_EQ(std::count(log.begin(), log.end(), hook), 0) << hook;
    EXPECT_EQ(hooksOf("postterm").size(), 3u); // postterm always runs
}

// Pre hooks run on the way up, so a failing one cuts off the stages above it; post hooks run on
// the way back, so a failing one cuts off those below. B.preInit thus keeps A.preInit from
// running, and A.postGetImage keeps B.postGetImage from running. The term phase is the exception,
// as postterm runs in all three stages.
INSTANTIATE_TEST_SUITE_P(
    Table, ChainFailures,
    ::testing::Values(
        // an upstream init failure skips postInit below it but the maps are still copied
        FailureCase{
            "A", "postInit", kErrDevice05, kErrDevice05, kErrNone, kErrNone, {"B.postInit", "C.postInit"}},
        FailureCase{
            "B", "preInit", kErrNoMemory, kErrNoMemory, kErrNone, kErrNone, {"A.preInit", "C.postInit"}},
        FailureCase{
            "A", "postGetImage", kErrDiskSpace, kErrNone, kErrDiskSpace, kErrNone, {"B.postGetImage"}},
        FailureCase{"B", "preGetImage", kErrInvalid, kErrNone, kErrInvalid, kErrNone, {"A.preGetImage"}},
        // the first non-zero status of term wins; an upstream term failure does not skip postterm
        FailureCase{"A", "postterm", kErrCloseFailed, kErrNone, kErrNone, kErrCloseFailed, {}},
        FailureCase{"C", "preterm", kErrDevice05, kErrNone, kErrNone, kErrDevice05, {}}));

TEST_F(StageChain, InitFailureUpstreamStillCopiesTheMap)
{
    a.failHook = "postInit";
    a.failCode = kErrDevice07;
    EXPECT_EQ(b.init(), kErrDevice07);
    // The maps are filled although init failed, so the size of the image can be read and term can
    // still follow.
    EXPECT_TRUE(b.inMap() == image.map);
    EXPECT_TRUE(b.outMap() == image.map);
    // Term answers for its own phase only and does not repeat the failure of init.
    EXPECT_EQ(b.term(), kErrNone);
}

TEST_F(StageChain, PretermAndPosttermFailuresReportTheFirst)
{
    c.failHook = "preterm";
    // Given as a plain number and compared with the named constant below, which also pins the
    // numeric value of kErrDevice05.
    c.failCode = static_cast<Status>(5);
    ASSERT_EQ(c.init(), kErrNone);
    EXPECT_EQ(c.term(), kErrDevice05);
}

TEST_F(StageChain, ASourceThatEndsEarlyShortensEveryMapAtTerm)
{
    // The map promises 100 lines at init and the source stops after 90. Only after term do the
    // stages' maps agree with what was delivered, so a height read earlier is no more than an
    // upper bound here.
    source.setDeliverLines(90);
    const test::ChainRun run = runChain(c, 16);
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run.mapAfterInit.height(), 100);
    EXPECT_EQ(run.lines, 90);
    for (const Transform* stage :
         {static_cast<Transform*>(&a), static_cast<Transform*>(&b), static_cast<Transform*>(&c)})
        EXPECT_EQ(stage->outMap().height(), 90) << stage->getName();
}

TEST_F(StageChain, ZeroSizedImagesRunToTheirEnd)
{
    // The three cases differ: 0 by 10 has lines without bytes, 10 by 0 has a line width but no
    // lines, and 0 by 0 has neither.
    for (const auto& [width, height] : {std::pair{0, 10}, std::pair{10, 0}, std::pair{0, 0}}) {
        const TestImage empty = TestImage::pattern(kFmtRgb48, width, height);
        TestSource emptySource(board.hub(), empty, 3);
        ASSERT_EQ(a.setSource(&emptySource), kErrNone);
        const test::ChainRun run = runChain(c, 4, 64);
        EXPECT_TRUE(run.ok()) << width << "x" << height;
        EXPECT_TRUE(run.bytes.empty());
    }
    // Each emptySource ends with its round of the loop, so the chain is handed back to the
    // fixture's own source.
    ASSERT_EQ(a.setSource(&source), kErrNone);
}

TEST_F(StageChain, HarnessInvariantsHoldForAPassThroughChain)
{
    test::ExpectStripHeightChangesNothing(a, image);
    test::ExpectSecondJobChangesNothing(a, image);
}

TEST_F(StageChain, RefreshMapsCarriesTheUpstreamMapDown)
{
    ASSERT_EQ(c.init(), kErrNone);
    ASSERT_EQ(c.term(), kErrNone);
    TimageMap changed = source.outMap();
    EXPECT_EQ(a.refreshMaps(), kErrNone);
    EXPECT_TRUE(c.inMap() == changed);
}

/// The phase lines of a chain, byte for byte, in the log that the Pipelines category writes.
class StageLogLines : public test::LogScratch
{};

TEST_F(StageLogLines, PhasesLogTheirOwnTextsWithTheStageName)
{
    // The settings are written before LogInit, and the lines compared below start directly with
    // their text, without a time.
    writeSettings("LogEnable=1\nLogLevel=3\nPipelines=1\nLogNoDateTime=1\n");
    LogInit();
    TestHub board;
    board.publish(kIMcancelLevel, 0);
    const TestImage image = TestImage::pattern(kFmtRgb48, 5, 100);
    std::vector<std::string> log;
    TestSource source(board.hub(), image, 7);
    RecordingStage a(board.hub(), "A", &log), b(board.hub(), "B", &log);
    ASSERT_EQ(a.setSource(&source), kErrNone);
    ASSERT_EQ(b.setSource(&a), kErrNone);

    // Stage a fails in one hook of each phase in turn while b is driven, so each failure is logged
    // twice: first by a, where it arose, then by b, which passes it on.
    a.failHook = "postInit";
    a.failCode = kErrNoMemory;
    EXPECT_EQ(b.init(), kErrNoMemory);
    a.failHook = "postGetImage";
    a.failCode = kErrDiskSpace;
    // Init has failed, yet the map is there, which is what lets the buffer be sized and the pull
    // be tried.
    TimageMap map = b.outMap();
    TlineBuffer buffer(&map);
    ASSERT_TRUE(buffer.resize(4));
    int32_t lines = 4;
    EXPECT_EQ(b.getImage(&lines, &buffer), kErrDiskSpace);
    a.failHook = "postterm";
    a.failCode = kErrCloseFailed;
    EXPECT_EQ(b.term(), kErrCloseFailed);

    // Error lines end in the framework's own file and line, which the test does not pin.
    std::vector<std::string> lineTexts;
    std::istringstream text(logFile("Pipelines").value_or(""));
    // Init lines hold no such file name; find then returns npos, and substr keeps the whole line.
    for (std::string line; std::getline(text, line);)
        lineTexts.push_back(line.substr(0, line.find("    Transform.cpp")));
    // A stage's error line comes before its Init line, since the map is taken over after the
    // failure. The three numbers of a TermError tell where it arose: A has 18 under postterm,
    // while B has it under term, the status that came from upstream.
    const std::vector<std::string> expected = {
        "Init *TestSource                w 5   h 100   rx 300   ry 300",
        "ERROR  2  InitError  A                         2",
        "Init *A                         w 5   h 100   rx 300   ry 300",
        "ERROR  2  InitError  B                         2",
        "Init *B                         w 5   h 100   rx 300   ry 300",
        "ERROR  21  GetImageError  A                         21",
        "ERROR  21  GetImageError  B                         21",
        "ERROR  18  TermError  A                         preterm 0 term 0 postterm 18",
        "ERROR  18  TermError  B                         preterm 0 term 18 postterm 0",
    };
    EXPECT_EQ(lineTexts, expected);
}

/// A stage that fills the caller's request in its own buffer through pullUpstream, as stages do that need
/// a whole count of lines before they work, then hands the lines on.
class GatheringStage : public TransformSW
{
public:
    // The buffer is tied to the base class's input map, which exists before this member but gets
    // the image's size only in init; sizing the buffer is therefore left to getImage.
    explicit GatheringStage(CollaboratorHub* hub) : TransformSW(hub), m_own(&m_inMap) { setName("Gather"); }
    // Replaces the base class's whole pull, so the preGetImage and postGetImage hooks take no
    // part. Both pointers are used directly: the caller passes a count and a buffer with room for
    // that many lines.
    Status getImage(int32_t* lines, TlineBuffer* buffer) override
    {
        if (!m_own.resize(std::max(*lines, 1)))
            return kErrNoMemory;
        int32_t got = 0;
        // The count received falls below the request only when the image ends: 50 lines in
        // requests of 16 give 16, 16, 16 and 2.
        if (const Status status = pullUpstream(*lines, m_own, 0, &got); status != kErrNone)
            return status;
        // An image of zero width can have lines but no bytes, so the loop also ends when the own
        // buffer is empty.
        for (int32_t y = 0; y < got && !m_own.empty(); ++y)
            std::copy_n(m_own.row8(y).data(), m_inMap.bytesPerLine(), buffer->row8(y).data());
        *lines = got;
        return kErrNone;
    }

private:
    TlineBuffer m_own;
};

TEST(PullUpstream, FillsTheCountWhateverTheUpstreamStripHeight)
{
    TestHub board;
    board.publish(kIMcancelLevel, 0);
    const TestImage image = TestImage::pattern(kFmtRgb48, 6, 50);
    GatheringStage stage(board.hub());
    test::ExpectStripHeightChangesNothing(stage, image, 16);
    test::ExpectSecondJobChangesNothing(stage, image);
    const test::ChainRun run = test::runStage(stage, image, 3, 16);
    ASSERT_TRUE(run.ok());
    EXPECT_TRUE(run.bytes == image.bytes);
}

TEST(PullUpstream, ZeroSizedImagesRunToTheirEndLikeAPassThrough)
{
    TestHub board;
    board.publish(kIMcancelLevel, 0);
    for (const auto& [width, height] : {std::pair{0, 10}, std::pair{10, 0}, std::pair{0, 0}}) {
        const TestImage image = TestImage::pattern(kFmtRgb48, width, height);
        GatheringStage gather(board.hub());
        TransformSW plain(board.hub());
        const test::ChainRun gathered = test::runStage(gather, image, 3, 4);
        const test::ChainRun passed = test::runStage(plain, image, 3, 4);
        EXPECT_TRUE(gathered.ok()) << width << " x " << height;
        // The pass-through stage sets the measure here, so no count for an empty image has to be
        // written down.
        EXPECT_EQ(gathered.lines, passed.lines) << width << " x " << height;
    }
}

/// A faulty stage that claims one line more than it was asked for.
class OverclaimingStage : public TransformSW
{
public:
    explicit OverclaimingStage(CollaboratorHub* hub) : TransformSW(hub) { setName("Overclaiming"); }

protected:
    Status postGetImage(int32_t* lines, TlineBuffer*) override
    {
        // A pull of 4 becomes 5. Zero stays zero, so the end of the image can still be recognized.
        if (*lines > 0)
            ++*lines;
        return kErrNone;
    }
};

TEST(StageHarness, FailsAStageThatDeliversMoreLinesThanAskedFor)
{
    TestHub board;
    const TestImage image = TestImage::pattern(kFmtGray8, 4, 20);
    OverclaimingStage stage(board.hub());
    test::ChainRun run;
    // The harness reports through a non-fatal test failure, which the macro catches and requires,
    // so this test passes only if the harness complains with that text. The result is declared
    // outside because the macro runs the statement in a scope of its own.
    EXPECT_NONFATAL_FAILURE(run = test::runStage(stage, image, 8, 4), "delivered 5 lines for a pull of 4");
    EXPECT_FALSE(run.ok());
}

/// Two stages of two images on one hub: each reads its own image's settings, and the unkeyed defaults where
/// its image has none.
TEST(StageSettings, PerImageReadersAskForTheStagesOwnImage)
{
    TestHub board;
    uint16_t table[4] = {};
    // The level has a default of 1 and a value of 7 for image 4, so the first stage reads 7 and
    // the second falls back to 1. Gamma and palette have no default, so the second stage gets 0.0
    // and null.
    board.publish(kIMsharpenLevel, 1);
    board.publish(kIMsharpenLevel, ImageId(4), 7);
    board.publish(kIMgamma, ImageId(4), doubleToFixed(2.2));
    board.publishPointer(kIMpalette16, ImageId(4), table);
    TransformSW four(board.hub()), five(board.hub());
    four.setStageImage(ImageId(4));
    five.setStageImage(ImageId(5));
    EXPECT_EQ(four.stageImage(), ImageId(4));
    EXPECT_EQ(four.imageValue(kIMsharpenLevel), 7);
    EXPECT_EQ(five.imageValue(kIMsharpenLevel), 1);
    // 2.2 has no exact binary form, so the expected value goes through the same conversion there
    // and back.
    EXPECT_DOUBLE_EQ(four.imageReal(kIMgamma), fixedToDouble(doubleToFixed(2.2)));
    EXPECT_EQ(five.imageReal(kIMgamma), 0.0);
    EXPECT_EQ(four.imagePointer(kIMpalette16), table);
    EXPECT_EQ(five.imagePointer(kIMpalette16), nullptr);
    EXPECT_EQ(ImageId(-1).key(), 0xFFFFFFFFu) << "the scan-source pipe's id keys as its unsigned form";
}

TEST(StageNames, NamesAreCutToThirtyNineCharacters)
{
    TransformSW stage(nullptr);
    EXPECT_EQ(stage.getName(), "TransformSW");
    // A name that is too long is shortened and not refused: 50 characters go in, kMaxNameLength
    // remain.
    stage.setName(std::string(50, 'x'));
    EXPECT_EQ(stage.getName().size(), Transform::kMaxNameLength);
}

/// firstSoftwareStage: a hardware source, two hardware stages and a software stage.
TEST(TransformIterator, FindsTheFirstSoftwareStageAfterTheHardwareRun)
{
    TransformHW source(nullptr), hw1(nullptr), hw2(nullptr);
    TransformSW sw(nullptr), last(nullptr);
    ASSERT_EQ(hw1.setSource(&source), kErrNone);
    ASSERT_EQ(hw2.setSource(&hw1), kErrNone);
    ASSERT_EQ(sw.setSource(&hw2), kErrNone);
    ASSERT_EQ(last.setSource(&sw), kErrNone);
    // The chain is source, hw1, hw2, sw, last. A run is a stretch of neighbours of one kind, so
    // from the last stage the run end is that stage itself.
    TransformIterator fromEnd(&last);
    EXPECT_EQ(fromEnd.firstHardwareSource(), &source);
    EXPECT_EQ(fromEnd.firstSoftwareStage(), &sw);
    EXPECT_EQ(fromEnd.toRunEnd(), &last);
    TransformIterator fromHw(&hw1);
    EXPECT_EQ(fromHw.toRunStart(), &source);
    EXPECT_EQ(fromHw.toRunEnd(), &hw2);
    // After the run end hw2, next() answers null although sw is linked behind it, so the walk does
    // not cross into the software run.
    EXPECT_EQ(fromHw.next(), nullptr);

    TransformSW softSource(nullptr), after(nullptr);
    ASSERT_EQ(after.setSource(&softSource), kErrNone);
    TransformIterator soft(&after);
    // Both stages are software, but no hardware run comes before them, so there is no first stage
    // after one.
    EXPECT_EQ(soft.firstSoftwareStage(), nullptr);
}

} // namespace
} // namespace vortal
