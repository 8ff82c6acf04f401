/*
 * Shows which input lines the five-line window of Tbuf5 holds for each output line. The input
 * samples carry their line's index and WindowProbe copies one sample from each window line to the
 * output, so windowsOf can read the windows back as groups of five. Output line y is expected to
 * see lines y - 2 to y + 2, with indices outside the image replaced by the nearest line that
 * arrived.
 */
#include "stages/spatial/window/Tbuf5.h"

#include "stages/spatial/SpatialTestSupport.h"

#include <gtest/gtest.h>

namespace vortal {
namespace {

using test::TestHub;
using test::work16Image;

/// A same-size five-line filter that writes, for each output line, the line indices its window holds
/// (every input sample is its line's index): output sample k is L_k's.
class WindowProbe : public Tbuf5
{
public:
    explicit WindowProbe(CollaboratorHub* hub) : Tbuf5(hub) { setName("WindowProbe"); }

protected:
    Status preInit() override
    {
        m_skipTransform = false;
        return kErrNone;
    }
    int32_t processRow(uint16_t* out, const uint16_t* l0, const uint16_t* l1, const uint16_t* l2,
                       const uint16_t* l3, const uint16_t* l4) override
    {
        const uint16_t* window[] = {l0, l1, l2, l3, l4};
        for (size_t k = 0; k < 5; ++k)
            out[k] = window[k][0];
        return 1;
    }
};

uint16_t lineIndex(int64_t, int64_t y, int64_t)
{
    return static_cast<uint16_t>(y);
}

using Windows = std::vector<std::array<uint16_t, 5>>;

Windows windowsOf(const test::ChainRun& run)
{
    const std::vector<uint16_t> s = run.samples16();
    // One group per output line holds only for grey images 5 pixels wide; a wider line would be
    // cut into several windows.
    Windows w(s.size() / 5);
    for (size_t i = 0; i < w.size(); ++i)
        std::copy_n(s.begin() + static_cast<std::ptrdiff_t>(i * 5), 5, w[i].begin());
    return w;
}

TEST(Tbuf5, TheWindowReplicatesTheFirstAndLastLines)
{
    TestHub hub;
    WindowProbe stage(hub.hub());
    const test::TestImage image = work16Image(kFmtGray16, 5, 5, 300, 300, lineIndex);
    const Windows expected{{0, 0, 0, 1, 2}, {0, 0, 1, 2, 3}, {0, 1, 2, 3, 4}, {1, 2, 3, 4, 4}, {2, 3, 4, 4, 4}};
    for (int32_t strip : {1, 2, 5}) {
        const test::ChainRun run = test::runStage(stage, image, strip, 2);
        ASSERT_TRUE(run.ok());
        EXPECT_EQ(windowsOf(run), expected) << "strip " << strip;
    }
    test::ExpectStripHeightChangesNothing(stage, work16Image(kFmtRgb48, 5, 23));
    test::ExpectSecondJobChangesNothing(stage, image);
}

TEST(Tbuf5, AShortImageFillsTheWindowWithItsLastLine)
{
    TestHub hub;
    WindowProbe stage(hub.hub());
    const test::ChainRun two = test::runStage(stage, work16Image(kFmtGray16, 5, 2, 300, 300, lineIndex), 1);
    ASSERT_TRUE(two.ok());
    EXPECT_EQ(windowsOf(two), (Windows{{0, 0, 0, 1, 1}, {0, 0, 1, 1, 1}}));
    // The same stage has just run a two-line image, so a line kept from that job would show as a 1
    // here.
    const test::ChainRun one = test::runStage(stage, work16Image(kFmtGray16, 5, 1, 300, 300, lineIndex), 1);
    ASSERT_TRUE(one.ok());
    EXPECT_EQ(windowsOf(one), (Windows{{0, 0, 0, 0, 0}}));
}

TEST(Tbuf5, AnUpstreamDryEarlyGivesTheLinesThatCameWithTheLastReplicated)
{
    TestHub hub;
    WindowProbe stage(hub.hub());
    const test::TestImage image = work16Image(kFmtGray16, 5, 10, 300, 300, lineIndex);
    test::TestSource source(hub.hub(), image, 3);
    source.setDeliverLines(4);
    ASSERT_EQ(stage.setSource(&source), kErrNone);
    const test::ChainRun run = test::runChain(stage, 3);
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(windowsOf(run), (Windows{{0, 0, 0, 1, 2}, {0, 0, 1, 2, 3}, {0, 1, 2, 3, 3}, {1, 2, 3, 3, 3}}));
    (void)stage.setSource(nullptr);
}

} // namespace
} // namespace vortal
