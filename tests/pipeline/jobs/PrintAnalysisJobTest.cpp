// A synthetic grey print analysed by the analysis job through the worker, on the print pipe's real chain,
// from the image's record with the image's own attributes: the levels found are those the print chain's
// arithmetic gives (exposure 1.0: highlight 16, shadow -69; 0.75: 35, -67; 1.2: 0, -69) and the analysis
// is complete; then a render job of the same record delivers one image of its target's size.

#include "../pipes/PipeTestSupport.h"
#include "JobTestSupport.h"
#include "pipeline/jobs/TRenderSequencer.h"
#include "pipeline/jobs/TimageAnalysisSequencer.h"
#include "stages/colour/photo/PrintCheckSupport.h"
#include "support/WindowClient.h"
#include "stages/colour/photo/Tphoto.h"
#include "analysis/exposure/TautoAnalysis.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace vortal::test {
namespace {

constexpr int32_t kWidth = 1200;
constexpr int32_t kHeight = 900;

class PrintAnalysisJob : public JobRig
{
public:
    void SetUp() override
    {
        JobRig::SetUp();
        publishPrintChainIds(m_hub);
        // The image's own settings live in its record's attributes: automatic exposure on, colour off.
        (void)m_probe.CoPutValueKeyed(kIMautoExpose, 1, key());
        (void)m_probe.CoPutValueKeyed(kIMautoColor, 0, key());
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
    } cases[] = {{1.0, 16, -69}, {0.75, 35, -67}, {1.2, 0, -69}};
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
        EXPECT_EQ(photo->analyser().getHighlight(), c.highlight);
        EXPECT_EQ(photo->analyser().getShadow(), c.shadow);
        EXPECT_EQ(keyed(kIManalysisComplete), 1);

        // The render of the record follows with the image's levels.
        const TpixelRect target{0, 0, 90, 120};
        WindowClient client(m_hub.hub());
        runThroughWorker(
            std::make_unique<TRenderSequencer>(m_hub.hub(), m_image, pipe.get(), kFullRes, &target, 0));
        EXPECT_EQ(m_hub.value(kIMerrorCode), 0);
        EXPECT_EQ(std::count(client.m_messages.begin(), client.m_messages.end(), kIMwindowImage), 1);
        EXPECT_EQ(client.m_width, 0) << "a quiet render hands over one image, no begin";
        EXPECT_EQ(client.m_rows.size(), 90u);
        pipe.reset();
        TearDown();
        SetUp();
    }
}

} // namespace
} // namespace vortal::test
