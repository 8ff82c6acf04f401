/*
 * Compares the stages that each pipe's chains still lack with a fixed table, so a change on either
 * side shows up as a differing text. The first test makes one pipe per class on a plain hub, asks
 * missingText about each builder and finds the expected answer by class and builder. No image runs
 * through a chain here, as the pipes are only asked what is missing. The second test covers what
 * the table leaves out: a negative pipe in density mode, asked about one builder before and after
 * the mode is switched off.
 */
#include "PipeTestSupport.h"
#include "support/TestHub.h"

#include <gtest/gtest.h>

namespace vortal::test {
namespace {

using B = ChainBuilder;
using P = PipeClass;

// Pipe and builder together are the key. The text must equal what missingText returns letter for
// letter, so two absent stages would read as two class names with one space between them.
struct Completeness
{
    PipeClass pipe;
    ChainBuilder builder;
    const char* missing; ///< "complete", the missing classes in chain order, or "no chain"
};

/// Every pipe class and builder against the production factory, with the media type and density mode at
/// 0: what each chain still lacks. A stage that lands shortens its lines here.
constexpr Completeness kCompleteness[] = {
    {P::kTransparency, B::kAnalysis, "complete"},
    {P::kTransparency, B::kSave, "complete"},
    {P::kTransparency, B::kFinalScan, "complete"},
    {P::kTransparency, B::kPreview, "complete"},
    {P::kTransparency, B::kStdFormat, "complete"},
    {P::kTransparency, B::kSourceScale, "complete"},
    {P::kTransparency, B::kGeometry, "complete"},
    {P::kTransparency, B::kConvertInPlace, "complete"},
    {P::kTransparency, B::kThumbnailRender, "complete"},
    {P::kTransparency, B::kSizedRender, "complete"},
    {P::kTransparency, B::kRender, "complete"},
    {P::kTransparency, B::kRender2, "no chain"},
    {P::kTransparency, B::kRapidRender, "complete"},
    {P::kTransparency, B::kScale, "complete"},
    {P::kTransparency, B::kRetinex, "complete"},
    {P::kPrint, B::kAnalysis, "complete"},
    {P::kPrint, B::kSave, "complete"},
    {P::kPrint, B::kFinalScan, "complete"},
    {P::kPrint, B::kPreview, "complete"},
    {P::kPrint, B::kStdFormat, "complete"},
    {P::kPrint, B::kSourceScale, "complete"},
    {P::kPrint, B::kGeometry, "complete"},
    {P::kPrint, B::kConvertInPlace, "complete"},
    {P::kPrint, B::kThumbnailRender, "complete"},
    {P::kPrint, B::kSizedRender, "complete"},
    {P::kPrint, B::kRender, "complete"},
    {P::kPrint, B::kRender2, "no chain"},
    {P::kPrint, B::kRapidRender, "complete"},
    {P::kPrint, B::kScale, "complete"},
    {P::kPrint, B::kRetinex, "complete"},
    {P::kNegative, B::kAnalysis, "complete"},
    {P::kNegative, B::kSave, "complete"},
    {P::kNegative, B::kFinalScan, "complete"},
    {P::kNegative, B::kPreview, "complete"},
    {P::kNegative, B::kStdFormat, "complete"},
    {P::kNegative, B::kSourceScale, "complete"},
    {P::kNegative, B::kGeometry, "complete"},
    {P::kNegative, B::kConvertInPlace, "complete"},
    {P::kNegative, B::kThumbnailRender, "complete"},
    {P::kNegative, B::kSizedRender, "complete"},
    {P::kNegative, B::kRender, "complete"},
    {P::kNegative, B::kRender2, "no chain"},
    {P::kNegative, B::kRapidRender, "complete"},
    {P::kNegative, B::kScale, "complete"},
    {P::kNegative, B::kRetinex, "complete"},
    {P::kDocument, B::kAnalysis, "complete"},
    {P::kDocument, B::kSave, "complete"},
    {P::kDocument, B::kFinalScan, "complete"},
    {P::kDocument, B::kPreview, "complete"},
    {P::kDocument, B::kStdFormat, "complete"},
    {P::kDocument, B::kSourceScale, "complete"},
    {P::kDocument, B::kGeometry, "complete"},
    {P::kDocument, B::kConvertInPlace, "complete"},
    {P::kDocument, B::kThumbnailRender, "complete"},
    {P::kDocument, B::kSizedRender, "complete"},
    {P::kDocument, B::kRender, "complete"},
    {P::kDocument, B::kRender2, "complete"},
    {P::kDocument, B::kRapidRender, "complete"},
    {P::kDocument, B::kScale, "complete"},
    {P::kDocument, B::kRetinex, "no chain"},
};

TEST(PipeCompleteness, EveryBuilderOfEveryPipeAgainstTheProductionFactory)
{
    TestHub board;
    for (PipeClass pipeClass : kPipeClasses) {
        const std::unique_ptr<cScannerPipe> pipe = makePipe(pipeClass, board.hub(), 3);
        for (size_t b = 0; b < kChainBuilderCount; ++b) {
            const auto builder = static_cast<ChainBuilder>(b);
            const Completeness* expected = nullptr;
            // The search does not stop at the first match, so with two rows for the same pair the
            // later one counts. Keep one row per pair.
            for (const Completeness& row : kCompleteness)
                if (row.pipe == pipeClass && row.builder == builder)
                    expected = &row;
            // A pair without a row ends the whole test here, so a new builder needs a row for all
            // four pipe classes, with "no chain" where a class lacks it.
            ASSERT_NE(expected, nullptr) << pipeClassName(pipeClass) << " " << chainBuilderName(builder);
            EXPECT_EQ(missingText(*pipe, builder), expected->missing)
                << pipeClassName(pipeClass) << " " << chainBuilderName(builder);
        }
    }
}

TEST(PipeCompleteness, TheDensityNegativeMakesItsPhotoAndRenderStages)
{
    TestHub board;
    // The mode is on the hub before the pipe is constructed, so the pipe finds it at 1 from the
    // start.
    board.publish(kIMhwDensityMode, 1);
    cScannerNegativePipe pipe(board.hub(), 3);
    EXPECT_EQ(missingText(pipe, B::kRapidRender), "complete");
    EXPECT_NE(pipe.stage(StageKind::kNegRender), nullptr) << "the render stage is made in density mode";
    // Density mode off again at build time: the render stage takes no part.
    board.set(kIMhwDensityMode, 0);
    // The same pipe object is asked again, so its answer has to hold after the mode has changed
    // under it.
    EXPECT_EQ(missingText(pipe, B::kRapidRender), "complete");
}

} // namespace
} // namespace vortal::test
