// A synthetic grey print analysed by the analysis job through the worker, on the print pipe's real chain,
// from the image's record with the image's own attributes: the levels found are those the print chain's
// arithmetic gives (exposure 1.0: highlight 16, shadow -69; 0.75: 35, -67; 1.2: 0, -69), read back from the
// image's attributes as the model and the client read them, and the analysis is complete; then a render job
// of the same record delivers one image of its target's size whose patches are the stretch from the
// print's black to its white through the sRGB output curve, within one code.

#include "../pipes/PipeTestSupport.h"
#include "core/base/FixedPoint.h"
#include "JobTestSupport.h"
#include "pipeline/jobs/TRenderSequencer.h"
#include "pipeline/jobs/TimageAnalysisSequencer.h"
#include "stages/colour/photo/PrintCheckSupport.h"
#include "support/WindowClient.h"
#include "stages/colour/photo/Tphoto.h"
#include "analysis/exposure/TautoAnalysis.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

namespace vortal::test {
namespace {

constexpr int32_t kWidth = 1200;
constexpr int32_t kHeight = 900;
/// The render's target: a tenth of the print each way.
constexpr int32_t kTargetWidth = 120;
constexpr int32_t kTargetHeight = 90;
constexpr int32_t kScaleDown = kWidth / kTargetWidth;

/// The stretch from black to white, in 16 bits.
double stretched(double v, double black, double white)
{
    return std::clamp((v - black) / (white - black) * 65535.0, 0.0, 65535.0);
}

/// A 16-bit linear value through the sRGB curve to 8 bits, unrounded.
double srgb8(double v16)
{
    const double x = v16 / 65535.0;
    const double y = x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
    return y * 255.0;
}

class PrintAnalysisJob : public JobRig
{
public:
    void SetUp() override
    {
        JobRig::SetUp();
        publishPrintChainIds(m_hub);
        // The engine's default output gamma: the render delivers through the sRGB curve.
        m_hub.publish(kIMdefGamma, doubleToFixed(2.2));
        // The image's own settings live in its record's attributes: automatic exposure on, colour off.
        (void)m_probe.CoPutValueKeyed(kIMautoExpose, 1, key());
        (void)m_probe.CoPutValueKeyed(kIMautoColor, 0, key());
        // The engine's default image setting stores black as 0: the output is not inverted.
        (void)m_probe.CoPutValueKeyed(kIMblackIsZero, 1, key());
    }
    uint32_t key() const { return static_cast<uint32_t>(m_image); }
    int32_t keyed(int32_t id) { return m_probe.CoGetValueKeyed(id, key()); }
    /// Stores the grey patch print at the exposure in the image's full-resolution buffer.
    void storePrint(double exposure)
    {
        const PrintLayout layout = patchPrint();
        const TpixelRect rect = centralRect(kWidth, kHeight);
        TestSource source(m_hub.hub(), printMap(kWidth, kHeight, kFullRes),
                          [&](int64_t x, int64_t y, int64_t) -> uint32_t {
                              return scannedValue(layout.reflectanceAt(rect, x, y), exposure, 1.0);
                          });
        TImageRecDest& dest = buffer(kImageBuffer, kFullRes);
        ASSERT_EQ(dest.setSource(&source), kErrNone);
        ASSERT_TRUE(pullChain(dest, 64).ok());
        ASSERT_EQ(dest.setSource(nullptr), kErrNone);
    }
};

TEST_F(PrintAnalysisJob, TheAnalysisJobFindsThePrintsLevelsAndARenderFollows)
{
    const struct
    {
        double exposure;
        int32_t highlight, shadow;
        double black, white; // the print's black and white in the scan that those levels stretch
    } cases[] = {{1.0, 16, -69, 1507, 57671}, {0.75, 35, -67, 1463, 48332}, {1.2, 0, -69, 1507, 65535}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exposure);
        storePrint(c.exposure);
        std::unique_ptr<cScannerPipe> pipe = makePipe(PipeClass::kPrint, m_hub.hub(), m_image);
        m_hub.set(kIMerrorCode, 0);
        runThroughWorker(std::make_unique<TimageAnalysisSequencer>(m_hub.hub(), m_image, pipe.get(), kFullRes));
        EXPECT_EQ(m_hub.value(kIMerrorCode), 0);
        auto* photo = dynamic_cast<Tphoto*>(pipe->photoStage());
        ASSERT_NE(photo, nullptr);
        EXPECT_TRUE(photo->lastAutoExpose()) << "the image's automatic exposure reached the stage";
        // The automatic results are stored in the image's levels (a get of the automatic ids answers 0).
        EXPECT_EQ(keyed(kIMhighlight), c.highlight);
        EXPECT_EQ(keyed(kIMshadow), c.shadow);
        EXPECT_EQ(keyed(kIMmidtoneGamma), 0);
        EXPECT_EQ(keyed(kIManalysisComplete), 1);

        // The render of the record follows with the image's levels.
        const TpixelRect target{0, 0, kTargetHeight, kTargetWidth};
        WindowClient client(m_hub.hub());
        runThroughWorker(
            std::make_unique<TRenderSequencer>(m_hub.hub(), m_image, pipe.get(), kFullRes, &target, 0));
        EXPECT_EQ(m_hub.value(kIMerrorCode), 0);
        EXPECT_EQ(std::count(client.m_messages.begin(), client.m_messages.end(), kIMwindowImage), 1);
        EXPECT_EQ(client.m_width, 0) << "a quiet render hands over one image, no begin";
        ASSERT_EQ(client.m_rows.size(), static_cast<size_t>(kTargetHeight));
        const PrintLayout layout = patchPrint();
        const TpixelRect rect = centralRect(kWidth, kHeight);
        for (size_t i = 0; i < layout.regions.size(); ++i) {
            // The middle of each region lies dozens of lines from its edges: the scaled pixel there is the
            // region's own value.
            const auto [row, col] = layout.pixelOf(rect, i);
            const auto& line = client.m_rows[static_cast<size_t>(row / kScaleDown)];
            ASSERT_GE(line.size(), static_cast<size_t>(kTargetWidth) * 3);
            const double scanned = scannedValue(layout.regions[i].reflectance, c.exposure, 1.0);
            const double expected = srgb8(stretched(scanned, c.black, c.white));
            for (size_t ch = 0; ch < 3; ++ch)
                EXPECT_NEAR(line[static_cast<size_t>(col / kScaleDown) * 3 + ch], expected, 1.0)
                    << "region " << i << " channel " << ch;
        }
        pipe.reset();
        TearDown();
        SetUp();
    }
}

} // namespace
} // namespace vortal::test
