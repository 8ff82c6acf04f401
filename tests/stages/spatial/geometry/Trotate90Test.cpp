/*
 * Checks the quarter-turn stage against a reference that finds the input position of each output
 * pixel by an index formula. The parameterised tests take two formats and three angles, with the
 * default limits or with small ones that force the temporary-file path, and vary strip height,
 * input chunks and input length. The fixture tests cover angle folding, swapped resolutions,
 * refused sizes, the life of the file, document mode and bad input; a separate one reads the log.
 * A recurring check is that the scratch folder is empty once a job has ended, also after a cancel
 * or a refusal.
 */
#include "stages/spatial/geometry/Trotate90.h"

#include "stages/spatial/geometry/GeometryTestSupport.h"
#include "support/LogScratch.h"
#include "support/ScratchFolder.h"

#include <climits>
#include <gtest/gtest.h>

namespace vortal {
namespace {

using test::ChainRun;
using test::TestHub;
using test::TestImage;
using test::TestSource;

constexpr int32_t kImage = 7;

/// The turned image by the index formula: output line j, pixel i is input pixel (j, H - 1 - i) at 90,
/// (W - 1 - j, i) at 270 and (W - 1 - i, H - 1 - j) at 180.
std::vector<uint16_t> turned(const TestImage& image, int32_t angle, uint16_t keepMask = 0xFFFF)
{
    const int64_t w = image.map.width();
    const int64_t h = image.map.height();
    const int64_t spp = image.map.samples();
    // Anything but 180 counts as a quarter turn here, 0 included, so callers may pass 90, 180 or
    // 270 and have to leave a skipped stage out.
    const bool quarter = angle != 180;
    const int64_t outW = quarter ? h : w;
    const int64_t outH = quarter ? w : h;
    std::vector<uint16_t> out;
    out.reserve(static_cast<size_t>(outW * outH * spp));
    for (int64_t j = 0; j < outH; ++j)
        for (int64_t i = 0; i < outW; ++i) {
            // For a 37 x 23 input at 90, output (0, 0) is input (0, 22) and output (22, 0) is
            // input (0, 0): the left column, read upward, becomes the first line.
            const int64_t x = angle == 90 ? j : angle == 270 ? w - 1 - j : w - 1 - i;
            const int64_t y = angle == 90 ? h - 1 - i : angle == 270 ? i : h - 1 - j;
            // The mask drops the low bytes where the stage does not store them: 0x12AB under
            // 0xFF00 is expected as 0x1200.
            for (int64_t c = 0; c < spp; ++c)
                out.push_back(static_cast<uint16_t>(test::sampleOf(image, x, y, c) & keepMask));
        }
    return out;
}

/// Limits that send every image through the file, in blocks of a few lines built from reads of a few
/// lines, so that every block and read boundary is crossed.
Trotate90::Limits smallFileLimits(const TestImage& image)
{
    const int64_t inLine = image.map.bytesPerLine();
    // The length of an output line at a quarter turn, one pixel for each input line: 23 lines of
    // Rgb48 give 23 * 6 = 138 bytes.
    const int64_t outLine = int64_t{image.map.height()} * image.map.bytesPerPixel();
    // The sizes are in bytes. None of 5, 7 and 3 divides 23 or 37, so the image of the first test
    // leaves remainders in both directions.
    return {0, 5 * inLine, 7 * outLine, 3 * inLine};
}

struct TurnCase
{
    uint32_t format;
    int32_t angle;
    bool file;
};

// The folder is a member, so each test has its own and a file found there comes from that test's
// stages. Pipeline mode 0 keeps the samples whole on the file path; the document mode test sets
// another value itself.
class Trotate90Stage : public ::testing::Test
{
protected:
    TestHub board;
    test::ScratchFolder scratch;
    void SetUp() override
    {
        board.publish(kIMcancelLevel, 0);
        board.publish(kIMpipelineMode, 0);
    }
};

class Trotate90Turns : public Trotate90Stage, public ::testing::WithParamInterface<TurnCase>
{};

TEST_P(Trotate90Turns, EqualsTheIndexFormulaAtEveryStripHeightAndJob)
{
    const TurnCase& c = GetParam();
    const TestImage image = test::work16Image(c.format, 37, 23);
    Trotate90 stage(board.hub(), kImage, SystemFileLayer(), scratch.path());
    stage.setAngle(c.angle);
    if (c.file)
        stage.setLimits(smallFileLimits(image));

    const ChainRun whole = test::runStage(stage, image, image.map.height());
    ASSERT_TRUE(whole.ok());
    EXPECT_TRUE(test::words(whole) == turned(image, c.angle));
    const bool quarter = c.angle != 180;
    EXPECT_EQ(whole.mapAfterTerm.width(), quarter ? 23 : 37);
    EXPECT_EQ(whole.mapAfterTerm.height(), quarter ? 37 : 23);
    test::ExpectStripHeightChangesNothing(stage, image);
    test::ExpectSecondJobChangesNothing(stage, image);
    for (int32_t chunk : {1, 5, 64})
        EXPECT_TRUE(test::words(test::runStage(stage, image, 3, chunk)) == turned(image, c.angle)) << chunk;
    // Counted after many jobs on one stage, so a file left by an earlier job would show too.
    EXPECT_EQ(test::filesIn(scratch.path()), 0);
}

TEST_P(Trotate90Turns, AnImageOfManyTilesEqualsTheIndexFormula)
{
    // Over a thousand input rows, so that a turn crosses rows of tiles and partial ones; on the file path
    // the reads hold several hundred rows each.
    const TurnCase& c = GetParam();
    const TestImage image = test::work16Image(c.format, 37, 1100);
    Trotate90 stage(board.hub(), kImage, SystemFileLayer(), scratch.path());
    stage.setAngle(c.angle);
    if (c.file) {
        const int64_t inLine = image.map.bytesPerLine();
        const int64_t outLine = int64_t{image.map.height()} * image.map.bytesPerPixel();
        // The last limit is 700 of the 1100 input lines, so a read of that size cannot take the
        // whole image.
        stage.setLimits({0, 64 * inLine, 20 * outLine, 700 * inLine});
    }
    // 2000 is more lines than the output has in either shape, 37 or 1100.
    for (int32_t strip : {1, 17, 64, 2000})
        EXPECT_TRUE(test::words(test::runStage(stage, image, strip)) == turned(image, c.angle)) << strip;
    EXPECT_EQ(test::filesIn(scratch.path()), 0);
}

TEST_P(Trotate90Turns, AnInputThatEndsEarlyLeavesItsMissingLinesWhite)
{
    const TurnCase& c = GetParam();
    const TestImage image = test::work16Image(c.format, 19, 30);
    Trotate90 stage(board.hub(), kImage, SystemFileLayer(), scratch.path());
    stage.setAngle(c.angle);
    if (c.file)
        stage.setLimits(smallFileLimits(image));
    TestSource source(board.hub(), image, 4);
    source.setDeliverLines(20);
    const ChainRun run = test::runWith(stage, source);
    ASSERT_TRUE(run.ok());
    EXPECT_TRUE(test::words(run) == turned(test::whiteFrom(image, 20), c.angle));
    EXPECT_EQ(test::filesIn(scratch.path()), 0);
}

TEST_P(Trotate90Turns, TheProbeAnswersTheDeliveredPixelEverywhere)
{
    const TurnCase& c = GetParam();
    const TestImage image = test::work16Image(c.format, 9, 6);
    Trotate90 stage(board.hub(), kImage, SystemFileLayer(), scratch.path());
    stage.setAngle(c.angle);
    test::ProbeSource source(board.hub(), image);
    ASSERT_EQ(stage.setSource(&source), kErrNone);
    const ChainRun run = test::runChain(stage, 64);
    ASSERT_TRUE(run.ok());
    const std::vector<uint16_t> out = test::words(run);
    const int32_t outW = run.mapAfterTerm.width();
    const int32_t spp = static_cast<int32_t>(image.map.samples());
    for (int32_t y = 0; y < run.mapAfterTerm.height(); ++y)
        for (int32_t x = 0; x < outW; ++x) {
            // A probe carries an output position and is answered from the input: for this 9 x 6
            // image at 90, (0, 0) asks for input (0, 5). Afterwards the record must hold its own
            // position again.
            PixelProbe probe;
            probe.x = x;
            probe.y = y;
            ASSERT_EQ(stage.probePixel(&probe), 1) << x << "," << y;
            EXPECT_EQ(probe.x, x);
            EXPECT_EQ(probe.y, y);
            EXPECT_EQ(probe.colour[0], out[static_cast<size_t>((y * outW + x) * spp)]) << x << "," << y;
        }
    (void)stage.setSource(nullptr);
}

constexpr TurnCase kTurnCases[] = {
    {kFmtRgb48, 90, false},  {kFmtRgb48, 180, false},  {kFmtRgb48, 270, false},
    {kFmtGray16, 90, false}, {kFmtGray16, 180, false}, {kFmtGray16, 270, false},
    {kFmtRgb48, 90, true},   {kFmtRgb48, 180, true},   {kFmtRgb48, 270, true},
    {kFmtGray16, 90, true},  {kFmtGray16, 180, true},  {kFmtGray16, 270, true},
};

INSTANTIATE_TEST_SUITE_P(FormatsAnglesPaths, Trotate90Turns, ::testing::ValuesIn(kTurnCases),
                         [](const auto& info) {
                             // gtest needs a distinct name for each parameter; format, angle and
                             // path together give one, such as Rgb48_90_File.
                             return std::string(info.param.format == kFmtRgb48 ? "Rgb48" : "Gray16") + "_" +
                                    std::to_string(info.param.angle) + (info.param.file ? "_File" : "_Memory");
                         });

TEST_F(Trotate90Stage, FourQuarterTurnsAreTheIdentityAndNinetyTurnsClockwise)
{
    const TestImage image = test::work16Image(kFmtRgb48, 11, 5);
    // The raw pointers that link the stages stay valid while the vector grows, because it moves
    // the unique_ptrs and not the stages.
    std::vector<std::unique_ptr<Trotate90>> turns;
    TestSource source(board.hub(), image, 2);
    Transform* last = &source;
    for (int k = 0; k < 4; ++k) {
        turns.push_back(std::make_unique<Trotate90>(board.hub(), kImage, SystemFileLayer(), scratch.path()));
        turns.back()->setAngle(90);
        ASSERT_EQ(turns.back()->setSource(last), kErrNone);
        last = turns.back().get();
    }
    const ChainRun four = test::runChain(*last, 3);
    ASSERT_TRUE(four.ok());
    EXPECT_TRUE(four.bytes == image.bytes);

    // The top-left input pixel ends at the top right, the bottom-left one at the top left.
    ASSERT_EQ(turns[0]->setSource(&source), kErrNone);
    const std::vector<uint16_t> once = test::words(test::runChain(*turns[0], 16));
    ASSERT_EQ(once.size(), image.bytes.size() / 2);
    // The input is 5 lines high, so a turned line is 5 pixels wide and its last pixel starts at
    // word (5 - 1) * 3 = 12.
    const int64_t outW = 5;
    EXPECT_EQ(once[static_cast<size_t>((outW - 1) * 3)], test::sampleOf(image, 0, 0, 0));
    EXPECT_EQ(once[0], test::sampleOf(image, 0, 4, 0));
}

TEST_F(Trotate90Stage, AnglesFoldIntoQuarterTurns)
{
    // The expected angles are whole quarter turns cut toward zero and then folded into 0 to 3: 450
    // is 5 turns, so 1; -45 is 0; -90 is -1, so 3, which is 270. INT32_MAX holds 23860929 quarter
    // turns, which leaves 1, and INT32_MIN leaves -1.
    const struct
    {
        int32_t degrees;
        int16_t angle;
    } cases[] = {{0, 0},     {90, 90},  {180, 180}, {270, 270}, {360, 0},   {450, 90},      {-90, 270},
                 {-180, 180}, {-45, 0}, {89, 0},     {91, 90},   {-360, 0}, {INT32_MAX, 90}, {INT32_MIN, 270}};
    Trotate90 stage(board.hub(), kImage);
    for (const auto& c : cases) {
        stage.setAngle(c.degrees);
        EXPECT_EQ(stage.angle(), c.angle) << c.degrees;
    }
}

TEST_F(Trotate90Stage, TheWrittenCases)
{
    // 300 x 200 at 300 x 600 dpi turned by 90: 200 x 300 at 600 x 300 dpi.
    TestImage image = test::work16Image(kFmtRgb48, 300, 200);
    image.map.setYResolution(600);
    Trotate90 stage(board.hub(), kImage, SystemFileLayer(), scratch.path());
    stage.setAngle(90);
    const ChainRun run = test::runStage(stage, image, 64);
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run.mapAfterInit.width(), 200);
    EXPECT_EQ(run.mapAfterInit.height(), 300);
    EXPECT_EQ(run.mapAfterInit.xResolution(), 600u);
    EXPECT_EQ(run.mapAfterInit.yResolution(), 300u);

    // 360 behaves as 0: skipped, the lines pass unchanged.
    stage.setAngle(360);
    const ChainRun same = test::runStage(stage, image, 64);
    ASSERT_TRUE(same.ok());
    EXPECT_TRUE(stage.isSkipped());
    EXPECT_TRUE(same.bytes == image.bytes);

    // 2 pixels wide, or 2 lines high at a quarter turn: 22.
    stage.setAngle(90);
    EXPECT_EQ(test::pullStage(stage, test::work16Image(kFmtRgb48, 2, 50), 8).init, kErrInvalid);
    EXPECT_EQ(test::pullStage(stage, test::work16Image(kFmtRgb48, 50, 2), 8).init, kErrInvalid);
    stage.setAngle(180);
    EXPECT_TRUE(test::runStage(stage, test::work16Image(kFmtRgb48, 50, 2), 8).ok());

    // Layouts other than one or three 16-bit samples pass unturned.
    const TestImage grey8 = TestImage::pattern(kFmtGray8, 20, 10);
    stage.setAngle(90);
    const ChainRun passed = test::runStage(stage, grey8, 4);
    ASSERT_TRUE(passed.ok());
    EXPECT_TRUE(stage.isSkipped());
    EXPECT_TRUE(passed.bytes == grey8.bytes);
}

TEST_F(Trotate90Stage, TheFileExistsOnlyDuringAJobOfTheFilePath)
{
    const TestImage image = test::work16Image(kFmtRgb48, 40, 30);
    Trotate90 stage(board.hub(), kImage, SystemFileLayer(), scratch.path());
    stage.setAngle(270);

    // In memory: no file at all.
    TestSource source(board.hub(), image, 4);
    ASSERT_EQ(stage.setSource(&source), kErrNone);
    ASSERT_EQ(stage.init(), kErrNone);
    EXPECT_FALSE(stage.usesFile());
    EXPECT_EQ(test::filesIn(scratch.path()), 0);
    ASSERT_EQ(stage.term(), kErrNone);

    // The file path: "qzg" in the folder from init to term.
    stage.setLimits(smallFileLimits(image));
    // The limits changed between two jobs of one stage. The file must be there right after init,
    // before a line is pulled.
    ASSERT_EQ(stage.init(), kErrNone);
    EXPECT_TRUE(stage.usesFile());
    EXPECT_EQ(test::filesIn(scratch.path(), Trotate90::kFilePrefix), 1);
    // The buffer is given a pointer to this map, so the map is declared first and outlives it.
    TimageMap map = stage.outMap();
    TlineBuffer buffer(&map);
    ASSERT_TRUE(buffer.resize(4));
    int32_t lines = 4;
    ASSERT_EQ(stage.getImage(&lines, &buffer), kErrNone);
    EXPECT_EQ(lines, 4);
    EXPECT_EQ(test::filesIn(scratch.path(), Trotate90::kFilePrefix), 1);
    // Just 4 of the 40 output lines have been taken: term has to remove the file of an unfinished
    // job as well.
    ASSERT_EQ(stage.term(), kErrNone);
    EXPECT_EQ(test::filesIn(scratch.path()), 0);

    // A job cancelled while the input is read leaves nothing either.
    source.cancelAtPull(3);
    // At 4 lines a pull the 30 input lines take at least eight pulls, so the third falls in the
    // middle of the reading.
    const ChainRun cancelled = test::runChain(stage, 8);
    EXPECT_EQ(cancelled.pull, kErrCancelled);
    EXPECT_EQ(test::filesIn(scratch.path()), 0);
    board.set(kIMcancelLevel, 0);
    (void)stage.setSource(nullptr);
}

TEST_F(Trotate90Stage, AFolderThatTakesNoFileIsTempFileError)
{
    const TestImage image = test::work16Image(kFmtGray16, 20, 20);
    Trotate90 stage(board.hub(), kImage, SystemFileLayer(), scratch.path() / "missing");
    stage.setAngle(90);
    stage.setLimits(smallFileLimits(image));
    EXPECT_EQ(test::pullStage(stage, image, 4).init, kErrTempFile);
    // The memory path needs no folder.
    stage.setLimits({});
    // The same stage recovers from the failed init once the default limits are back.
    EXPECT_TRUE(test::runStage(stage, image, 4).ok());
}

TEST_F(Trotate90Stage, DocumentModeKeepsTheHighBytesOnTheFilePathOnly)
{
    board.set(kIMpipelineMode, 1);
    const TestImage image = test::work16Image(kFmtRgb48, 13, 17);
    Trotate90 stage(board.hub(), kImage, SystemFileLayer(), scratch.path());
    stage.setAngle(90);
    // Mode 1 is already set, but in memory the samples keep their low bytes.
    EXPECT_TRUE(test::words(test::runStage(stage, image, 5)) == turned(image, 90));
    stage.setLimits(smallFileLimits(image));
    EXPECT_TRUE(test::words(test::runStage(stage, image, 5)) == turned(image, 90, 0xFF00));
    // Any other mode stores the samples whole.
    board.set(kIMpipelineMode, 2);
    // Still on the file path: the mode is what changes the result, and the stage takes up the new
    // value for its next job.
    EXPECT_TRUE(test::words(test::runStage(stage, image, 5)) == turned(image, 90));
}

/// Bad input: no crash, nothing read out of bounds, no file left, a clear status.
TEST_F(Trotate90Stage, BadInputTable)
{
    const int32_t angles[] = {INT32_MIN, -450, -270, -1, 1, 90, 180, 270, 359, 720, INT32_MAX};
    const struct
    {
        uint32_t format;
        int32_t width, height;
    } images[] = {{kFmtRgb48, 0, 0},  {kFmtRgb48, 3, 0},  {kFmtRgb48, 3, 3}, {kFmtGray16, 1, 9},
                  {kFmtGray16, 9, 1}, {kFmtGray16, 3, 2}, {kFmtRgb48, 4, 3}, {kFmtLineArt1, 17, 5}};
    for (bool file : {false, true})
        for (int32_t angle : angles)
            for (const auto& im : images) {
                const TestImage image = test::work16Image(im.format, im.width, im.height);
                Trotate90 stage(board.hub(), kImage, SystemFileLayer(), scratch.path());
                stage.setAngle(angle);
                // One byte is less than a line of any non-empty image here, and the stage still
                // has to deliver the full result.
                if (file)
                    stage.setLimits({0, 1, 1, 1});
                const ChainRun run = test::pullStage(stage, image, 2, 3);
                EXPECT_TRUE(run.init == kErrNone || run.init == kErrInvalid)
                    << angle << " " << im.width << "x" << im.height;
                // -1, 1 and 720 fold to 0 and the 1-bit layout is not turned, so the formula is
                // not applied to those runs.
                if (run.init == kErrNone && !stage.isSkipped()) {
                    EXPECT_EQ(run.pull, kErrNone);
                    // The folded angle is needed, since the formula does not know -450 or 359,
                    // which both fold to 270.
                    EXPECT_TRUE(test::words(run) == turned(image, stage.angle()))
                        << angle << " " << im.width << "x" << im.height;
                }
                // Also reached after a refused init, which may leave no file behind either.
                EXPECT_EQ(test::filesIn(scratch.path()), 0);
            }
}

class Trotate90Log : public test::LogScratch
{};

TEST_F(Trotate90Log, SwappedResolutionsAreLogged)
{
    writeSettings("LogEnable=1\nLogLevel=3\nPipelines=1\nLogNoDateTime=1\n");
    LogInit();
    TestHub board;
    board.publish(kIMcancelLevel, 0);
    TestImage image = test::work16Image(kFmtGray16, 30, 20);
    // Makes the two resolutions differ, 300 across and 600 down, so that their exchange can be
    // seen in the logged text.
    image.map.setYResolution(600);
    Trotate90 stage(board.hub(), kImage);
    stage.setAngle(90);
    ASSERT_TRUE(test::runStage(stage, image, 8).ok());
    LogInit();
    const std::optional<std::string> log = logFile("Pipelines");
    ASSERT_TRUE(log.has_value());
    EXPECT_NE(log->find("TRotate90 swapping res SRC resX=300 resY=600 DST resX=600 resY=300"), std::string::npos)
        << *log;
}

} // namespace
} // namespace vortal
