/*
 * Checks the default image settings: their start values, the limits applied to them and the puts
 * that are altered or ignored. Limits are tested in two ways: CoLimitValue and CoLimitDouble ask
 * for the limited value without storing anything, while the put table stores a value and reads it
 * back. The two can differ, since noise reduction has a limit rule that its own put does not
 * apply. Reals travel as 16.16 fixed point, so 65536 stands for 1.0. Tests that need untouched
 * defaults build a further object on the same hub.
 */
#include "core/images/CDefaultImageAttributes.h"

#include "AttributesFixture.h"
#include "core/base/FixedPoint.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace vortal {
namespace {

using test::Caller;
using test::TestBoard;

class DefaultAttributes : public ::testing::Test
{
protected:
    CollaboratorHub m_hub;
    TestBoard m_device{&m_hub};
    CDefaultImageAttributes m_defaults{&m_hub};
    Caller m_caller{&m_hub};
};

/// A range rule of the clamp table, as the callers see it: long values, or reals through 16.16.
struct RangeCase
{
    int32_t id;
    bool real;
    double low;
    double high;
};

constexpr RangeCase kRanges[] = {
    {kIMdefaultBlackWhiteThreshold, false, 0, 65535},
    {kIMdefFinalResolution, false, 12, 999999},
    {kIMdefScale, true, 0.1, 6.0},
    {kIMdefHighlight, false, -100, 100},
    {kIMdefShadow, false, -100, 100},
    {kIMdefMidtoneGamma, false, -100, 100},
    {kIMtoneLevelLimit, false, -100, 100},
    {kIMhueOffsetLimit, true, -1.0, 1.0},
    {kIMdefSharpenLevel, false, 0, 4},
    {kIMdefDustAndScratchLevel, false, 1, 3},
    {kIMdefSaturation, true, 0.0, 1.5},
    {kIMdefRetinexStrength, true, 0.0, 1.0},
};

/// Probe values spanning the whole int32 range densely around small numbers (also 16.16 around 0..2).
std::vector<int32_t> probes()
{
    std::vector<int32_t> v = {std::numeric_limits<int32_t>::min(), -1000000000, 1000000000,
                              std::numeric_limits<int32_t>::max()};
    for (int32_t x = -300; x <= 300; ++x)
        v.push_back(x);
    for (int32_t x = -70000; x <= 140000; x += 97)
        v.push_back(x);
    // The step of 97 above is too coarse for the saturation snap, whose edges near 0.995 and 1.005
    // lie at about 65208 and 65864, so this stretch is covered value by value.
    for (int32_t x = 65000; x < 67000; ++x) // 16.16 values around 1.0
        v.push_back(x);
    // Straddles 999999, the upper limit of the final resolution.
    for (int32_t x = 999990; x <= 1000010; ++x)
        v.push_back(x);
    // The order check compares each result with the one before, so the inputs must ascend.
    // Duplicates from overlapping stretches do no harm, because equal results are accepted.
    std::sort(v.begin(), v.end());
    return v;
}

TEST_F(DefaultAttributes, ClampRangesHoldAreIdempotentAndKeepOrder)
{
    const std::vector<int32_t> inputs = probes();
    for (const RangeCase& c : kRanges) {
        SCOPED_TRACE(c.id);
        const int32_t low = c.real ? doubleToFixed(c.low) : static_cast<int32_t>(c.low);
        const int32_t high = c.real ? doubleToFixed(c.high) : static_cast<int32_t>(c.high);
        // Starting at the smallest int32 lets the first comparison pass whatever the first result
        // is.
        int32_t previous = std::numeric_limits<int32_t>::min();
        for (int32_t x : inputs) {
            const int32_t once = m_caller.CoLimitValue(c.id, x);
            ASSERT_GE(once, low) << x;
            ASSERT_LE(once, high) << x;
            // Limiting a limited value must change nothing, otherwise a value that passes through
            // the rule twice would drift.
            ASSERT_EQ(m_caller.CoLimitValue(c.id, once), once) << x;
            ASSERT_GE(once, previous) << x; // monotone: a larger input never gives a smaller result
            previous = once;
            // Saturation is left out because it moves values inside its range: 0.996 becomes 1.0.
            if (x >= low && x <= high && c.id != kIMdefSaturation) {
                ASSERT_EQ(once, x); // inside the range nothing moves
            }
        }
    }
}

TEST_F(DefaultAttributes, SetRulesAreIdempotentAndOnlyGiveTheirValues)
{
    m_device.publish(kIMhwColorCapable, 1);
    for (int32_t x : probes()) {
        const int32_t noise = m_caller.CoLimitValue(kIMdefNoiseReduction, x);
        ASSERT_TRUE(noise == 0 || noise == 2) << x;
        ASSERT_EQ(m_caller.CoLimitValue(kIMdefNoiseReduction, noise), noise);
        const int32_t channel = m_caller.CoLimitValue(kIMdefBlackWhiteScanChannel, x);
        // On a colour device just 0 and 5 are replaced by 1; other numbers pass through, negative
        // and huge ones included, so this is a substitution and not a range.
        ASSERT_EQ(channel, (x == 0 || x == 5) ? 1 : x);
        ASSERT_EQ(m_caller.CoLimitValue(kIMdefBlackWhiteScanChannel, channel), channel);
    }
    // Without colour the channel is 1 whatever is asked for.
    m_device.publish(kIMhwColorCapable, 0);
    for (int32_t x : probes())
        ASSERT_EQ(m_caller.CoLimitValue(kIMdefBlackWhiteScanChannel, x), 1) << x;
}

TEST_F(DefaultAttributes, ClampExamples)
{
    EXPECT_EQ(m_caller.CoLimitValue(kIMtoneLevelLimit, 250), 100);
    // Exact comparison works here because -1.0, 1.0 and 1.5 have exact 16.16 forms.
    EXPECT_EQ(m_caller.CoLimitDouble(kIMhueOffsetLimit, -3.0), -1.0);
    EXPECT_EQ(m_caller.CoLimitDouble(kIMdefSaturation, 0.996), 1.0);
    EXPECT_EQ(m_caller.CoLimitDouble(kIMdefSaturation, 1.004), 1.0);
    // 1.006 and 0.994 lie just outside the snap to 1.0. Neither has an exact 16.16 form, so they
    // are checked against a bound and not for equality.
    EXPECT_GT(m_caller.CoLimitDouble(kIMdefSaturation, 1.006), 1.005);
    EXPECT_LT(m_caller.CoLimitDouble(kIMdefSaturation, 0.994), 0.995);
    EXPECT_EQ(m_caller.CoLimitDouble(kIMdefSaturation, 2.0), 1.5);
    EXPECT_EQ(m_caller.CoLimitValue(kIMdefNoiseReduction, 1), 2);
    EXPECT_EQ(m_caller.CoLimitValue(kIMdefNoiseReduction, 0), 0);
    EXPECT_EQ(m_caller.CoLimitValue(kIMdefImageType, 12345), 12345); // no rule: unchanged
    m_device.publish(kIMhwColorCapable, 0);
    EXPECT_EQ(m_caller.CoLimitValue(kIMdefBlackWhiteScanChannel, 3), 1);
    EXPECT_EQ(m_caller.CoLimitValue(kIMdefBlackWhiteScanChannel, 5), 1);
    m_device.publish(kIMhwColorCapable, 1);
    EXPECT_EQ(m_caller.CoLimitValue(kIMdefBlackWhiteScanChannel, 3), 3);
    EXPECT_EQ(m_caller.CoLimitValue(kIMdefBlackWhiteScanChannel, 5), 1);
}

struct InitialCase
{
    int32_t id;
    int32_t expected;
};

TEST_F(DefaultAttributes, StartValuesAndGetForms)
{
    // Reals are listed in raw form: 65536 is 1.0 and 16384 is 0.25.
    const InitialCase cases[] = {
        {kIMdefImageType, 3},
        {kIMdefPaletteType, 1},
        {kIMdefAutoThreshold, 1},
        {kIMdefaultBlackWhiteThreshold, 28160},
        {kIMdefNoiseReduction, 2},
        {kIMdefHighlight, 27},
        {kIMdefMidtoneGamma, 0},
        {kIMdefBlackIsZero, 1},
        {kIMdefBlackWhiteScanChannel, 1},
        {kIMdefSharpenLevel, 2},
        {kIMdefDustAndScratchLevel, 2},
        {kIMdefGamma, doubleToFixed(2.2)},
        {kIMdefSaturation, 65536},
        {kIMdefRetinexStrength, 16384},
        {kIMdefFinalResolution, 200},
        {kIMdefScale, 65536},
        {kIMtoneLevelLimit, 0},
        {kIMhueOffsetLimit, 0},
    };
    for (const InitialCase& c : cases)
        EXPECT_EQ(m_caller.CoGetValue(c.id), c.expected) << c.id;
    // A get that nobody answers also gives 0, so the zeros read above do not prove that these ids
    // are published; that is asked separately.
    EXPECT_TRUE(m_caller.CoHasPublisher(kIMtoneLevelLimit));
    EXPECT_TRUE(m_caller.CoHasPublisher(kIMdefUseBrightnessContrast));
}

/// One put and the value read back: the put table as a truth table.
struct PutCase
{
    int32_t id;
    int32_t put;
    int32_t expected;
};

TEST_F(DefaultAttributes, PutTable)
{
    const PutCase cases[] = {
        {kIMdefImageType, -7, -7},
        {kIMdefWhiteLevel, 123456, 123456},
        {kIMdefNoiseReduction, 1, 1}, // stored as put: its rule is for per-image puts
        {kIMdefDustAndScratch, 42, 1},
        {kIMdefKodachrome, 0, 0},
        {kIMhistogramEnable, -1, 1},
        {kIMdefShadowClipAlarm, 0x1234, 0x34},
        {kIMdefHighlight, 150, 100},
        {kIMdefShadow, -150, -100},
        {kIMdefMidtoneGamma, -42, -42},
        {kIMdefaultBlackWhiteThreshold, 70000, 65535},
        {kIMdefaultBlackWhiteThreshold, -5, 0},
        {kIMdefaultBlackWhiteThreshold, 40000, 40000},
        {kIMdefSharpenLevel, 9, 4},
        {kIMdefDustAndScratchLevel, 0, 1},
        {kIMdefFinalResolution, 5, 12},
        {kIMdefFinalResolution, 2000000, 999999},
        {kIMdefScale, doubleToFixed(10.0), doubleToFixed(6.0)},
        {kIMdefSaturation, doubleToFixed(0.996), 65536},
        {kIMdefSaturation, doubleToFixed(2.0), doubleToFixed(1.5)},
        {kIMdefRetinexStrength, doubleToFixed(-0.5), 0},
        {kIMdefGamma, doubleToFixed(0.5), doubleToFixed(0.5)}, // no clamp
        {kIMdefGamma, doubleToFixed(-1.0), doubleToFixed(-1.0)},
        {kIMdefUseBrightnessContrast, 1, 0}, // ignored
        {kIMtoneLevelLimit, 50, 0},          // a clamp key holds nothing
    };
    // A new object for each case keeps an earlier put from showing through, which matters where an
    // id occurs several times, as the threshold does.
    for (const PutCase& c : cases) {
        CDefaultImageAttributes fresh(&m_hub);
        // The put reports success even when the value is altered or ignored, so the result has to
        // be read back.
        EXPECT_TRUE(m_caller.CoPutValue(c.id, c.put));
        EXPECT_EQ(m_caller.CoGetValue(c.id), c.expected) << c.id << " put " << c.put;
    }
}

TEST_F(DefaultAttributes, DeviceGuardedFlagsFollowTheCapability)
{
    for (int32_t available : {0, 1}) {
        CDefaultImageAttributes fresh(&m_hub);
        // Published after the object is built: the second round starts with the capability still
        // at 0 from the first and must nevertheless accept the flag.
        m_device.publish(kIMhwDustAndScratchAvailable, available);
        m_device.publish(kIMs3LAvailable, available);
        (void)m_caller.CoPutValue(kIMdefHWDustAndScratch, 1);
        (void)m_caller.CoPutValue(kIMdefS3L, 1);
        EXPECT_EQ(m_caller.CoGetValue(kIMdefHWDustAndScratch), available);
        EXPECT_EQ(m_caller.CoGetValue(kIMdefS3L), available);
    }
}

TEST_F(DefaultAttributes, BrightnessOrContrastTurnsAutomaticExposureOffForGood)
{
    for (int32_t id : {kIMdefBrightness, kIMdefContrast}) {
        // The switch to brightness and contrast cannot be put back, so the contrast round needs a
        // new object; otherwise automatic exposure would already be refused at its first check.
        CDefaultImageAttributes fresh(&m_hub);
        (void)m_caller.CoPutValue(kIMdefAutoExpose, 1);
        (void)m_caller.CoPutValue(kIMdefFadedColor, 1);
        EXPECT_EQ(m_caller.CoGetValue(kIMdefAutoExpose), 1);
        (void)m_caller.CoPutValue(id, 0); // even a put of 0 switches to brightness and contrast
        EXPECT_EQ(m_caller.CoGetValue(kIMdefUseBrightnessContrast), 1);
        EXPECT_EQ(m_caller.CoGetValue(kIMdefAutoExpose), 0);
        EXPECT_EQ(m_caller.CoGetValue(kIMdefFadedColor), 0);
        (void)m_caller.CoPutValue(kIMdefAutoExpose, 1);
        (void)m_caller.CoPutValue(kIMdefFadedColor, 1);
        // Later requests for either flag are dropped once the switch has been made.
        EXPECT_EQ(m_caller.CoGetValue(kIMdefAutoExpose), 0);
        EXPECT_EQ(m_caller.CoGetValue(kIMdefFadedColor), 0);
    }
}

TEST_F(DefaultAttributes, UnpublishesOnDestruction)
{
    {
        CDefaultImageAttributes other(&m_hub);
        (void)m_caller.CoPutValue(kIMdefImageType, 9);
    }
    // The fixture's m_defaults is still alive here, yet nothing answers: the ids do not return to
    // the older object when the newer one goes.
    EXPECT_FALSE(m_caller.CoHasPublisher(kIMdefImageType));
    EXPECT_FALSE(m_caller.CoHasPublisher(kIMhueOffsetLimit));
}

} // namespace
} // namespace vortal
