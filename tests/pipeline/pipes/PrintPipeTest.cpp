// The print and document pipes' real chains: their analysis chains hand the image's one-shot requests to
// the print photo stage once (with a keyed put of 0), and the print's rapid render linearises without the
// photo stage.

#include "PipeTestSupport.h"
#include "pipeline/frame/TImageRecDest.h"
#include "pipeline/frame/TfullImageSource.h"
#include "stages/colour/photo/PhotoTestSupport.h"
#include "support/ChainRunner.h"
#include "support/TestSource.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vortal::test {
namespace {

constexpr int32_t kPrintId = 6;
const ImageId kPrint(kPrintId);

// Holds one 60 x 40 16-bit RGB image in `stored`, and each chain build replays it through a new
// source. The tests make their own pipes, so photo stage state does not carry over from one pipe
// to the next.
class PrintPipes : public ::testing::Test
{
protected:
    void SetUp() override
    {
        publishPhotoIds(board);
        TestImage image = TestImage::pattern(kFmtRgb48, 60, 40);
        image.map.setXResolution(300);
        image.map.setYResolution(300);
        image.map.setFamily(kFamilyWork16);
        m_image = image;
        TestSource source(board.hub(), m_image, 9);
        ASSERT_EQ(stored.setSource(&source), kErrNone);
        ASSERT_TRUE(runChain(stored, 16).ok());
        // `source` is a local of this method, so the record is detached from it before it goes out
        // of scope; the stored pixels are replayed later without it.
        ASSERT_EQ(stored.setSource(nullptr), kErrNone);
    }
    /// Builds the builder's chain over a new replay of the stored image; its stages' names from the input
    /// on, or nothing when the build failed.
    std::vector<std::string> build(cScannerPipe& pipe, ChainBuilder builder, ChainBuild* built)
    {
        // The assignment destroys the previous replay while a pipe may still point at it, so
        // callers detach with setInput(nullptr) before they build again.
        source = stored.makeSource();
        pipe.setInput(source.get());
        // The order is top, left, bottom, right: 20 lines of 30 pixels.
        const TpixelRect target{0, 0, 20, 30};
        BuildArgs args;
        args.target = &target;
        *built = pipe.build(builder, args);
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value; the loop below guards the failed build itself.
        EXPECT_TRUE(built->ok()) << chainBuilderName(builder) << " " << built->status;
        std::vector<std::string> names;
        // Walks from the last stage upstream and inserts at the front, so the names come out in
        // the order the data flows. A failed build starts at null and gives an empty list.
        for (Transform* t = built->ok() ? built->last : nullptr; t != nullptr; t = t->upstream())
            names.insert(names.begin(), t->getName());
        return names;
    }

    // Declared first because `stored` takes its hub at construction; it is therefore also
    // destroyed after it.
    PipeBoard board;
    TestImage m_image;
    TImageRecDest stored{board.hub(), kPrintId, kFullRes};
    std::unique_ptr<TfullImageSource> source;
};

TEST_F(PrintPipes, AnalysisChainsHandTheOneShotRequestsToThePhotoStageOnce)
{
    for (const PipeClass pipeClass : {PipeClass::kPrint, PipeClass::kDocument}) {
        SCOPED_TRACE(pipeClassName(pipeClass));
        std::unique_ptr<cScannerPipe> pipe = makePipe(pipeClass, board.hub(), kPrintId);
        auto* photo = dynamic_cast<Tphoto*>(pipe->photoStage());
        ASSERT_NE(photo, nullptr);
        // Set again for each pipe class, since the analysis of the previous round left both
        // requests at 0.
        board.set(kIMdoAutoExpose, kPrint, 1);
        board.set(kIMdoAutoColor, kPrint, 1);
        // Must come before the analysis: only while the requests are still 1 can the check show
        // that a retinex build leaves them alone.
        if (pipe->hasBuilder(ChainBuilder::kRetinex)) {
            ChainBuild retinex;
            (void)build(*pipe, ChainBuilder::kRetinex, &retinex);
            EXPECT_EQ(board.value(kIMdoAutoExpose, kPrint), 1) << "a retinex chain consumes nothing";
            pipe->setInput(nullptr);
        }
        // Marks where the analysis puts begin, so the two sets of 1 above are not counted among
        // them.
        const size_t puts = board.puts().size();
        ChainBuild analysis;
        (void)build(*pipe, ChainBuilder::kAnalysis, &analysis);
        // Checked after the build and before any line is pulled: the hand-over happens while the
        // chain is built.
        EXPECT_TRUE(photo->autoExpose()) << "the request reached the photo stage";
        EXPECT_TRUE(photo->autoColor());
        EXPECT_EQ(board.value(kIMdoAutoExpose, kPrint), 0);
        EXPECT_EQ(board.value(kIMdoAutoColor, kPrint), 0);
        int keyedZeroes = 0;
        for (size_t i = puts; i < board.puts().size(); ++i) {
            const TestBoard::Put& p = board.puts()[i];
            if (p.id == kIMdoAutoExpose || p.id == kIMdoAutoColor) {
                EXPECT_EQ(p.value, 0);
                EXPECT_EQ(p.key, kPrint.key());
                ++keyedZeroes;
            }
        }
        // One put for each of the two requests. A request cleared twice, or not at all, would
        // change the count.
        EXPECT_EQ(keyedZeroes, 2);
        ASSERT_TRUE(analysis.ok());
        EXPECT_TRUE(runChain(*analysis.last, 7).ok());
        pipe->setInput(nullptr);

        // No request is set this time, so the build has to turn the stage's flags off again; flags
        // that stayed on would repeat the analysis.
        ChainBuild again;
        (void)build(*pipe, ChainBuilder::kAnalysis, &again);
        EXPECT_FALSE(photo->autoExpose()) << "one request, one analysis";
        EXPECT_FALSE(photo->autoColor());
        pipe->setInput(nullptr);
    }
}

TEST_F(PrintPipes, ThePrintsRapidRenderLinearisesWithoutThePhotoStage)
{
    std::unique_ptr<cScannerPipe> pipe = makePipe(PipeClass::kPrint, board.hub(), kPrintId);
    ChainBuild rapid;
    const std::vector<std::string> names = build(*pipe, ChainBuilder::kRapidRender, &rapid);
    EXPECT_NE(std::find(names.begin(), names.end(), "TlinearizePrint"), names.end())
        << ::testing::PrintToString(names);
    EXPECT_EQ(std::find(names.begin(), names.end(), "TphotPrt"), names.end()) << ::testing::PrintToString(names);
    ASSERT_TRUE(rapid.ok());
    const ChainRun ran = runChain(*rapid.last, 9);
    EXPECT_TRUE(ran.ok());
    // From the target {0, 0, 20, 30}: right minus left is 30, bottom minus top is 20.
    EXPECT_EQ(ran.mapAfterTerm.width(), 30);
    EXPECT_EQ(ran.mapAfterTerm.height(), 20);
    pipe->setInput(nullptr);

    // The render proper has both.
    ChainBuild render;
    const std::vector<std::string> full = build(*pipe, ChainBuilder::kRender, &render);
    EXPECT_NE(std::find(full.begin(), full.end(), "TlinearizePrint"), full.end());
    // Also proves that the photo stage is found under this name, without which its absence from
    // the rapid render would mean little.
    EXPECT_NE(std::find(full.begin(), full.end(), "TphotPrt"), full.end()) << ::testing::PrintToString(full);
    pipe->setInput(nullptr);
}

} // namespace
} // namespace vortal::test
