#include "pipeline/frame/PixelFormat.h"
#include "stages/colour/tone/LutTestSupport.h"
#include "support/StageHarness.h"

#include <gtest/gtest.h>

namespace vortal::test {
namespace {

/// A stage that maps through curves its test owns.
class BorrowingLut : public TestLut
{
public:
    using TestLut::TestLut;
    using Tlut::borrowChannelCurves;
};

TEST(TlutBorrowed, MapsThroughCurvesOwnedElsewhereAndNeverFreesThem)
{
    CollaboratorHub hub;
    const TimageMap map = work16Map(kFmtRgb48, 37, 5);
    const std::vector<uint16_t> image = wholeImage(map);
    const TestImage served = wordsImage(map, image);
    auto red = scrambleCurve(3, 11), green = scrambleCurve(5, 7), blue = scrambleCurve(9, 1);
    {
        BorrowingLut lut(&hub);
        lut.setMode(Tlut::kModeChannels);
        lut.setChannels(scrambleCurve(7, 0), scrambleCurve(7, 0), scrambleCurve(7, 0)); // released
        lut.borrowChannelCurves(red.get(), green.get(), blue.get());
        EXPECT_EQ(lut.redMap(), red.get());
        const std::vector<uint16_t> out = runStage(lut, served, 2).samples16();
        ASSERT_EQ(out.size(), image.size());
        for (size_t i = 0; i < image.size(); ++i) {
            const Ttonemap& curve = i % 3 == 0 ? *red : i % 3 == 1 ? *green : *blue;
            ASSERT_EQ(out[i], curve.get(image[i])) << i;
        }
        // A curve rewritten in place by its owner is seen by the next job.
        red->setIdentity();
        const std::vector<uint16_t> again = runStage(lut, served, 3).samples16();
        ASSERT_EQ(again.size(), image.size());
        EXPECT_EQ(again[0], image[0]);
        EXPECT_EQ(again[1], green->get(image[1]));
    } // the stage is gone; the curves are still ours
    EXPECT_EQ(red->get(5), 5);
    EXPECT_EQ(green->size(), Ttonemap::kMaxSize);
}

} // namespace
} // namespace vortal::test
