// Bad device values, records and client settings through the negative chain: linearisation, photo
// stage, crosstalk correction and rendering. None may give a failure, a value that is not finite, a
// wrapped start or a read outside a curve (the sanitizer builds watch the reads).

#include "core/base/FixedPoint.h"
#include "core/base/MessageIds.h"
#include "pipeline/frame/ChainPurpose.h"
#include "stages/colour/film/TnegRender.h"
#include "stages/colour/film/TpaperInterImage.h"
#include "stages/colour/photo/PhotoTestSupport.h"
#include "stages/colour/photo/TphotNeg.h"
#include "stages/colour/tone/TnegScanLinearize.h"

#include <array>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <string>

namespace vortal::test {
namespace {

// The stages that take an image id are made with this one, and highlight and shadow are published
// under it, so the two must agree.
constexpr ImageId kImage{21};

// Every row starts from the same working settings and changes only a few of them, so a failure can
// be traced to the values named in its row.
TEST(NegativeChain, BadInputTable)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::array<double, 18> coefficients{};
    coefficients[0] = 0.3;
    std::array<double, 9> identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // A single NaN among good values: one bad entry must be enough for the record to be handled
    // without harm to the output.
    std::array<double, 18> nanCoefficients = coefficients;
    nanCoefficients[5] = nan;
    std::array<double, 9> nanMatrix = identity;
    nanMatrix[2] = nan;
    std::array<double, 18> hugeCoefficients;
    hugeCoefficients.fill(1e9);
    std::array<double, 9> hugeMatrix;
    hugeMatrix.fill(-1e9);
    // Opposite signs on and off the diagonal make the sums large in both directions, so both ends
    // of the output range are reached.
    hugeMatrix[0] = hugeMatrix[4] = hugeMatrix[8] = 1e9;

    struct Case
    {
        // Shown with each failure through the trace set in the loop.
        std::string what;
        std::function<void(TestHub&)> set;
    };
    // In 16.16 these are just under 32768 and exactly -32768.
    const int32_t maxFixed = std::numeric_limits<int32_t>::max();
    const int32_t minFixed = std::numeric_limits<int32_t>::min();
    // The lambdas hold references to the arrays above, and the hub is given bare pointers to them,
    // so the arrays must live until the last case has run.
    const std::vector<Case> cases = {
        {"level at the 16.16 top",
         [&](TestHub& h) {
             // Relies on the ids of red, green and blue following one another.
             for (int c = 0; c < 3; ++c)
                 h.set(kIMnegLinLevelRed + c, maxFixed);
         }},
        {"level at the 16.16 bottom",
         [&](TestHub& h) {
             for (int c = 0; c < 3; ++c)
                 h.set(kIMnegLinLevelRed + c, minFixed);
         }},
        {"density-mode level 200",
         [&](TestHub& h) {
             // The baseline leaves density mode off, so the row has to switch it on for its level
             // to be read in that mode.
             h.set(kIMhwDensityMode, 1);
             h.set(kIMnegLinLevelRed, doubleToFixed(200));
         }},
        {"fixed level 4000",
         [&](TestHub& h) {
             h.set(kIMnegUseFixedLin, 256);
             h.set(kIMnegLinLevelBlue, doubleToFixed(4000));
         }},
        {"gain 0, negative, huge",
         [&](TestHub& h) {
             // One kind of bad value for each channel, so a single run covers zero, negative and
             // huge.
             h.set(kIMnegLinGainRed, 0);
             h.set(kIMnegLinGainGreen, doubleToFixed(-3));
             h.set(kIMnegLinGainBlue, maxFixed);
         }},
        {"gamma 0, negative, huge",
         [&](TestHub& h) {
             h.set(kIMnegLinGammaRed, 0);
             h.set(kIMnegLinGammaGreen, doubleToFixed(-2));
             h.set(kIMnegLinGammaBlue, maxFixed);
         }},
        {"film density 0", [&](TestHub& h) { h.set(kIMnegFilmDensity, 0); }},
        {"film density negative", [&](TestHub& h) { h.set(kIMnegFilmDensity, doubleToFixed(-0.069)); }},
        {"film density huge", [&](TestHub& h) { h.set(kIMnegFilmDensity, maxFixed); }},
        {"no records",
         [&](TestHub& h) {
             // Replaces the pointers of the baseline with null before any stage is built.
             h.publishPointer(kIMinterImageCoefficients, nullptr);
             h.publishPointer(kIMinterImageMatrix, nullptr);
         }},
        {"NaN records",
         [&](TestHub& h) {
             h.publishPointer(kIMinterImageCoefficients, nanCoefficients.data());
             h.publishPointer(kIMinterImageMatrix, nanMatrix.data());
         }},
        {"1e9 records",
         [&](TestHub& h) {
             h.publishPointer(kIMinterImageCoefficients, hugeCoefficients.data());
             h.publishPointer(kIMinterImageMatrix, hugeMatrix.data());
         }},
        {"levels past 100",
         [&](TestHub& h) {
             h.set(kIMhighlight, 70000);
             h.set(kIMmidtoneGamma, 5000);
             h.set(kIMshadow, -70000);
         }},
        {"casts past 100",
         [&](TestHub& h) {
             h.set(kIMhueMidtoneX, doubleToFixed(500));
             h.set(kIMhueMidtoneY, minFixed);
         }},
    };
    TestImage image = coordinateImage(48, 32);
    // Keeps the map of the coordinate image and overwrites its samples in place. Multiplying and
    // keeping bits 16 to 31 scatters them over the whole range in a repeatable way: sample 0 is 0,
    // sample 1 is 40503 and sample 2 is 15470.
    auto* s = reinterpret_cast<uint16_t*>(image.bytes.data());
    for (size_t i = 0; i < image.bytes.size() / 2; ++i)
        s[i] = static_cast<uint16_t>((i * 2654435761u) >> 16);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestHub hub;
        publishPhotoIds(hub);
        // The neutral settings: level 0, gain 1 and gamma 1 for each channel.
        for (int32_t ch = 0; ch < 3; ++ch) {
            hub.publish(kIMnegLinLevelRed + ch, 0);
            hub.publish(kIMnegLinGainRed + ch, doubleToFixed(1.0));
            hub.publish(kIMnegLinGammaRed + ch, doubleToFixed(1.0));
        }
        hub.publish(kIMnegUseFixedLin, 0);
        hub.publish(kIMhwDensityMode, 0);
        hub.publish(kIMnegFilmDensity, 0);
        hub.publishPointer(kIMinterImageCoefficients, coefficients.data());
        hub.publishPointer(kIMinterImageMatrix, identity.data());
        hub.publish(kIMhighlight, kImage, 0);
        hub.publish(kIMshadow, kImage, 0);
        // Must follow the baseline, which would otherwise overwrite the bad values, and comes
        // before the stages so that they start with them.
        c.set(hub);
        TnegScanLinearize linearize(hub.hub(), kImage);
        TphotNeg photo(hub.hub(), kImage);
        TpaperInterImage paper(hub.hub());
        TnegRender render(hub.hub(), kImage);
        // The stage did not exist when the values were set, so the test delivers the change
        // messages itself. The loop counts on the level, gain and gamma ids lying between these
        // two.
        for (int32_t id = kIMnegLinLevelRed; id <= kIMnegLinGammaBlue; ++id)
            linearize.CoReceiveMessage(id);
        linearize.CoReceiveMessage(kIMnegUseFixedLin);
        linearize.CoReceiveMessage(kIMhwDensityMode);
        TestSource source(hub.hub(), image, 7);
        ASSERT_EQ(linearize.setSource(&source), kErrNone);
        ASSERT_EQ(photo.setSource(&linearize), kErrNone);
        ASSERT_EQ(paper.setSource(&photo), kErrNone);
        ASSERT_EQ(render.setSource(&paper), kErrNone);
        // Analysis runs first on the same stages, so the render pass works with whatever the
        // analyser concluded from bad input. The automatic settings are on only for analysis, and
        // configure has to come before the run.
        for (int32_t purpose : {kPurposeAnalysis, kPurposeRender}) {
            hub.set(kIMdoAutoExpose, purpose == kPurposeAnalysis);
            hub.set(kIMdoAutoColor, purpose == kPurposeAnalysis);
            ASSERT_EQ(photo.configure(purpose), kErrNone);
            const ChainRun run = runChain(render, 16);
            ASSERT_TRUE(run.ok()) << purpose;
            EXPECT_EQ(run.lines, 32);
        }
        TautoColorNegative& a = photo.negativeAnalyser();
        // The colour vectors must stay inside the unit circle; the tiny margin covers rounding in
        // the length.
        for (int32_t i = 0; i < 3; ++i) {
            EXPECT_TRUE(std::isfinite(a.getColorVector(i).x) && std::isfinite(a.getColorVector(i).y));
            EXPECT_LE(std::hypot(a.getColorVector(i).x, a.getColorVector(i).y), 1.0 + 1e-12);
        }
        // Holds even for the row that sets 70000 and -70000: the analyser's levels have to end up
        // within 100 either way.
        EXPECT_LE(std::abs(a.getMidtone()), 100);
        EXPECT_LE(std::abs(a.getHighlight()), 100);
        EXPECT_LE(std::abs(a.getShadow()), 100);
        // With 65536 entries a 16-bit sample cannot index past the end, whatever level, gain or
        // gamma shaped the curve.
        for (const Ttonemap* m : {linearize.redMap(), linearize.greenMap(), linearize.blueMap()})
            EXPECT_EQ(m->size(), 65536);
    }
}

} // namespace
} // namespace vortal::test
