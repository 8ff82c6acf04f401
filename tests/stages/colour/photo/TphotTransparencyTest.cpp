#include "core/base/FixedPoint.h"
#include "pipeline/frame/ChainPurpose.h"
#include "pipeline/frame/PixelProbe.h"
#include "stages/colour/photo/PhotoTestSupport.h"
#include "stages/colour/photo/SlideReference.h"
#include "stages/colour/photo/TphotTransparency.h"
#include "stages/colour/photo/createPhotoTransform.h"

#include <cmath>
#include <gtest/gtest.h>

namespace vortal::test {
namespace {

constexpr ImageId kSlide{5};
constexpr ImageId kOtherSlide{6};

/// Values one density code apart differ by 1.7e-4 of themselves.
void expectWithinACode(int32_t got, int32_t want, const std::string& what)
{
    EXPECT_LE(std::abs(got - want), want * 2.0e-4 + 1.0) << what << ": " << got << " against " << want;
}

std::array<uint16_t, 3> applied(const TtransparencySurround& s, const Ttonemap& lift, std::array<uint16_t, 3> p)
{
    s.apply(lift, p[0], p[1], p[2]);
    return p;
}

struct Lift
{
    explicit Lift(int32_t midtone)
    {
        tables.build();
        TphotTransparency::buildLift(curve, midtone, tables);
    }
    TdensityTables tables;
    Ttonemap curve{65536, Ttonemap::kPlain};
};

TEST(TtransparencySurround, DensitiesOfLevels)
{
    for (int32_t level : {1, 2, 100, 4096, 32768, 65000, 65535, 70000, 81918, 200000})
        EXPECT_EQ(TtransparencySurround::densityOfLevel(level), surroundOfLevels({level, 1, 1})[0]) << level;
    // A level of 0 or below has no density: it counts as 1.
    EXPECT_EQ(TtransparencySurround::densityOfLevel(0), 64417);
    EXPECT_EQ(TtransparencySurround::densityOfLevel(-300), 64417);
    // Above 65535 the density is negative: a negative highlight darkens the slide.
    EXPECT_EQ(TtransparencySurround::densityOfLevel(81918), -1296);
    EXPECT_EQ(TtransparencySurround::densityOfLevel(65535), 0);
}

TEST(TtransparencySurround, LiftAgainstTheReference)
{
    for (int32_t m : {-100, -60, -1, 0, 1, 37, 100}) {
        const Lift lift(m);
        int32_t worst = 0;
        for (int32_t d = 0; d < 65536; ++d)
            worst = std::max(worst, std::abs(lift.curve.get(d) - refLift(m, d)));
        EXPECT_LE(worst, 1) << "midtone " << m;
    }
    EXPECT_TRUE(Lift(0).curve.isIdentity() || !Lift(0).curve.differs(Ttonemap(65536, Ttonemap::kPlain)));
    // Midtone 100 halves densities, but never more than six times as bright.
    const Lift bright(100);
    EXPECT_NEAR(bright.curve.get(30000), 19599, 1);
    EXPECT_EQ(bright.curve.get(3000), 1500);
    // Midtone -100 doubles them, up to the table's end.
    const Lift dark(-100);
    EXPECT_EQ(dark.curve.get(16104), 32208);
    EXPECT_EQ(dark.curve.get(40000), 65535);
}

TEST(TtransparencySurround, NumbersOfTheStep)
{
    TtransparencySurround s;
    ASSERT_TRUE(s.isValid());
    s.set(65535, 65535, 65535); // no surround
    const Lift dark(-100);
    EXPECT_EQ(refDensity(4096), 16104);
    const auto grey = applied(s, dark.curve, {4096, 4096, 4096});
    EXPECT_NEAR(grey[0], 256, 1);
    EXPECT_EQ(grey[0], grey[1]);
    EXPECT_EQ(grey[1], grey[2]);

    // Midtone 0 and no surround: the density round trip alone.
    const Lift none(0);
    EXPECT_EQ(applied(s, none.curve, {6553, 6553, 6553})[0], 6554);
    int32_t worst = 0;
    for (int32_t v = 0; v < 65536; ++v)
        worst = std::max(worst, std::abs(applied(s, none.curve, {uint16_t(v), uint16_t(v), uint16_t(v)})[0] - v));
    EXPECT_LE(worst, 11);

    // A pixel at the surround levels becomes white; equal surrounds keep grey grey.
    s.set(30000, 20000, 10000);
    EXPECT_EQ(applied(s, none.curve, {30000, 20000, 10000}), (std::array<uint16_t, 3>{65535, 65535, 65535}));
    s.set(40000, 40000, 40000);
    const Lift lift(40);
    for (uint16_t v : {0, 5, 300, 4000, 25000, 39000, 65535}) {
        const auto p = applied(s, lift.curve, {v, v, v});
        EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]) << v;
    }

    // A highlight of -100 with neutral vectors: the effective white point lies above 65535, its density is
    // negative and white comes out at 80 %.
    TautoColorTransparency analyser(nullptr);
    analyser.setHighlight(-100);
    analyser.buildToneMaps(0);
    std::array<int32_t, 3> white{};
    analyser.getEffectiveWhitePoint(white[0], white[1], white[2]);
    EXPECT_EQ(white, (std::array<int32_t, 3>{81918, 81918, 81918}));
    s.set(white[0], white[1], white[2]);
    EXPECT_EQ(s.densities(), (std::array<int32_t, 3>{-1296, -1296, -1296}));
    EXPECT_NEAR(applied(s, none.curve, {65535, 65535, 65535})[0], 52429, 2);
    // A level of 0 counts as 1: nearly everything becomes white.
    s.set(0, 0, 0);
    EXPECT_EQ(s.densities()[0], 64417);
    EXPECT_EQ(applied(s, none.curve, {3, 3, 3})[0], 65535);

    // The brightest channel leads; the others keep their density distance to it.
    s.set(65535, 65535, 65535);
    const auto leadGreen = applied(s, lift.curve, {1000, 9000, 5000});
    EXPECT_EQ(leadGreen[1], refLinear(refLift(40, refDensity(9000))));
    EXPECT_NEAR(refDensity(leadGreen[0]) - refDensity(leadGreen[1]), refDensity(1000) - refDensity(9000), 3);
    const auto leadBlue = applied(s, lift.curve, {1000, 2000, 7000});
    EXPECT_EQ(leadBlue[2], refLinear(refLift(40, refDensity(7000))));

    // Against the reference over a grid, for several surrounds and midtones.
    for (int32_t m : {-100, -30, 0, 25, 100}) {
        const Lift l(m);
        for (const std::array<int32_t, 3>& levels :
             {std::array<int32_t, 3>{65535, 65535, 65535}, std::array<int32_t, 3>{52000, 47000, 39000},
              std::array<int32_t, 3>{0, 70000, 81918}}) {
            s.set(levels[0], levels[1], levels[2]);
            const auto surround = surroundOfLevels(levels);
            for (int32_t r = 0; r < 65536; r += 4099)
                for (int32_t g = 3; g < 65536; g += 5003)
                    for (int32_t b = 7; b < 65536; b += 7001) {
                        const auto p = applied(s, l.curve, {uint16_t(r), uint16_t(g), uint16_t(b)});
                        const auto want = refSurround(m, surround, {r, g, b});
                        for (size_t c = 0; c < 3; ++c)
                            expectWithinACode(p[c], want[c], "pixel");
                    }
        }
    }
}

// --- The stage --------------------------------------------------------------------------------------------

/// A hub with every id the stage reads.
struct SlideHub : TestHub
{
    SlideHub()
    {
        publishPhotoIds(*this);
        publish(kIMtransparencyAutoColorFraction, 0);
    }
};

/// A slide: a dark scene with a coloured patch, a bright sky and a film-holder edge, 16-bit RGB.
TestImage slideImage(int32_t w = 80, int32_t h = 60, uint32_t level = kFullRes)
{
    TestImage image = coordinateImage(w, h, level);
    auto* p = reinterpret_cast<uint16_t*>(image.bytes.data());
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint16_t* px = p + (static_cast<size_t>(y) * w + x) * 3;
            const double sky = y < h / 3 ? 0.7 : 0.05 + 0.002 * x;
            const double edge = (x < 3 || y > h - 3) ? 0.01 : 1.0;
            px[0] = static_cast<uint16_t>(65535 * std::min(1.0, sky * edge * 0.95));
            px[1] = static_cast<uint16_t>(65535 * std::min(1.0, sky * edge * 0.85));
            px[2] = static_cast<uint16_t>(65535 * std::min(1.0, sky * edge * (x > w / 2 ? 0.3 : 0.7)));
        }
    return image;
}

struct Fixture
{
    Fixture() : stage(hub.hub(), kSlide) {}
    ChainRun analyse(const TestImage& image, int32_t strip, bool expose, bool colour, bool faded = false)
    {
        hub.set(kIMautoExpose, expose ? 1 : 0);
        hub.set(kIMautoColor, colour ? 1 : 0);
        hub.set(kIMfadedColor, faded ? 1 : 0);
        EXPECT_EQ(stage.configure(kPurposeAnalysis), kErrNone);
        return runStage(stage, image, strip);
    }
    ChainRun render(const TestImage& image, int32_t strip = 7)
    {
        EXPECT_EQ(stage.configure(kPurposeRender), kErrNone);
        return runStage(stage, image, strip);
    }
    /// The analysed values into the image's settings.
    void takeResults()
    {
        hub.set(kIMhighlight, kSlide, hub.value(kIMautoHighlight, kSlide));
        hub.set(kIMmidtoneGamma, kSlide, hub.value(kIMautoMidtoneGamma, kSlide));
        hub.set(kIMshadow, kSlide, hub.value(kIMautoShadow, kSlide));
        if (const auto* cast = static_cast<const DoublePair*>(hub.pointer(kIMautoHueHighlightXY, kSlide))) {
            hub.set(kIMhueHighlightX, kSlide, doubleToFixed(cast->x));
            hub.set(kIMhueHighlightY, kSlide, doubleToFixed(cast->y));
        }
    }
    /// What the stage's current maps alone make of the image.
    std::vector<uint16_t> mapsOnly(const TestImage& image)
    {
        const auto* in = reinterpret_cast<const uint16_t*>(image.bytes.data());
        std::vector<uint16_t> out(image.bytes.size() / 2);
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = stage.analyser().toneMap(i % 3)->get(in[i]);
        return out;
    }
    SlideHub hub;
    TphotTransparency stage;
};

TEST(TphotTransparency, IsKindTwoOfTheFactory)
{
    SlideHub hub;
    const PhotoStageMade made = createPhotoTransform(2, hub.hub(), kSlide);
    ASSERT_NE(made.stage, nullptr);
    ASSERT_NE(dynamic_cast<TphotTransparency*>(made.stage.get()), nullptr);
    EXPECT_EQ(made.stage->getName(), "TphotTransparency");
    EXPECT_EQ(made.stage->photoKind(), 2);
    EXPECT_EQ(made.stage->lutMode(), 3);
}

TEST(TphotTransparency, RenderIsTheMapsThenTheSurroundInDensity)
{
    const TestImage image = slideImage();
    Fixture f;
    ASSERT_TRUE(f.analyse(image, 9, true, true).ok());
    f.takeResults();
    f.hub.set(kIMmidtoneGamma, kSlide, 35); // the client lifts the midtone
    const ChainRun run = f.render(image);
    ASSERT_TRUE(run.ok());
    ASSERT_TRUE(f.stage.surroundApplies());
    EXPECT_EQ(f.stage.analyser().getMidtone(), 35);
    // The closed form: the analyser's maps, then the density step with the effective white point.
    auto& a = f.stage.transparencyAnalyser();
    std::array<int32_t, 3> white{};
    a.getEffectiveWhitePoint(white[0], white[1], white[2]);
    const auto surround = surroundOfLevels(white);
    const std::vector<uint16_t> mapped = f.mapsOnly(image);
    const std::vector<uint16_t> out = run.samples16();
    ASSERT_EQ(out.size(), mapped.size());
    for (size_t i = 0; i < out.size(); i += 3) {
        const auto want = refSurround(35, surround, {mapped[i], mapped[i + 1], mapped[i + 2]});
        for (size_t c = 0; c < 3; ++c)
            expectWithinACode(out[i + c], want[c], "pixel " + std::to_string(i / 3));
    }
    ExpectStripHeightChangesNothing(f.stage, image);
    ExpectSecondJobChangesNothing(f.stage, image);
}

TEST(TphotTransparency, AnalysisPublishesForItsImageOnly)
{
    const TestImage image = slideImage();
    Fixture f;
    f.hub.publish(kIMautoHighlight, kOtherSlide, 77);
    ASSERT_TRUE(f.analyse(image, 5, true, true).ok());
    std::set<int32_t> put;
    for (const TestBoard::Put& p : f.hub.puts()) {
        ASSERT_TRUE(p.key.has_value());
        EXPECT_EQ(*p.key, kSlide.key()) << p.id;
        put.insert(p.id);
    }
    EXPECT_EQ(put, (std::set<int32_t>{kIMautoHighlight, kIMautoMidtoneGamma, kIMautoShadow}));
    const auto* cast = static_cast<const DoublePair*>(f.hub.pointer(kIMautoHueHighlightXY, kSlide));
    ASSERT_NE(cast, nullptr);
    EXPECT_EQ(cast->x, f.stage.analyser().getColorVector(0).x);
    EXPECT_EQ(f.hub.pointer(kIMautoHueHighlightXY, kOtherSlide), nullptr);
    EXPECT_EQ(f.hub.value(kIMautoHighlight, kOtherSlide), 77);
    EXPECT_EQ(f.hub.value(kIMautoHighlight, kSlide), f.stage.analyser().getHighlight());
    EXPECT_EQ(f.hub.value(kIMautoShadow, kSlide), f.stage.analyser().getShadow());
    // The same values whatever the strips.
    for (int32_t strip : {1, 7, 64}) {
        Fixture g;
        ASSERT_TRUE(g.analyse(image, strip, true, true).ok());
        EXPECT_EQ(g.hub.value(kIMautoHighlight, kSlide), f.hub.value(kIMautoHighlight, kSlide)) << strip;
        EXPECT_EQ(g.hub.value(kIMautoMidtoneGamma, kSlide), f.hub.value(kIMautoMidtoneGamma, kSlide)) << strip;
        EXPECT_EQ(g.hub.value(kIMautoShadow, kSlide), f.hub.value(kIMautoShadow, kSlide)) << strip;
    }
}

TEST(TphotTransparency, SkippedPassesAndOtherDataPassUntouched)
{
    const TestImage image = slideImage();
    // Nothing automatic: the analysis pass is skipped, bit for bit.
    Fixture f;
    const ChainRun idle = f.analyse(image, 7, false, false);
    ASSERT_TRUE(idle.ok());
    EXPECT_TRUE(f.stage.isSkipped());
    EXPECT_TRUE(idle.bytes == image.bytes);
    EXPECT_TRUE(f.hub.puts().empty());
    // A screen-resolution analysis passes through and publishes nothing.
    const TestImage screen = slideImage(80, 60, kScreenRes);
    const ChainRun low = f.analyse(screen, 7, true, true);
    ASSERT_TRUE(low.ok());
    EXPECT_TRUE(low.bytes == screen.bytes);
    EXPECT_TRUE(f.hub.puts().empty());
    // Grey 16-bit, four-sample and 8-bit data pass any pass untouched.
    for (uint32_t format : {kFmtGray16, kFmtRgbi64, kFmtRgb24}) {
        const TestImage other = TestImage::pattern(format, 33, 9);
        const ChainRun run = f.render(other);
        ASSERT_TRUE(run.ok());
        EXPECT_TRUE(run.bytes == other.bytes) << format;
    }
}

TEST(TphotTransparency, SurroundIsLeftOutUnderAutoExposureAndTheLock)
{
    const TestImage image = slideImage();
    // Automatic exposure requested: the analysis pass maps, without the surround.
    Fixture f;
    f.hub.set(kIMhighlight, kSlide, -40); // a white point that would show
    ASSERT_EQ(f.stage.configure(kPurposeRender), kErrNone);
    const std::vector<uint16_t> before = f.mapsOnly(image);
    f.hub.set(kIMautoExpose, 1);
    ASSERT_EQ(f.stage.configure(kPurposeAnalysis), kErrNone);
    const ChainRun expose = runStage(f.stage, image, 7);
    ASSERT_TRUE(expose.ok());
    EXPECT_FALSE(f.stage.surroundApplies());
    EXPECT_TRUE(expose.samples16() == f.mapsOnly(image) || expose.samples16() == before);

    // Faded colour locks the analyser: its render maps without the surround.
    Fixture g;
    ASSERT_TRUE(g.analyse(image, 7, false, false, true).ok());
    EXPECT_TRUE(g.stage.analyserLocked());
    g.takeResults();
    const ChainRun locked = g.render(image);
    ASSERT_TRUE(locked.ok());
    EXPECT_FALSE(g.stage.surroundApplies());
    EXPECT_TRUE(locked.samples16() == g.mapsOnly(image));
}

/// A source that answers probes with the colour of its image at the position.
class ProbeSource : public TestSource
{
public:
    ProbeSource(CollaboratorHub* hub, const TestImage& image) : TestSource(hub, image, 7), m_image(image) {}
    int32_t probePixel(PixelProbe* probe) override
    {
        const auto* p = reinterpret_cast<const uint16_t*>(m_image.line(probe->y)) + probe->x * 3;
        probe->sourceColour = {p[0], p[1], p[2]};
        probe->colour = probe->sourceColour;
        return 1;
    }

private:
    const TestImage& m_image;
};

TEST(TphotTransparency, AProbeAnswersWhatThePassDelivered)
{
    const TestImage image = slideImage();
    Fixture f;
    ProbeSource source(f.hub.hub(), image);
    PixelProbe early;
    ASSERT_EQ(f.stage.setSource(&source), kErrNone);
    early.x = 10;
    early.y = 40;
    // Before any pass there is no surround to apply.
    ASSERT_EQ(f.stage.probePixel(&early), 1);
    const auto expectProbes = [&](const ChainRun& run, const char* pass) {
        ASSERT_TRUE(run.ok()) << pass;
        const std::vector<uint16_t> out = run.samples16();
        for (const auto& [x, y] : {std::pair{0, 0}, std::pair{10, 40}, std::pair{79, 59}, std::pair{41, 5}}) {
            PixelProbe probe;
            probe.x = x;
            probe.y = y;
            ASSERT_EQ(f.stage.probePixel(&probe), 1);
            const size_t i = (static_cast<size_t>(y) * 80 + x) * 3;
            for (size_t c = 0; c < 3; ++c)
                EXPECT_EQ(probe.colour[c], out[i + c]) << pass << " at " << x << "," << y;
        }
    };
    const auto pass = [&](int32_t purpose) {
        EXPECT_EQ(f.stage.configure(purpose), kErrNone);
        return runChain(f.stage, 16);
    };
    // A render, a render of the analysed values, a locked render.
    expectProbes(pass(kPurposeRender), "render");
    f.hub.set(kIMautoExpose, 1);
    f.hub.set(kIMautoColor, 1);
    ASSERT_TRUE(pass(kPurposeAnalysis).ok());
    f.hub.set(kIMautoExpose, 0);
    f.hub.set(kIMautoColor, 0);
    f.takeResults();
    expectProbes(pass(kPurposeRender), "analysed render");
    f.hub.set(kIMfadedColor, 1);
    ASSERT_TRUE(pass(kPurposeAnalysis).ok());
    expectProbes(pass(kPurposeRender), "locked render");
    // An analysis pass that analysed nothing new (colour only, the maps as they were) answers its own output.
    f.hub.set(kIMfadedColor, 0);
    f.hub.set(kIMautoExpose, 1);
    ASSERT_EQ(f.stage.configure(kPurposeAnalysis), kErrNone);
    const ChainRun exposing = runChain(f.stage, 16);
    ASSERT_TRUE(exposing.ok());
    PixelProbe probe;
    probe.x = 41;
    probe.y = 5;
    ASSERT_EQ(f.stage.probePixel(&probe), 1);
    EXPECT_FALSE(f.stage.surroundApplies()); // automatic exposure: the probe leaves the surround out too
    for (size_t c = 0; c < 3; ++c)
        EXPECT_EQ(probe.colour[c], f.stage.analyser().toneMap(c)->get(probe.sourceColour[c]));
    EXPECT_EQ(f.stage.setSource(nullptr), kErrNone);
}

TEST(TphotTransparency, LevelsMessagesPostTheirValuesTwiceForTheImage)
{
    Fixture f;
    cCollaborator client(f.hub.hub());
    f.hub.publish(kIMresetLevels, 0);
    f.hub.publish(kIMresetColor, 0);
    f.hub.publish(kIMhueMidtoneX, 0);
    f.hub.publish(kIMhueMidtoneY, 0);
    f.stage.analyser().setHighlight(40);
    client.CoPostMessageKeyed(kIMresetLevels, kSlide.key());
    EXPECT_EQ(f.stage.analyser().getHighlight(), 0);
    std::vector<int32_t> levels;
    for (const TestBoard::Post& p : f.hub.postRecords())
        if (p.id != kIMresetLevels) {
            ASSERT_EQ(p.key, kSlide.key());
            levels.push_back(p.id);
        }
    EXPECT_EQ(levels, (std::vector<int32_t>{kIMhighlight, kIMmidtoneGamma, kIMshadow, kIMhighlight, kIMmidtoneGamma,
                                             kIMshadow}));
    // Another image's message changes nothing here.
    f.stage.analyser().setHighlight(40);
    client.CoPostMessageKeyed(kIMresetLevels, kOtherSlide.key());
    EXPECT_EQ(f.stage.analyser().getHighlight(), 40);
}

} // namespace
} // namespace vortal::test
