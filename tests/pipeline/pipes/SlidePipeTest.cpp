// A slide through the transparency pipe's real chains: its analysis chain hands the image's one-shot
// requests to the slide photo stage and publishes the analysed levels and cast keyed for that image only;
// its render delivers the same pixels whatever the strips, those of the stages' closed forms composed: the
// linearisation's recipe, the analyser's maps and the surround step in density.

#include "PipeTestSupport.h"
#include "pipeline/frame/TImageRecDest.h"
#include "pipeline/frame/TfullImageSource.h"
#include "core/base/FixedPoint.h"
#include "stages/colour/photo/PhotoTestSupport.h"
#include "stages/colour/photo/SlideReference.h"
#include "stages/colour/photo/TphotTransparency.h"
#include "support/ChainRunner.h"
#include "support/TestSource.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <set>

namespace vortal::test {
namespace {

constexpr int32_t kSlideId = 3;
constexpr int32_t kOtherId = 4;
const ImageId kSlide(kSlideId);
const ImageId kOther(kOtherId);
constexpr int32_t kLinLevel[] = {kIMtransparencyLinLevelRed, kIMtransparencyLinLevelGreen,
                                 kIMtransparencyLinLevelBlue};
constexpr int32_t kLinGain[] = {kIMtransparencyLinGainRed, kIMtransparencyLinGainGreen, kIMtransparencyLinGainBlue};
constexpr int32_t kLinGamma[] = {kIMtransparencyLinGammaRed, kIMtransparencyLinGammaGreen,
                                 kIMtransparencyLinGammaBlue};

/// The linear recipe of the slide linearisation: 0 up to the start, a stretch to full scale, the gain.
double linear(double start, double gain, int32_t x)
{
    const double x0 = std::trunc(start + 0.5);
    const double t = x <= x0 ? 0.0 : (x - x0) / (65535.0 - x0);
    return std::clamp(std::round(t * 65535.0 * gain), 0.0, 65535.0);
}

/// A slide of 70 x 50: a bright sky over a dark, bluish ground, in a dark frame of film holder.
TestImage syntheticSlide()
{
    TestImage image = coordinateImage(70, 50, kFullRes);
    auto* pixel = reinterpret_cast<uint16_t*>(image.bytes.data());
    for (int32_t y = 0; y < 50; ++y)
        for (int32_t x = 0; x < 70; ++x, pixel += 3) {
            const bool frame = x < 2 || x > 67 || y < 2;
            const double light = frame ? 0.008 : y < 18 ? 0.75 : 0.04 + 0.003 * x;
            pixel[0] = static_cast<uint16_t>(65535 * light * 0.9);
            pixel[1] = static_cast<uint16_t>(65535 * light * 0.8);
            pixel[2] = static_cast<uint16_t>(65535 * std::min(1.0, light * 1.1));
        }
    return image;
}

class SlidePipe : public ::testing::Test
{
protected:
    void SetUp() override
    {
        publishPhotoIds(board);
        board.publish(kIMtransparencyAutoColorFraction, 0);
        board.publish(kIMautoHighlight, kOther, 77);
        board.publish(kIMautoShadow, kOther, -7);
        board.publish(kIMautoMidtoneGamma, kOther, 5);
        TestSource slide(board.hub(), m_slide, 9);
        ASSERT_EQ(stored.setSource(&slide), kErrNone);
        ASSERT_TRUE(pullChain(stored, 16).ok());
        ASSERT_EQ(stored.setSource(nullptr), kErrNone);
        pipe = makePipe(PipeClass::kTransparency, board.hub(), kSlideId);
        photo = dynamic_cast<TphotTransparency*>(pipe->photoStage());
        ASSERT_NE(photo, nullptr) << "the transparency pipe's photo stage is the slide stage";
    }
    void TearDown() override
    {
        if (pipe)
            pipe->setInput(nullptr);
        pipe.reset();
    }
    /// Builds the chain over a new source of the stored slide and pulls it in chunks of `lines`.
    ChainRun run(ChainBuilder builder, int32_t lines, const TpixelRect* target = nullptr)
    {
        source = stored.makeSource();
        pipe->setInput(source.get());
        BuildArgs args;
        args.target = target;
        const ChainBuild built = pipe->build(builder, args);
        EXPECT_TRUE(built.ok()) << built.status;
        if (!built.ok())
            return {};
        ChainRun result = pullChain(*built.last, lines);
        pipe->setInput(nullptr);
        return result;
    }

    PipeBoard board;
    const TestImage m_slide = syntheticSlide();
    TImageRecDest stored{board.hub(), kSlideId, kFullRes};
    std::unique_ptr<TfullImageSource> source;
    std::unique_ptr<cScannerPipe> pipe;
    TphotTransparency* photo = nullptr;
};

TEST_F(SlidePipe, TheAnalysisChainHandsTheOneShotRequestsToTheSlideStageOnce)
{
    board.publish(kIMdoAutoExpose, kSlide, 1);
    board.publish(kIMdoAutoColor, kSlide, 1);
    source = stored.makeSource();
    pipe->setInput(source.get());
    ASSERT_TRUE(pipe->buildRetinexChain().ok());
    pipe->setInput(nullptr);
    EXPECT_FALSE(photo->autoExpose()) << "a retinex chain hands nothing on";
    EXPECT_EQ(board.value(kIMdoAutoExpose, kSlide), 1);

    ASSERT_TRUE(run(ChainBuilder::kAnalysis, 7).ok());
    EXPECT_TRUE(photo->autoExpose()) << "the pass analysed exposure as asked";
    EXPECT_TRUE(photo->autoColor());
    EXPECT_EQ(board.value(kIMdoAutoExpose, kSlide), 0) << "consumed, with a keyed put of 0";
    EXPECT_EQ(board.value(kIMdoAutoColor, kSlide), 0);

    ASSERT_TRUE(run(ChainBuilder::kAnalysis, 7).ok());
    EXPECT_FALSE(photo->autoExpose()) << "one request, one pass";
    EXPECT_FALSE(photo->autoColor());
}

TEST_F(SlidePipe, AnAnalysisPutsItsLevelsAndCastForItsImageOnlyAndTheRenderIgnoresTheStrips)
{
    board.publish(kIMdoAutoExpose, kSlide, 1);
    board.publish(kIMdoAutoColor, kSlide, 1);
    const size_t first = board.puts().size();
    ASSERT_TRUE(run(ChainBuilder::kAnalysis, 5).ok());
    std::set<int32_t> put;
    for (size_t i = first; i < board.puts().size(); ++i) {
        const TestBoard::Put& p = board.puts()[i];
        if (p.id == kIMautoHighlight || p.id == kIMautoShadow || p.id == kIMautoMidtoneGamma) {
            ASSERT_TRUE(p.key.has_value()) << p.id;
            EXPECT_EQ(*p.key, kSlide.key()) << p.id;
            put.insert(p.id);
        }
    }
    EXPECT_EQ(put, (std::set<int32_t>{kIMautoHighlight, kIMautoMidtoneGamma, kIMautoShadow}));
    EXPECT_EQ(board.value(kIMautoHighlight, kSlide), photo->analyser().getHighlight());
    EXPECT_EQ(board.value(kIMautoShadow, kSlide), photo->analyser().getShadow());
    EXPECT_NE(board.pointer(kIMautoHueHighlightXY, kSlide), nullptr) << "the highlight cast, for the slide";
    EXPECT_EQ(board.pointer(kIMautoHueHighlightXY, kOther), nullptr);
    EXPECT_EQ(board.value(kIMautoHighlight, kOther), 77) << "the other image keeps its own";
    EXPECT_EQ(board.value(kIMautoShadow, kOther), -7);
    EXPECT_EQ(board.value(kIMautoMidtoneGamma, kOther), 5);

    // The same analysis whatever the strips.
    const int32_t highlight = board.value(kIMautoHighlight, kSlide);
    const int32_t shadow = board.value(kIMautoShadow, kSlide);
    for (const int32_t lines : {1, 64}) {
        board.set(kIMdoAutoExpose, kSlide, 1);
        board.set(kIMdoAutoColor, kSlide, 1);
        ASSERT_TRUE(run(ChainBuilder::kAnalysis, lines).ok());
        EXPECT_EQ(board.value(kIMautoHighlight, kSlide), highlight) << lines;
        EXPECT_EQ(board.value(kIMautoShadow, kSlide), shadow) << lines;
    }

    // The analysed values become the slide's settings, as the attributes take them; the render.
    board.set(kIMhighlight, kSlide, highlight);
    board.set(kIMshadow, kSlide, shadow);
    board.set(kIMmidtoneGamma, kSlide, board.value(kIMautoMidtoneGamma, kSlide));
    const TpixelRect target{0, 0, 50, 70};
    const ChainRun first7 = run(ChainBuilder::kRender, 7, &target);
    ASSERT_TRUE(first7.ok());
    EXPECT_EQ(first7.lines, 50);
    EXPECT_NE(first7.bytes, m_slide.bytes) << "the render changed the slide";
    for (const int32_t lines : {1, 64}) {
        const ChainRun again = run(ChainBuilder::kRender, lines, &target);
        ASSERT_TRUE(again.ok());
        EXPECT_TRUE(again.bytes == first7.bytes) << "strips of " << lines;
    }
}

TEST_F(SlidePipe, TheRenderIsTheLinearisationThenTheMapsThenTheSurroundInDensity)
{
    // A device with its own linear slide coefficients: start levels, gains, gamma 1.
    const double levels[] = {1000.0, 0.0, 300.0};
    const double gains[] = {1.1, 1.0, 0.9};
    for (size_t c = 0; c < 3; ++c) {
        board.publish(kLinLevel[c], doubleToFixed(levels[c]));
        board.publish(kLinGain[c], doubleToFixed(gains[c]));
        board.publish(kLinGamma[c], doubleToFixed(1.0));
        board.CoPostMessage(kLinLevel[c]);
        board.CoPostMessage(kLinGain[c]);
        board.CoPostMessage(kLinGamma[c]);
    }
    // The engine's default image setting stores black as 0: the output is not inverted.
    board.publish(kIMblackIsZero, kSlide, 1);
    board.publish(kIMdoAutoExpose, kSlide, 1);
    board.publish(kIMdoAutoColor, kSlide, 1);
    ASSERT_TRUE(run(ChainBuilder::kAnalysis, 5).ok());
    board.set(kIMhighlight, kSlide, board.value(kIMautoHighlight, kSlide));
    board.set(kIMshadow, kSlide, board.value(kIMautoShadow, kSlide));
    const int32_t midtone = 30; // the client lifts the midtone
    board.set(kIMmidtoneGamma, kSlide, midtone);

    const TpixelRect target{0, 0, 50, 70};
    for (const int32_t lines : {1, 7, 64}) {
        SCOPED_TRACE(lines);
        const ChainRun render = run(ChainBuilder::kRender, lines, &target);
        ASSERT_TRUE(render.ok());
        ASSERT_TRUE(photo->surroundApplies());
        ASSERT_EQ(photo->analyser().getMidtone(), midtone);
        // The closed forms: the linear recipe, the analyser's maps, then the density step with the
        // effective white point (the rest of the chain leaves 16-bit data as it is at these settings).
        TautoColorTransparency& a = photo->transparencyAnalyser();
        std::array<int32_t, 3> white{};
        a.getEffectiveWhitePoint(white[0], white[1], white[2]);
        const auto surround = surroundOfLevels(white);
        const std::vector<uint16_t> out = render.samples16();
        const auto* in = reinterpret_cast<const uint16_t*>(m_slide.bytes.data());
        double worst = 0.0;
        for (size_t i = 0; i < out.size(); i += 3) {
            // The recipe holds within 2 codes of the linearisation's tables (the gain in 16.16): the pixel
            // lies within one density code of the closed form's span over that margin, each channel's
            // result monotonic in each input.
            std::array<int32_t, 3> lo{65535, 65535, 65535}, hi{0, 0, 0};
            for (int corner = 0; corner < 8; ++corner) {
                std::array<int32_t, 3> mapped{};
                for (size_t c = 0; c < 3; ++c) {
                    const double lin = linear(levels[c], gains[c], in[i + c]) + ((corner >> c) & 1 ? 2 : -2);
                    mapped[c] = a.toneMap(c)->get(static_cast<int32_t>(std::clamp(lin, 0.0, 65535.0)));
                }
                const auto want = refSurround(midtone, surround, mapped);
                for (size_t c = 0; c < 3; ++c) {
                    lo[c] = std::min(lo[c], want[c]);
                    hi[c] = std::max(hi[c], want[c]);
                }
            }
            for (size_t c = 0; c < 3; ++c) {
                const int32_t got = out[i + c];
                const int32_t nearest = std::clamp(got, lo[c], hi[c]);
                const double off = std::abs(got - nearest) / (nearest * 2.0e-4 + 1.0);
                worst = std::max(worst, off);
                EXPECT_LE(off, 1.0) << "pixel " << i / 3 << " channel " << c << ": " << got << " against "
                                    << lo[c] << ".." << hi[c];
            }
        }
        std::printf("slide render, strips of %d: worst %.2f of a density code outside the span\n", lines, worst);
    }
}

} // namespace
} // namespace vortal::test
