/*
 * Runs the photo stage against a test hub and a recording analyser, then compares the recorded
 * calls and samples, the values put on the hub and the output bytes with expected ones. Apart from
 * the factory test, each test builds a Fixture, sets hub values, calls configure and, where lines
 * matter, runs an image through the stage. The stage remembers the flags of its last pass, so
 * several tests run two passes on one Fixture and expect the second to depend on the first.
 * Recorded calls, samples and puts pile up over passes, so such tests clear or slice them in
 * between.
 */
#include "core/base/ImageLevels.h"
#include "pipeline/frame/ChainPurpose.h"
#include "stages/colour/photo/PhotoTestSupport.h"
#include "stages/colour/photo/createPhotoTransform.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>

namespace vortal::test {
namespace {

// Tests that need a different image take 6 or this key plus one, so those values must stay
// distinct from it.
constexpr ImageId kImageId{5};

/// The automatic settings of a pass, given through the one-shot requests.
struct Flags
{
    bool expose = false, colour = false, faded = false;
};

// Writes the three requests together, so a flag left on by an earlier pass is turned off when the
// next pass does not ask for it.
void setFlags(TestHub& hub, Flags f)
{
    hub.set(kIMdoAutoExpose, f.expose);
    hub.set(kIMdoAutoColor, f.colour);
    hub.set(kIMfadedColor, f.faded);
}

// Member order matters: the hub is built first, then the ids are published, then the stage is
// built on that hub. Destruction runs the other way, so the stage is gone before the hub it points
// to.
struct Fixture
{
    explicit Fixture(int32_t kind) : stage(hub.hub(), kImageId, photoPolicy(kind)) {}
    Fixture() : Fixture(1) {}

    // Runs one whole job with the given requests. Calling it again on the same Fixture gives the
    // stage a previous pass, which the restore and repeat rules depend on.
    ChainRun pass(int32_t purpose, Flags f, const TestImage& image, int32_t strip = 7)
    {
        // The requests have to be on the hub before configure, which is where the stage reads
        // them.
        setFlags(hub, f);
        // EXPECT is used because ASSERT returns without a value and would not compile in a
        // function that returns a ChainRun. A failed configure is therefore reported, but the
        // stage still runs.
        EXPECT_EQ(stage.configure(purpose), kErrNone);
        return runStage(stage, image, strip);
    }
    RecordingAnalyser& recorder() { return stage.recorder; }

    TestHub hub;
    // The comma expression lets a function call run as a member initialiser, between the hub and
    // the stage. The bool itself carries no information; moving it below the stage would publish
    // the ids too late for the stage's constructor.
    bool published = (publishPhotoIds(hub), true);
    TestPhoto stage;
};

/// The level a kind analyses at.
uint32_t levelOf(int32_t kind)
{
    // Documents (kind 0) are analysed at screen resolution, the other kinds at full resolution. An
    // image at the wrong level passes through without analysis, so a test that expects analysis
    // must build its image with this level.
    return kind == 0 ? kScreenRes : kFullRes;
}

// Checks how configure turns purpose and hub values into the stage's flags, without running any
// lines.
TEST(TphotoConfigure, TruthTable)
{
    struct Case
    {
        int32_t purpose;
        int32_t doExpose, expose, doColour, colour, faded;
        bool autoExpose, autoColour, fadedColour, skip;
    };
    // A non-zero value in either the request or the setting turns an automatic on, so expose 7 and
    // colour -1 count like a request of 1. Only purpose 1 lets the flags come up: with purposes 0,
    // 2 and 4 the inputs are all 1 and the flags stay false. Skipping needs purpose 1 and no
    // request; purpose 5 with all zeros is not skipped.
    const Case cases[] = {
        {1, 0, 0, 0, 0, 0, false, false, false, true},  {1, 1, 0, 0, 0, 0, true, false, false, false},
        {1, 0, 7, 0, 0, 0, true, false, false, false},  {1, 0, 0, 1, 0, 0, false, true, false, false},
        {1, 0, 0, 0, -1, 0, false, true, false, false}, {1, 0, 0, 0, 0, 2, false, false, true, false},
        {0, 1, 1, 1, 1, 1, false, false, false, false}, {2, 1, 1, 1, 1, 1, false, false, false, false},
        {4, 1, 1, 1, 1, 1, false, false, false, false}, {5, 0, 0, 0, 0, 0, false, false, false, false},
    };
    for (const Case& c : cases) {
        // A new Fixture for each row means there is no previous pass, so the outcome depends on
        // the row alone.
        Fixture f;
        f.hub.set(kIMdoAutoExpose, c.doExpose);
        f.hub.set(kIMautoExpose, c.expose);
        f.hub.set(kIMdoAutoColor, c.doColour);
        f.hub.set(kIMautoColor, c.colour);
        f.hub.set(kIMfadedColor, c.faded);
        // Any non-zero value has to count as inverted, not just 1, which is why 3 is set here.
        f.hub.set(kIMinvertColors, 3);
        ASSERT_EQ(f.stage.configure(c.purpose), kErrNone);
        SCOPED_TRACE(&c - cases);
        EXPECT_EQ(f.stage.purpose(), c.purpose);
        EXPECT_EQ(f.stage.autoExpose(), c.autoExpose);
        EXPECT_EQ(f.stage.autoColor(), c.autoColour);
        EXPECT_EQ(f.stage.fadedColor(), c.fadedColour);
        EXPECT_EQ(f.stage.isSkipped(), c.skip);
        EXPECT_EQ(f.recorder().isLocked(), c.purpose == 1 && c.faded != 0); // prints lock with faded colour
        EXPECT_TRUE(f.stage.inverted());
    }
}

// Shows that a colour correction made in the last pass is made again, without a new request, once
// saturation has moved away from 1.0 or enhanced colour is on.
TEST(TphotoConfigure, ChangedSaturationOrEnhancedColourRepeatsAnAutomaticColour)
{
    const TestImage image = coordinateImage(8, 6);
    struct Case
    {
        bool lastColour;
        double saturation;
        int32_t enhanced;
        bool autoColour;
    };
    // The tolerance around 1.0 lies between 0.005 and 0.006: 1.005 changes nothing, while 1.006
    // and 0.994 bring the colour back. Enhanced colour does so even at saturation 1.0. Without a
    // colour pass before, neither matters, as the row with 1.5 and 1 shows.
    const Case cases[] = {{true, 1.005, 0, false}, {true, 1.006, 0, true}, {true, 0.994, 0, true},
                          {true, 1.0, 1, true},    {false, 1.5, 1, false}, {true, 1.0, 0, false}};
    for (const Case& c : cases) {
        Fixture f;
        // This pass leaves its colour flag behind as the last pass's state. Saturation and
        // enhanced colour are changed only afterwards, so they act on the second configure.
        ASSERT_TRUE(f.pass(kPurposeAnalysis, {true, c.lastColour, false}, image).ok());
        f.hub.set(kIMsaturation, doubleToFixed(c.saturation));
        f.hub.set(kIMenhancedColor, c.enhanced);
        // Colour is not requested here, so an automatic colour seen below can only come from the
        // repeat rule.
        setFlags(f.hub, {true, false, false});
        ASSERT_EQ(f.stage.configure(kPurposeAnalysis), kErrNone);
        EXPECT_EQ(f.stage.autoColor(), c.autoColour) << c.saturation << " " << c.enhanced;
    }
    // Faded colour in the last pass keeps the next pass from being skipped.
    Fixture f;
    ASSERT_TRUE(f.pass(kPurposeAnalysis, {false, false, true}, image).ok());
    // With no request the next pass would count as skipped, as in the truth table's first row; the
    // remembered faded colour is what prevents it.
    setFlags(f.hub, {});
    ASSERT_EQ(f.stage.configure(kPurposeAnalysis), kErrNone);
    EXPECT_FALSE(f.stage.isSkipped());
    EXPECT_TRUE(f.stage.lastFadedColor());
}

TEST(TphotoConfigure, OneShotSettersGiveTheSamePassAsTheHub)
{
    const TestImage image = coordinateImage(16, 12);
    // Two separate hubs and stages, so that nothing from the hub road can leak into the setter
    // road before they are compared.
    Fixture byHub, bySetters;
    const ChainRun a = byHub.pass(kPurposeAnalysis, {true, true, false}, image);
    setFlags(bySetters.hub, {});
    // The setters come after configure: with the hub's requests off, the pass starts as skipped,
    // and the first thing to show is that the setters lift that.
    ASSERT_EQ(bySetters.stage.configure(kPurposeAnalysis), kErrNone);
    EXPECT_TRUE(bySetters.stage.isSkipped());
    bySetters.stage.setDoAutoExpose(true);
    bySetters.stage.setDoAutoColor(true);
    EXPECT_FALSE(bySetters.stage.isSkipped());
    const ChainRun b = runStage(bySetters.stage, image, 7);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(byHub.recorder().calls, bySetters.recorder().calls);
    EXPECT_EQ(byHub.recorder().samples, bySetters.recorder().samples);
    EXPECT_EQ(byHub.hub.value(kIMautoShadow, kImageId), bySetters.hub.value(kIMautoShadow, kImageId));
    EXPECT_TRUE(bySetters.stage.lastAutoExpose() && bySetters.stage.lastAutoColor());

    // The setter road can also turn a request off again after the hub's value was read.
    Fixture f;
    ASSERT_TRUE(f.pass(kPurposeAnalysis, {true, false, false}, image).ok());
    // A non-zero kIMautoExpose is enough for configure to turn the exposure on even though the
    // request is cleared in the next line, so the setter's false below has something to withdraw.
    f.hub.set(kIMautoExpose, 1);
    setFlags(f.hub, {});
    ASSERT_EQ(f.stage.configure(kPurposeAnalysis), kErrNone);
    f.stage.setDoAutoExpose(false);
    f.stage.setDoAutoColor(true);
    // Drops the first pass's calls, so the restores compared below belong to the second pass
    // alone.
    f.recorder().calls.clear();
    ASSERT_TRUE(runStage(f.stage, image, 5).ok());
    EXPECT_EQ(f.recorder().restores(),
              (std::vector<std::string>{"restoreAdjustments(1)", "restoreColorVectors(1)"}));
}

// Checks which stored results the analyser is told to bring back before a pass, and with which
// argument. The outcome depends on the kind, the last pass's flags and the current ones.
TEST(TphotoAnalysisPass, RestoreRulesByKind)
{
    using Calls = std::vector<std::string>;
    struct Case
    {
        int32_t kind;
        // Separates a stage that has never run from one that has. When false, the prior flags are
        // ignored and the stage has no last pass.
        bool hasPrior;
        Flags prior, now;
        Calls restores;
    };
    // Adjustments are restored before colour vectors, and the argument is part of the compared
    // text. For kind 1, exposure followed by colour gives restoreAdjustments(0) and
    // restoreColorVectors(1), while colour followed by exposure gives restoreColorVectors(0)
    // alone. An empty list means that no restore may happen, as for a first exposure pass of kind
    // 1.
    const Case cases[] = {
        // prints (transparencies share the rule)
        {1,
         true,
         {true, false, false},
         {false, true, false},
         {"restoreAdjustments(0)", "restoreColorVectors(1)"}},
        {1,
         true,
         {false, false, true},
         {true, false, false},
         {"restoreAdjustments(0)", "restoreColorVectors(0)"}},
        {1, false, {}, {false, false, true}, {"restoreAdjustments(0)", "restoreColorVectors(1)"}},
        {1, false, {}, {true, false, true}, {"restoreAdjustments(1)", "restoreColorVectors(1)"}},
        {1, false, {}, {true, false, false}, {}},
        {1, true, {false, true, false}, {true, false, false}, {"restoreColorVectors(0)"}},
        {2,
         true,
         {true, false, false},
         {false, true, false},
         {"restoreAdjustments(0)", "restoreColorVectors(1)"}},
        // negatives
        {3, false, {}, {}, {}},
        {3, false, {}, {true, true, false}, {"restoreAdjustments(1)", "restoreColorVectors(1)"}},
        {3, true, {true, true, false}, {}, {"restoreAdjustments(0)", "restoreColorVectors(0)"}},
        {4, true, {false, false, true}, {false, true, false}, {"restoreColorVectors(1)"}},
        // documents
        {0, false, {}, {}, {}},
        {0, false, {}, {true, true, false}, {"restoreAdjustments(1)", "restoreColorVectors(1)"}},
        {0, true, {true, false, false}, {}, {}},
    };
    for (const Case& c : cases) {
        Fixture f(c.kind);
        const TestImage image = coordinateImage(8, 6, levelOf(c.kind));
        if (c.hasPrior) {
            ASSERT_TRUE(f.pass(kPurposeAnalysis, c.prior, image).ok());
        }
        // Clears the recorder only; the stage keeps its memory of the prior pass, which is what
        // the second pass is judged against.
        f.recorder().calls.clear();
        ASSERT_TRUE(f.pass(kPurposeAnalysis, c.now, image).ok());
        EXPECT_EQ(f.recorder().restores(), c.restores) << "case " << (&c - cases);
    }
}

// Checks for each row which analysis runs, whether the three levels are put, and under which id
// the cast appears.
TEST(TphotoAnalysisPass, AnalysisModesAndPublicationsByKind)
{
    struct Case
    {
        int32_t kind;
        bool hasPrior;
        Flags prior, now;
        int32_t mode; // -1: no analysis
        // Modes 0 and 1 put the levels. Mode 2 puts them in the kind 0 rows, and for kind 1 only
        // in the row where an exposure pass came before.
        bool levelsPut;
        int32_t castId; // 0: no cast put
        size_t castIndex;
    };
    // Mode 0 is exposure with colour, 1 exposure alone and 2 colour alone. Faded colour counts as
    // colour for kind 1, so exposure with faded gives mode 0, but kind 0 stays at mode 1 and kind
    // 3 with faded alone does not analyse. Kind 0 analyses in mode 2 even when nothing is
    // requested. Kind 2 puts its cast under the highlight id, from vector 0; the other kinds that
    // put one use the midtone id and vector 1.
    const Case cases[] = {
        {1, false, {}, {}, -1, false, 0, 0},
        {1, false, {}, {true, false, false}, 1, true, kIMautoHueMidtoneXY, 1},
        {1, false, {}, {false, true, false}, 2, false, kIMautoHueMidtoneXY, 1},
        {1, false, {}, {false, false, true}, 2, false, kIMautoHueMidtoneXY, 1},
        {1, false, {}, {true, false, true}, 0, true, kIMautoHueMidtoneXY, 1},
        {1, true, {true, false, false}, {false, true, false}, 2, true, kIMautoHueMidtoneXY, 1},
        {2, false, {}, {true, true, false}, 0, true, kIMautoHueHighlightXY, 0},
        {2, false, {}, {false, true, false}, 2, false, kIMautoHueHighlightXY, 0},
        {3, false, {}, {}, -1, false, 0, 0},
        {3, false, {}, {true, false, false}, 1, true, 0, 0},
        {3, false, {}, {false, true, false}, 2, false, kIMautoHueMidtoneXY, 1},
        {3, false, {}, {false, false, true}, -1, false, 0, 0},
        {4, false, {}, {true, true, false}, 0, true, kIMautoHueMidtoneXY, 1},
        {0, false, {}, {}, 2, true, 0, 0},
        {0, false, {}, {true, false, false}, 1, true, 0, 0},
        {0, false, {}, {false, true, false}, 2, true, kIMautoHueMidtoneXY, 1},
        {0, false, {}, {true, false, true}, 1, true, 0, 0}, // documents have no faded colour
    };
    for (const Case& c : cases) {
        Fixture f(c.kind);
        const TestImage image = coordinateImage(8, 6, levelOf(c.kind));
        if (c.hasPrior) {
            ASSERT_TRUE(f.pass(kPurposeAnalysis, c.prior, image).ok());
        }
        f.recorder().calls.clear();
        // The hub's list still holds the prior pass's puts, so the count taken here marks where
        // the tested pass begins.
        const size_t putsBefore = f.hub.puts().size();
        // Both cast pointers are set to null so that a cast published by the prior pass cannot
        // pass for one from the tested pass.
        f.hub.publishPointer(kIMautoHueMidtoneXY, kImageId, nullptr);
        f.hub.publishPointer(kIMautoHueHighlightXY, kImageId, nullptr);
        ASSERT_TRUE(f.pass(kPurposeAnalysis, c.now, image).ok());
        SCOPED_TRACE(&c - cases);
        const auto& calls = f.recorder().calls;
        const bool analysed =
            std::find(calls.begin(), calls.end(), "analyse(" + std::to_string(c.mode) + ")") != calls.end();
        // For mode -1 no call may begin with "analyse", whatever its argument; otherwise the call
        // with exactly this mode must be present.
        EXPECT_TRUE(c.mode < 0 ? std::none_of(calls.begin(), calls.end(),
                                              [](const std::string& s) { return s.rfind("analyse", 0) == 0; })
                               : analysed);
        const std::vector<TestHub::Put> puts(f.hub.puts().begin() + static_cast<std::ptrdiff_t>(putsBefore),
                                             f.hub.puts().end());
        if (c.levelsPut) {
            // Casts do not count here: the list holds just the three levels even in rows that also
            // publish a cast. The size is asserted first because the elements are then read by
            // index.
            ASSERT_EQ(puts.size(), 3u);
            for (const TestHub::Put& put : puts)
                EXPECT_EQ(put.key, kImageId.key()); // for the stage's image
            EXPECT_EQ(puts[0].id, kIMautoHighlight);
            EXPECT_EQ(puts[0].value, c.mode == 2 ? 0 : 20); // colour only keeps the levels it had
            EXPECT_EQ(puts[1].id, kIMautoMidtoneGamma);
            EXPECT_EQ(puts[2].id, kIMautoShadow);
            EXPECT_EQ(puts[2].value, c.mode == 2 ? 0 : -30);
        } else {
            EXPECT_TRUE(puts.empty());
        }
        // Both ids are looked at in each row, so a cast that lands under the wrong one fails as
        // well as a missing one.
        for (int32_t id : {kIMautoHueMidtoneXY, kIMautoHueHighlightXY}) {
            auto* cast = static_cast<DoublePair*>(f.hub.pointer(id, kImageId));
            if (id != c.castId) {
                EXPECT_EQ(cast, nullptr) << id;
                continue;
            }
            ASSERT_NE(cast, nullptr);
            // Exposure alone computes no cast, yet kind 1 still publishes one; it must then be the
            // zero pair and not the vector the recorder holds ready.
            const DoublePair want = c.mode == 1 ? DoublePair{} : f.recorder().nextVectors[c.castIndex];
            EXPECT_EQ(cast->x, want.x);
            EXPECT_EQ(cast->y, want.y);
        }
    }
}

// The recorder's levels are highlight 20, gamma 7 and shadow -30. Inversion swaps the two ends and
// changes the signs, so the highlight becomes -(-30) = 30, the shadow -20 and the gamma -7.
TEST(TphotoAnalysisPass, InvertedImagesPublishNegatedExchangedLevels)
{
    Fixture f;
    f.hub.set(kIMinvertColors, 1);
    ASSERT_TRUE(f.pass(kPurposeAnalysis, {true, false, false}, coordinateImage(8, 6)).ok());
    EXPECT_EQ(f.hub.value(kIMautoHighlight, kImageId), 30);
    EXPECT_EQ(f.hub.value(kIMautoMidtoneGamma, kImageId), -7);
    EXPECT_EQ(f.hub.value(kIMautoShadow, kImageId), -20);
}

// Checks that configure alone, without any lines being run, hands the user's levels and cast to
// the analyser for a render pass.
TEST(TphotoUserSettings, LevelsAndCastReachTheAnalyserOutsideTheAnalysisChain)
{
    struct Case
    {
        int32_t kind;
        int32_t invert;
        int32_t highlight, midtone, shadow;
        int16_t wantHighlight, wantMidtone, wantShadow;
        size_t castIndex;
    };
    // Levels are limited to -100..100, so 150 becomes 100, and the extreme 32-bit values end at
    // 100 and -100. With inversion the ends are also exchanged and negated: highlight 150 and
    // shadow 10 give highlight -10 and shadow -100, the latter limited from -150.
    const Case cases[] = {
        {1, 0, 150, -20, 10, 100, -20, 10, 1},
        {1, 1, 150, -20, 10, -10, 20, -100, 1},
        {2, 0, -5, 0, 5, -5, 0, 5, 0},
        {3, 1, 20, 1, -30, 30, -1, -20, 1},
        {0, 0, 2147483647, 0, -2147483647 - 1, 100, 0, -100, 1},
    };
    for (const Case& c : cases) {
        Fixture f(c.kind);
        f.hub.set(kIMinvertColors, c.invert);
        f.hub.set(kIMhighlight, c.highlight);
        f.hub.set(kIMmidtoneGamma, c.midtone);
        f.hub.set(kIMshadow, c.shadow);
        const bool highlightCast = c.castIndex == 0;
        // The pair (3, 4) has length 5, so scaling it to length 1 gives (0.6, 0.8). Only the
        // position that the kind uses is set, and the other must stay zero.
        f.hub.set(highlightCast ? kIMhueHighlightX : kIMhueMidtoneX, doubleToFixed(3.0));
        f.hub.set(highlightCast ? kIMhueHighlightY : kIMhueMidtoneY, doubleToFixed(4.0));
        // The lock is set beforehand so that an unlock by configure can be seen; without it the
        // last check would hold for kind 3 even if nothing had happened.
        f.recorder().setLocked(true);
        ASSERT_EQ(f.stage.configure(kPurposeRender), kErrNone);
        SCOPED_TRACE(&c - cases);
        EXPECT_EQ(f.recorder().getHighlight(), c.wantHighlight);
        EXPECT_EQ(f.recorder().getMidtone(), c.wantMidtone);
        EXPECT_EQ(f.recorder().getShadow(), c.wantShadow);
        const DoublePair cast = f.recorder().getColorVector(static_cast<int32_t>(c.castIndex));
        EXPECT_NEAR(cast.x, 0.6, 1e-12); // shortened to length 1
        EXPECT_NEAR(cast.y, 0.8, 1e-12);
        EXPECT_TRUE(f.recorder().getColorVector(highlightCast ? 1 : 0).isZero());
        EXPECT_EQ(f.recorder().isLocked(), c.kind != 3); // negatives unlock before the user's settings
    }
}

// A value published for the stage's image beats the one set without an image, even when the latter
// is set later, as with shadow -44 against 12. Where the image has no value of its own, the
// general one counts: highlight 10, and not the 90 of image 6.
TEST(TphotoUserSettings, TheStagesOwnImagesSettingsWin)
{
    Fixture f;
    f.hub.set(kIMhighlight, 10);
    f.hub.publish(kIMhighlight, ImageId(6), 90); // another image's
    f.hub.publish(kIMshadow, kImageId, -44);     // the stage's image's own
    f.hub.set(kIMshadow, 12);
    ASSERT_EQ(f.stage.configure(kPurposeRender), kErrNone);
    EXPECT_EQ(f.recorder().getHighlight(), 10);
    EXPECT_EQ(f.recorder().getShadow(), -44);
}

/// Counts of sampled pixels per image position; each sample must carry its own coordinates.
std::vector<int> sampledCounts(const RecordingAnalyser& recorder, int32_t w, int32_t h)
{
    // One counter per pixel, row after row. Counting instead of marking makes a pixel that was
    // sampled twice show up.
    std::vector<int> counts(static_cast<size_t>(w * h));
    for (const auto& s : recorder.samples) {
        EXPECT_LT(s[0], w);
        EXPECT_LT(s[1], h);
        EXPECT_EQ(s[2], static_cast<uint16_t>(s[0] + s[1]));
        // EXPECT only reports a coordinate outside the image and carries on, so this test is what
        // keeps the increment inside the vector.
        if (s[0] < w && s[1] < h)
            ++counts[static_cast<size_t>(s[1] * w + s[0])];
    }
    return counts;
}

/// Checks that exactly the pixels in rows top..bottom and columns left..right were sampled, once each.
void expectSampledRect(const RecordingAnalyser& recorder, int32_t w, int32_t h, int32_t top, int32_t left,
                       int32_t bottom, int32_t right)
{
    const std::vector<int> counts = sampledCounts(recorder, w, h);
    // Deviations are summed and reported once; a check per pixel could print over a million
    // failures for a 1200 x 900 image.
    int64_t wrong = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            wrong += counts[static_cast<size_t>(y * w + x)] !=
                     ((y >= top && y <= bottom && x >= left && x <= right) ? 1 : 0);
    EXPECT_EQ(wrong, 0) << w << " x " << h;
}

// Covers the rectangle for both film settings, first on a large image with known numbers, then on
// tiny ones where rounding and clipping decide the result.
TEST(TphotoSampling, TheAnalysisRectangleClippedToTheImage)
{
    {
        Fixture f;
        ASSERT_TRUE(f.pass(kPurposeAnalysis, {true, false, false}, coordinateImage(1200, 900), 64).ok());
        // The order is top, left, bottom, right, with the last row and column included. The margin
        // is an eighth, rounded: 1200 / 8 = 150 columns and 900 / 8 = 112.5, which becomes 113
        // rows. The far edges are then 900 - 113 = 787 and 1200 - 150 = 1050.
        EXPECT_EQ(f.stage.analysisRect(), TpixelRect(113, 150, 787, 1050));
        expectSampledRect(f.recorder(), 1200, 900, 113, 150, 787, 1050);
    }
    {
        Fixture f;
        f.hub.set(kIMphotNeg, 1);
        ASSERT_TRUE(f.pass(kPurposeAnalysis, {true, false, false}, coordinateImage(1200, 900), 64).ok());
        // For film the rectangle starts at a sixth, 900 / 6 = 150 and 1200 / 6 = 200, and extends
        // by 0.667 of the size: 600.3 gives 600 rows and 800.4 gives 800 columns, hence 750 and
        // 1000.
        EXPECT_EQ(f.stage.analysisRect(), TpixelRect(150, 200, 750, 1000));
        expectSampledRect(f.recorder(), 1200, 900, 150, 200, 750, 1000);
    }
    for (int32_t film = 0; film < 2; ++film) {
        for (int32_t w = 1; w <= 4; ++w) {
            for (int32_t h = 1; h <= 4; ++h) {
                Fixture f;
                f.hub.set(kIMphotNeg, film);
                ASSERT_TRUE(f.pass(kPurposeAnalysis, {true, false, false}, coordinateImage(w, h), 1).ok());
                // The rectangle as the formulas give it, inclusive, then clipped to the image.
                int32_t top, left, bottom, right;
                if (film) {
                    // Integer division, so for the sizes 1 to 4 tried here the film rectangle
                    // starts at 0.
                    left = w / 6;
                    top = h / 6;
                    // The factor is a float widened to double, which differs slightly from the
                    // double 0.667. For width 4 this gives 2.668 + 0.5, cut to 3.
                    right = left + static_cast<int32_t>(w * static_cast<double>(0.667f) + 0.5);
                    bottom = top + static_cast<int32_t>(h * static_cast<double>(0.667f) + 0.5);
                } else {
                    // Adding 0.5 and cutting rounds to the nearest whole number. Width 3 gives
                    // 0.875 and so no margin, width 4 gives exactly 1.
                    const int32_t dx = static_cast<int32_t>(w * 0.125 + 0.5);
                    const int32_t dy = static_cast<int32_t>(h * 0.125 + 0.5);
                    left = dx;
                    right = std::max(w - dx, left);
                    top = dy;
                    bottom = std::max(h - dy, top);
                }
                // The far edges are inclusive and can equal the size itself: width 1 has margin 0
                // and right edge 1, one past its only column. Hence the limit of size minus one.
                expectSampledRect(f.recorder(), w, h, top, left, std::min(bottom, h - 1),
                                  std::min(right, w - 1));
            }
        }
    }
}

TEST(TphotoSampling, OnlySixteenBitDataIsSampled)
{
    {
        Fixture f; // one channel: (v, v, v)
        // The margin of an 8 x 8 image is 1, so the first sample comes from pixel (1, 1). Its
        // single value is the sum of the coordinates, 2, and is expected in all three channels.
        ASSERT_TRUE(f.pass(kPurposeAnalysis, {true, false, false}, coordinateImage(8, 8, kFullRes, 1)).ok());
        ASSERT_FALSE(f.recorder().samples.empty());
        EXPECT_EQ(f.recorder().samples[0], (RecordingAnalyser::Triple{1 + 1, 2, 2}));
    }
    {
        Fixture f; // 8-bit data passes untouched and unsampled
        TestImage image = TestImage::pattern(kFmtRgb24, 9, 7);
        const ChainRun run = f.pass(kPurposeAnalysis, {true, true, false}, image);
        ASSERT_TRUE(run.ok());
        EXPECT_TRUE(f.recorder().samples.empty());
        EXPECT_TRUE(run.bytes == image.bytes);
    }
    {
        Fixture f; // an empty image samples nothing
        ASSERT_TRUE(f.pass(kPurposeAnalysis, {true, true, false}, coordinateImage(0, 0)).ok());
        EXPECT_TRUE(f.recorder().samples.empty());
    }
}

// Prints, transparencies and negatives are analysed at full resolution only, documents at screen
// resolution. At another level the job must still succeed, with the bytes unchanged and nothing
// sampled or put.
TEST(TphotoAnalysisPass, WrongResolutionPassesThroughAndPublishesNothing)
{
    struct Case
    {
        int32_t kind;
        uint32_t level;
        bool analysed;
    };
    const Case cases[] = {{1, kScreenRes, false}, {2, kScreenRes, false}, {3, kThumbRes, false},
                          {0, kFullRes, false},   {1, kFullRes, true},    {0, kScreenRes, true}};
    for (const Case& c : cases) {
        Fixture f(c.kind);
        const TestImage image = coordinateImage(10, 8, c.level);
        const ChainRun run = f.pass(kPurposeAnalysis, {true, true, false}, image);
        ASSERT_TRUE(run.ok());
        SCOPED_TRACE(&c - cases);
        EXPECT_EQ(f.recorder().samples.empty(), !c.analysed);
        EXPECT_EQ(f.hub.puts().empty(), !c.analysed);
        if (!c.analysed) {
            EXPECT_TRUE(run.bytes == image.bytes);
        }
    }
}

/// The image through the recorder's maps, by a plain loop.
std::vector<uint8_t> mappedByHand(const TestImage& image, const RecordingAnalyser& recorder)
{
    std::vector<uint8_t> out = image.bytes;
    auto* s = reinterpret_cast<uint16_t*>(out.data());
    // The map is picked by the index modulo 3 over the whole buffer, so this holds only for
    // three-channel 16-bit images whose rows follow each other without padding.
    for (size_t i = 0; i < out.size() / 2; ++i)
        s[i] = recorder.maps[i % 3].get(s[i]);
    return out;
}

// A render pass must change the bytes exactly as the three maps say, for each of the five kinds,
// and must neither sample nor put anything.
TEST(TphotoRender, LinesAreTheAnalysersMapsAppliedToEveryPixel)
{
    const TestImage image = coordinateImage(123, 45);
    for (int32_t kind : {0, 1, 2, 3, 4}) {
        Fixture f(kind);
        const ChainRun run = f.pass(kPurposeRender, {}, image);
        ASSERT_TRUE(run.ok());
        EXPECT_TRUE(run.bytes == mappedByHand(image, f.recorder())) << kind;
        EXPECT_TRUE(f.recorder().samples.empty());
        EXPECT_TRUE(f.hub.puts().empty());
        ExpectStripHeightChangesNothing(f.stage, image);
        ExpectSecondJobChangesNothing(f.stage, image);
    }
    // A map rebuilt in place between jobs is what the next job applies.
    Fixture f;
    ASSERT_TRUE(f.pass(kPurposeRender, {}, image).ok());
    // The map object stays the same and only its contents change, so a stage that kept a copy from
    // the earlier job would fail here. The expected bytes are computed from the changed maps too.
    f.recorder().maps[1].setIdentity();
    const ChainRun again = f.pass(kPurposeRender, {}, image);
    EXPECT_TRUE(again.bytes == mappedByHand(image, f.recorder()));
}

TEST(TphotoRender, AnalysisPassesMapOnlyWhereTheKindSaysAndRestDuringProgressiveScans)
{
    const TestImage image = coordinateImage(31, 9);
    for (int32_t kind : {1, 3}) { // prints leave the analysis pass's lines alone, negatives map them
        Fixture f(kind);
        const ChainRun run = f.pass(kPurposeAnalysis, {true, false, false}, image);
        ASSERT_TRUE(run.ok());
        // The expected bytes are computed after the pass, from the maps as the analysis left them.
        EXPECT_TRUE(run.bytes == (kind == 1 ? image.bytes : mappedByHand(image, f.recorder()))) << kind;
    }
    for (int32_t kind : {1, 2}) { // transparencies rest while a progressive scan runs; prints do not look
        Fixture f(kind);
        f.hub.set(kIMactivity, 2);
        const ChainRun run = f.pass(kPurposeRender, {}, image);
        EXPECT_TRUE(run.bytes == (kind == 2 ? image.bytes : mappedByHand(image, f.recorder()))) << kind;
    }
}

// Cutting the image into strips of another height must not change which pixels are sampled, their
// order, the values put or the output. Kind 3 is used because its analysis pass also maps the
// lines, which gives the byte comparison something to check.
TEST(TphotoAnalysisPass, StripHeightAndASecondJobChangeNoSampleNorPut)
{
    const TestImage image = coordinateImage(61, 47);
    Fixture f(3);
    std::vector<RecordingAnalyser::Triple> firstSamples;
    std::vector<std::pair<int32_t, int32_t>> firstPuts;
    ChainRun first;
    // The first 47 is the full height and serves as the reference. 64 is more than the image has,
    // and the closing 47 repeats the first job after the others to show that they left nothing
    // behind.
    for (int32_t strip : {47, 1, 2, 3, 7, 64, 47}) {
        f.recorder().samples.clear();
        const size_t before = f.hub.puts().size();
        const ChainRun run = f.pass(kPurposeAnalysis, {true, true, false}, image, strip);
        ASSERT_TRUE(run.ok());
        std::vector<std::pair<int32_t, int32_t>> puts;
        for (size_t i = before; i < f.hub.puts().size(); ++i)
            puts.emplace_back(f.hub.puts()[i].id, f.hub.puts()[i].value);
        if (firstSamples.empty()) {
            firstSamples = f.recorder().samples;
            firstPuts = puts;
            first = run;
            // An empty list is what marks the first round, so without this stop each later round
            // would become the reference again and nothing would be compared.
            ASSERT_FALSE(firstSamples.empty());
            continue;
        }
        EXPECT_EQ(f.recorder().samples, firstSamples) << strip;
        EXPECT_EQ(puts, firstPuts) << strip;
        EXPECT_TRUE(run.bytes == first.bytes) << strip;
        // The line counter must be back at 0 once a job has ended, ready for the next one to start
        // at the top.
        EXPECT_EQ(f.stage.linesDone(), 0);
    }
}

// A missing map shows up when the run is initialised, not earlier: pass expects configure to
// succeed, and the error arrives in the run's init status.
TEST(TphotoInit, MissingToneMapsFailThePass)
{
    Fixture f;
    f.recorder().missingMap = true;
    const ChainRun run = f.pass(kPurposeRender, {}, coordinateImage(4, 4));
    EXPECT_EQ(run.init, kErrNoMemory);
}

TEST(TphotoMessages, RestoreAndResetByKind)
{
    using Calls = std::vector<std::string>;
    // The three level ids are expected twice over, in this order, since the whole list is
    // compared. A colour message leads to just one round of its two ids.
    const std::vector<int32_t> levelPosts = {kIMhighlight, kIMmidtoneGamma, kIMshadow,
                                             kIMhighlight, kIMmidtoneGamma, kIMshadow};
    const std::vector<int32_t> colourPosts = {kIMhueMidtoneX, kIMhueMidtoneY};
    struct Case
    {
        int32_t kind;
        bool faded;
        int32_t message;
        Calls calls;
        std::vector<int32_t> posts;
    };
    // Kinds 2, 3 and 4 answer the messages; the rows for kinds 0 and 1 expect no call and no post.
    // For kind 2, faded colour changes the answer to restoring levels: restoreAdjustments gets 1,
    // and the adjustments are not cleared afterwards.
    const Case cases[] = {
        {3, false, kIMrestoreAutoLevels, {"restoreAdjustments(0)", "clearAdjustments"}, levelPosts},
        {3, false, kIMresetLevels, {"clearAdjustments"}, levelPosts},
        {3, false, kIMrestoreAutoColor, {"restoreColorVectors(0)", "clearColorVectors"}, colourPosts},
        {4, false, kIMresetColor, {"clearColorVectors"}, colourPosts},
        {2, false, kIMrestoreAutoLevels, {"restoreAdjustments(0)", "clearAdjustments"}, levelPosts},
        {2, true, kIMrestoreAutoLevels, {"restoreAdjustments(1)"}, levelPosts},
        {2, false, kIMresetLevels, {"clearAdjustments"}, levelPosts},
        {2, false, kIMrestoreAutoColor, {"clearColorVectors"}, colourPosts},
        {2, false, kIMresetColor, {"clearColorVectors"}, colourPosts},
        {1, false, kIMresetLevels, {}, {}},
        {0, false, kIMresetColor, {}, {}},
        {3, false, kIMcancelLevel, {}, {}},
    };
    for (const Case& c : cases) {
        Fixture f(c.kind);
        setFlags(f.hub, {false, false, c.faded});
        ASSERT_EQ(f.stage.configure(kPurposeAnalysis), kErrNone);
        // Removes whatever configure itself caused, so the list holds only reactions to messages.
        f.recorder().calls.clear();
        cCollaborator sender(f.hub.hub());
        // The stage must react only to its own image's key, so the message is first sent in two
        // forms that have to be ignored.
        sender.CoPostMessageKeyed(c.message, kImageId.key() + 1); // another image's message
        sender.CoPostMessage(c.message);                          // and an unkeyed one
        EXPECT_TRUE(f.recorder().calls.empty());
        sender.CoPostMessageKeyed(c.message, kImageId.key());
        SCOPED_TRACE(&c - cases);
        EXPECT_EQ(f.recorder().calls, c.calls);
        // The messages sent by this test are not among the expected posts; only what the stage
        // posts in reply is.
        EXPECT_EQ(f.hub.posts(), c.posts);
    }
}

std::unique_ptr<Tphoto> makeTestPrint(CollaboratorHub* hub, ImageId image)
{
    return std::make_unique<TestPhoto>(hub, image, photoPolicy(1));
}

// Stands for a maker that runs out of memory. The factory has to catch the exception and answer
// with kErrNoMemory and no stage.
std::unique_ptr<Tphoto> makeNothing(CollaboratorHub*, ImageId)
{
    throw std::bad_alloc();
}

// Checks the real table first, then small tables made here that reach the failure paths.
TEST(TphotoFactory, KindsByTheTable)
{
    CollaboratorHub hub;
    // Documents get their own stage; prints and every kind without a row the print stage.
    for (const auto& [kind, made, name] : {std::tuple{0, 0, "TautoDocPrint"}, std::tuple{1, 1, "TphotPrt"},
                                           std::tuple{2, 2, "TphotTransparency"}, std::tuple{7, 1, "TphotPrt"}, std::tuple{-1, 1, "TphotPrt"}}) {
        const PhotoStageMade stage = createPhotoTransform(kind, &hub, kImageId);
        ASSERT_NE(stage.stage, nullptr) << kind;
        EXPECT_EQ(stage.status, kErrNone);
        EXPECT_EQ(stage.stage->photoKind(), made);
        EXPECT_EQ(stage.stage->getName(), std::string(name));
        EXPECT_EQ(stage.stage->stageImage(), kImageId);
    }
    const PhotoStageMade negative = createPhotoTransform(3, &hub, kImageId);
    ASSERT_NE(negative.stage, nullptr);
    EXPECT_EQ(negative.status, kErrNone);
    EXPECT_EQ(negative.stage->photoKind(), 3);
    EXPECT_EQ(negative.stage->getName(), "TphotNeg");
    // The stage of density-calibrated negatives keeps the frame's name.
    const PhotoStageMade calibrated = createPhotoTransform(4, &hub, kImageId);
    ASSERT_NE(calibrated.stage, nullptr);
    EXPECT_EQ(calibrated.status, kErrNone);
    EXPECT_EQ(calibrated.stage->photoKind(), 4);
    EXPECT_EQ(calibrated.stage->getName(), "Tphoto");
    // Asserted before the rows are indexed, as a shorter table would make the next two reads run
    // past its end.
    ASSERT_EQ(photoStageRows().size(), 5u);
    EXPECT_STREQ(photoStageRows()[1].className, "TphotPrt");
    EXPECT_STREQ(photoStageRows()[2].className, "TphotTransparency");

    const PhotoStageRow rows[] = {
        {1, "TestPrint", makeTestPrint}, {2, "Failing", makeNothing}, {3, "None", nullptr}};
    // Kind 7 has no row, so the row of kind 1 is used and the stage reports kind 1.
    const PhotoStageMade print = createPhotoTransformFrom(rows, 7, &hub, kImageId);
    ASSERT_NE(print.stage, nullptr);
    EXPECT_EQ(print.status, kErrNone);
    EXPECT_EQ(print.stage->photoKind(), 1);
    EXPECT_EQ(print.stage->stageImage(), kImageId);
    // The fallback is for kinds without a row only. Kind 2 has one, so its failed maker is
    // reported instead of being replaced by a print stage; likewise kind 3, whose maker is null,
    // gives kErrNotSupported.
    const PhotoStageMade failed = createPhotoTransformFrom(rows, 2, &hub, kImageId);
    EXPECT_EQ(failed.stage, nullptr);
    EXPECT_EQ(failed.status, kErrNoMemory);
    EXPECT_EQ(createPhotoTransformFrom(rows, 3, &hub, kImageId).status, kErrNotSupported);
    // Without a row for kind 1 there is nothing to fall back on, so an unknown kind is not
    // supported.
    const PhotoStageRow noPrint[] = {{3, "None", nullptr}};
    EXPECT_EQ(createPhotoTransformFrom(noPrint, 9, &hub, kImageId).status, kErrNotSupported);

    // The policy lookup follows the same fallback: kinds outside 0 to 4, here 7 and -3, get the
    // print policy.
    EXPECT_EQ(photoPolicy(7).kind, 1);
    EXPECT_EQ(photoPolicy(-3).kind, 1);
    for (int32_t kind = 0; kind < 5; ++kind)
        EXPECT_EQ(photoPolicy(kind).kind, kind);
}

} // namespace
} // namespace vortal::test
