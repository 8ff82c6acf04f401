/*
 * Checks the exposure analyser's bookkeeping through a subclass whose decision is scripted, so
 * that the results fed in are known. The tests cover how setters limit values and mark the state
 * dirty, what analyse keeps and saves for each mode and lock state, and how saved results are
 * restored. They also cover how samples reach the histograms and chroma map, and the interpolation
 * and density helpers. Expected values are literals or simple arithmetic on the inputs.
 */
#include "analysis/exposure/TautoAnalysis.h"

#include "stages/colour/tables/Ttonemap.h"

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>

namespace vortal {
namespace {

/// An analyser whose decision writes a scripted result and whose map building is counted.
class ScriptedAnalyser : public TautoAnalysis
{
public:
    ScriptedAnalyser() : TautoAnalysis(nullptr) {}

    Status reset() override { return resetStatistics(); }
    void buildToneMaps(int32_t) override
    {
        // builds counts every call, rebuilds just those that found the state dirty. Clearing the
        // flag lets a test call this to get a known starting point.
        ++builds;
        if (m_dirty)
            ++rebuilds;
        m_dirty = false;
    }
    Ttonemap* toneMap(size_t) override { return nullptr; }

    int16_t nextHighlight = 0, nextMidtone = 0, nextShadow = 0;
    DoublePair nextVectors[3];
    int builds = 0, rebuilds = 0, decisions = 0;

protected:
    // Writes the members directly instead of using the setters, so neither limiting nor the
    // setters' dirty marking takes part in a scripted decision.
    void decide() override
    {
        ++decisions;
        m_highlight = nextHighlight;
        m_midtone = nextMidtone;
        m_shadow = nextShadow;
        for (size_t i = 0; i < 3; ++i)
            m_colorVector[i] = nextVectors[i];
    }
};

TEST(TautoAnalysis, SettersClampAndMarkDirtyOnChangeOnly)
{
    enum Op
    {
        kHighlight,
        kMidtone,
        kShadow,
        kVector
    };
    struct Case
    {
        Op op;
        int32_t value;     // adjustments
        DoublePair vector; // vectors (index 1)
        int16_t stored;    // adjustment held after
        DoublePair held;   // vector held after
        bool dirty;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The rows run in order on one analyser, so each dirty value depends on what the row before
    // left behind. 70000 is limited to 100, already held, and so changes nothing. -2147483647 must
    // be limited before it is narrowed, since its low 16 bits alone would read as 1. The vector
    // {3, 4} has length 5 and is scaled to length 1, {0.6, 0.8}. One NaN or infinite component
    // zeroes the whole pair, which is no change when the pair was zero already.
    const Case cases[] = {
        {kHighlight, 150, {}, 100, {}, true},
        {kHighlight, 100, {}, 100, {}, false}, // the value already held
        {kHighlight, 70000, {}, 100, {}, false},
        {kShadow, -101, {}, -100, {}, true},
        {kShadow, -2147483647, {}, -100, {}, false},
        {kMidtone, 5, {}, 5, {}, true},
        {kMidtone, 5, {}, 5, {}, false},
        {kVector, 0, {0.3, 0.4}, 0, {0.3, 0.4}, true},
        {kVector, 0, {0.3005, 0.4005}, 0, {0.3005, 0.4005}, false}, // 0.0005: no
        {kVector, 0, {0.3015, 0.4005}, 0, {0.3015, 0.4005}, true},  // 0.001: yes
        {kVector, 0, {3, 4}, 0, {0.6, 0.8}, true},
        {kVector, 0, {nan, 0.5}, 0, {0, 0}, true},
        {kVector, 0, {0, inf}, 0, {0, 0}, false},
    };
    ScriptedAnalyser a;
    for (const Case& c : cases) {
        a.buildToneMaps(0); // clears dirty
        // The setter rewrites the pair it is given, so it gets a copy and the table row stays
        // constant.
        DoublePair v = c.vector;
        switch (c.op) {
        case kHighlight:
            a.setHighlight(c.value);
            EXPECT_EQ(a.getHighlight(), c.stored);
            break;
        case kMidtone:
            a.setMidtone(c.value);
            EXPECT_EQ(a.getMidtone(), c.stored);
            break;
        case kShadow:
            a.setShadow(c.value);
            EXPECT_EQ(a.getShadow(), c.stored);
            break;
        case kVector:
            a.setColorVector(v, 1);
            // The small tolerance allows for rounding when a long vector is scaled down.
            EXPECT_NEAR(a.getColorVector(1).x, c.held.x, 1e-12);
            EXPECT_NEAR(a.getColorVector(1).y, c.held.y, 1e-12);
            EXPECT_NEAR(v.x, c.held.x, 1e-12); // the caller's pair is changed in place
            EXPECT_NEAR(v.y, c.held.y, 1e-12);
            break;
        }
        EXPECT_EQ(a.isDirty(), c.dirty) << "case value " << c.value << " vector " << c.vector.x;
    }

    // The last table row left vector 1 at zero while 0 and 2 now have nonzero x, so reading index
    // 7 can match vector 1 alone.
    DoublePair h{0.1, 0.2}, s{-0.3, 0.0};
    a.setColorVector(h, 0);
    a.setColorVector(s, 2);
    EXPECT_EQ(a.getColorVector(0).x, 0.1);
    EXPECT_EQ(a.getColorVector(2).x, -0.3);
    EXPECT_EQ(a.getColorVector(7).x, a.getColorVector(1).x);
    DoublePair other{0.5, 0.5};
    a.setColorVector(other, -4); // any other index is the midtone
    EXPECT_EQ(a.getColorVector(1).x, 0.5);

    // Starts from a clean state: changing the lock marks it dirty, setting the same lock again
    // does not.
    a.buildToneMaps(0);
    a.setLocked(true);
    EXPECT_TRUE(a.isDirty());
    a.buildToneMaps(0);
    a.setLocked(true);
    EXPECT_FALSE(a.isDirty());
    a.setModeFlag(true);
    EXPECT_TRUE(a.isDirty() && a.modeFlag());
}

TEST(TautoAnalysis, AnalyseKeepsWhatItsModeKeepsAndSavesByModeAndLock)
{
    struct Case
    {
        int32_t mode;
        bool locked;
        bool toneTaken, colourTaken; // the new result kept after the call
        bool toneSaved, colourSaved;
    };
    // Mode 0 takes tone and colour, mode 1 tone, mode 2 colour. A lock does not alter what is
    // taken, but nothing is saved while it is set.
    const Case cases[] = {
        {0, false, true, true, true, true},   {1, false, true, false, true, false},
        {2, false, false, true, false, true}, {0, true, true, true, false, false},
        {1, true, true, false, false, false}, {2, true, false, true, false, false},
    };
    for (const Case& c : cases) {
        // A fresh analyser for each row keeps its saved values at 0, which is how an unsaved
        // result is recognised below.
        ScriptedAnalyser a;
        a.setHighlight(10);
        a.setMidtone(-10);
        a.setShadow(20);
        DoublePair v{0.1, 0.1};
        a.setColorVector(v, 1);
        a.setLocked(c.locked);
        a.nextHighlight = 40;
        a.nextMidtone = 50;
        a.nextShadow = -60;
        a.nextVectors[1] = {-0.2, 0.3};
        // Clears the dirty state left by the setters, so the one further rebuild counted below has
        // to come from analyse itself.
        a.buildToneMaps(0);
        const int rebuilds = a.rebuilds;
        a.analyse(c.mode);
        // The trace number joins mode and lock: 21 is mode 2 with the lock on.
        SCOPED_TRACE(c.mode * 10 + c.locked);
        EXPECT_EQ(a.decisions, 1);
        EXPECT_EQ(a.analysisMode(), c.mode);
        EXPECT_EQ(a.rebuilds, rebuilds + 1); // always marked dirty and rebuilt
        EXPECT_EQ(a.getHighlight(), c.toneTaken ? 40 : 10);
        EXPECT_EQ(a.getMidtone(), c.toneTaken ? 50 : -10);
        EXPECT_EQ(a.getShadow(), c.toneTaken ? -60 : 20);
        EXPECT_EQ(a.getColorVector(1).x, c.colourTaken ? -0.2 : 0.1);
        EXPECT_EQ(a.savedHighlight(), c.toneSaved ? 40 : 0);
        EXPECT_EQ(a.savedShadow(), c.toneSaved ? -60 : 0);
        EXPECT_EQ(a.savedMidtone(), c.toneSaved ? 50 : 0);
        EXPECT_EQ(a.savedColorVector(1).x, c.colourSaved ? -0.2 : 0.0);
        EXPECT_EQ(a.isLocked(), c.locked);
    }
}

TEST(TautoAnalysis, RestoreAndClear)
{
    ScriptedAnalyser a;
    a.nextHighlight = 30;
    a.nextMidtone = -20;
    a.nextShadow = 10;
    a.nextVectors[0] = {0.4, 0};
    a.nextVectors[1] = {0, 0.5};
    a.nextVectors[2] = {-0.1, -0.1};
    // Mode 0 without a lock saves both the adjustments and the vectors, which the restores below
    // rely on.
    a.analyse(0);
    // Clearing empties the current values and not the saved ones, or the restore with true could
    // not bring 30, -20 and 10 back.
    a.clearAdjustments();
    EXPECT_EQ(a.getHighlight(), 0);
    EXPECT_EQ(a.getMidtone(), 0);
    a.clearColorVectors();
    EXPECT_TRUE(a.getColorVector(2).isZero());
    a.restoreAdjustments(true);
    a.restoreColorVectors(true);
    EXPECT_EQ(a.getHighlight(), 30);
    EXPECT_EQ(a.getMidtone(), -20);
    EXPECT_EQ(a.getShadow(), 10);
    EXPECT_EQ(a.getColorVector(0).x, 0.4);
    EXPECT_EQ(a.getColorVector(1).y, 0.5);
    EXPECT_EQ(a.getColorVector(2).y, -0.1);
    // The restores changed values, yet nothing is left dirty, because a restore has the maps built
    // itself.
    EXPECT_FALSE(a.isDirty());
    const int builds = a.builds;
    // With false the current values go to zero, and each of the two calls builds the maps once,
    // hence two more builds.
    a.restoreAdjustments(false);
    a.restoreColorVectors(false);
    EXPECT_EQ(a.getShadow(), 0);
    EXPECT_TRUE(a.getColorVector(0).isZero());
    EXPECT_EQ(a.builds, builds + 2);
    EXPECT_EQ(a.savedHighlight(), 30); // the saved copy stays
}

TEST(TautoAnalysis, SamplesReachTheStatisticsAndResetEmptiesThem)
{
    ScriptedAnalyser a;
    // Three pixels of three samples are counted in; the two trailing 9s lie past them and must not
    // be read.
    const uint16_t rgb[] = {1000, 2000, 3000, 65535, 65535, 65535, 0, 0, 0, 9, 9};
    a.addSamples(rgb, 3, 3);
    // Bins are the 16-bit value without its low four bits: 1000 falls in bin 62, 2000 in 125 and
    // 65535 in 4095.
    EXPECT_EQ(a.redHistogram().getBin(1000 >> 4), 1);
    EXPECT_EQ(a.greenHistogram().getBin(2000 >> 4), 1);
    EXPECT_EQ(a.blueHistogram().getBin(4095), 1);
    EXPECT_EQ(a.lumHistogram().getBin(2000 >> 4), 1);
    EXPECT_EQ(a.lumHistogram().getBin(0), 1);
    // The expected cell is 196605 >> 13 = 23, plus 2, so 25.
    EXPECT_EQ(a.chromaMap().cell(64, 64), (3 * 65535 >> 13) + 2);
    const uint16_t grey[] = {4000, 100};
    // A grey sample goes into the colour histograms alike: 4000 is found in red and 100 in blue.
    // The red total grows from 3 to 5.
    a.addSamples(grey, 2, 1);
    EXPECT_EQ(a.redHistogram().getBin(4000 >> 4), 1);
    EXPECT_EQ(a.blueHistogram().getBin(100 >> 4), 1);
    EXPECT_EQ(a.redHistogram().total(), 5);
    const uint16_t rgbi[] = {500, 600, 700, 65535};
    a.addSamples(rgbi, 1, 4); // the fourth (infrared) sample is not sampled
    EXPECT_EQ(a.blueHistogram().getBin(700 >> 4), 1);
    // The total stands at 6 after the four-sample pixel and has to stay there, which shows that
    // this call added nothing.
    a.addSamples(rgb, 2, 2); // two samples a pixel: not a layout that is sampled
    EXPECT_EQ(a.redHistogram().total(), 6);
    EXPECT_EQ(a.reset(), kErrNone);
    EXPECT_EQ(a.redHistogram().total() + a.lumHistogram().total(), 0);
    EXPECT_EQ(a.chromaMap().cell(64, 64), 0);
}

TEST(TautoAnalysis, InterpolationAndDensity)
{
    struct Case
    {
        int32_t x, x0, x1, y0, y1, expected;
    };
    // The first rows have x0 above x1, so the range may run downwards, and x outside it gives the
    // nearer end value. When x0 equals x1 the result is y1. Exact halves go to 2 and -2 here,
    // while 2.501 gives 3.
    const Case cases[] = {{5, 10, 0, 100, 200, 150}, {-5, 10, 0, 100, 200, 200}, {15, 10, 0, 100, 200, 100},
                          {0, 3, 3, 1, 7, 7},        {9, 3, 3, 1, 7, 7},         {1, 0, 4, 0, 10, 2},
                          {1, 0, 1000, 0, 2501, 3},  {1, 0, 2, 0, 5, 2},         {1, 0, 2, 0, -5, -2},
                          {50, 0, 100, 0, 5, 2}};
    for (const Case& c : cases) {
        EXPECT_EQ(TautoAnalysis::interpolate(c.x, c.x0, c.x1, c.y0, c.y1), c.expected) << c.x;
        // The tone map has an interpolate of its own; running both on the same rows keeps their
        // rounding and limits in step.
        EXPECT_EQ(TautoAnalysis::interpolate(c.x, c.x0, c.x1, c.y0, c.y1),
                  Ttonemap::interpolate(c.x, c.x0, c.x1, c.y0, c.y1));
    }
    // Far outside the range the result is held at y1 = 1 and not extrapolated to 2.501.
    EXPECT_EQ(TautoAnalysis::interpolate(2501, 0, 1000, 0, 1), 1);
    // The floating-point form keeps the fraction, 2.5 where the integer form gives 2, but it has
    // the same limits and the same y1 answer for an empty range.
    EXPECT_DOUBLE_EQ(TautoAnalysis::interpolateLinear(1, 0, 4, 0, 10), 2.5);
    EXPECT_DOUBLE_EQ(TautoAnalysis::interpolateLinear(-3, 0, 2000, 131070, 0), 131070.0);
    EXPECT_DOUBLE_EQ(TautoAnalysis::interpolateLinear(-30.0, -25.4, -127, 65535, 49151.25),
                     (49151.25 - 65535) * ((-30.0 + 25.4) / (-127 + 25.4)) + 65535);
    EXPECT_EQ(TautoAnalysis::interpolateLinear(4, 4, 4, 1, 2.5), 2.5);

    EXPECT_EQ(TautoAnalysis::density(65535), 0.0);
    // Zero has no logarithm, so it shares the density of 1, the largest one: log10(65535) is about
    // 4.8165.
    EXPECT_EQ(TautoAnalysis::density(0), TautoAnalysis::density(1));
    EXPECT_NEAR(TautoAnalysis::density(1), 4.8165, 1e-4);
    // 6553 is just under a tenth of 65535, so the density is slightly above 1 and needs the
    // tolerance.
    EXPECT_NEAR(TautoAnalysis::density(6553), 1.0, 1e-4);
}

} // namespace
} // namespace vortal
