/*
 * Checks the dark-density knee at two levels: the table from buildDarkDensityTable, and
 * TselDarkProcessing applying it to images and probes. kneeReference computes the same knee
 * independently in long double, and table entries and pixels may differ from it by one unit.
 * StageFixture supplies a hub and a configured stage with density D and strength S. The stage must
 * report itself skipped and pass the bytes through when D is not positive, when the density curve
 * is on, or when the format is line art or halftone.
 */
#include "stages/colour/tone/TselDarkProcessing.h"

#include "core/base/MessageIds.h"
#include "pipeline/frame/PixelProbe.h"
#include "stages/spatial/SpatialTestSupport.h"

#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace vortal {
namespace {

using test::TestHub;
using test::work16Image;

// The result is 16.16 fixed point, 2.5 becoming 163840, so v has to lie from -32768 to just below
// 32768.
int32_t fixed16(double v)
{
    return static_cast<int32_t>(std::lround(v * 65536.0));
}

/// The knee written from its geometry in long double: the density of v, bent along the circle of radius
/// S centred at (D - S + 1.414 S, D - S) between D - S + 0.707 S and the arc's top, held at D beyond.
uint16_t kneeReference(long double d, long double s, int32_t v)
{
    // The density of 0 is infinite and would be lifted to D like other deep shadows, so black
    // needs its own exit to stay 0.
    if (v == 0)
        return 0;
    s = std::max<long double>(s, 0);
    const long double upper = d - s + 1.414L * s;
    const long double lower = d - s + 0.707L * s;
    long double x = -std::log10(static_cast<long double>(v) / 65535.0L);
    if (x >= upper)
        x = d;
    else if (x >= lower)
        x = std::sqrt(s * s - (x - upper) * (x - upper)) + d - s;
    const long double out = std::floor(std::pow(10.0L, -x) * 65535.0L + 0.5L);
    return static_cast<uint16_t>(std::clamp<long double>(out, 0, 65535));
}

struct KneeCase
{
    double d;
    double s;
};

class DarkTable : public ::testing::TestWithParam<KneeCase>
{};

TEST_P(DarkTable, FollowsTheKneeAndStaysInRange)
{
    const KneeCase c = GetParam();
    std::vector<uint16_t> table(65536);
    buildDarkDensityTable(c.d, c.s, table);
    int32_t off = 0;
    for (int32_t v = 0; v < 65536; ++v)
        off += std::abs(static_cast<int32_t>(table[static_cast<size_t>(v)]) - kneeReference(c.d, c.s, v)) > 1;
    EXPECT_EQ(off, 0) << "entries more than one unit from the long-double knee";
}

// 2.5/1 the device's usual knee; 0.5/2 an arc below density 0 (clamped, not wrapped); -1 strength as 0.
INSTANTIATE_TEST_SUITE_P(Knees, DarkTable,
                         ::testing::Values(KneeCase{2.5, 1.0}, KneeCase{3.0, 0.5}, KneeCase{0.5, 2.0},
                                           KneeCase{2.0, -1.0}, KneeCase{1.2, 0.0}));

TEST(DarkTable, TellingEntries)
{
    std::vector<uint16_t> table(65536);
    buildDarkDensityTable(2.5, 1.0, table);
    // For D 2.5 and S 1 the arc spans densities 2.207 to 2.914. Value 407 has density 2.2069 and
    // just passes, while 406 with 2.2079 would be on the arc. Value 79 has density 2.919, past the
    // arc, and becomes 10^-2.5 x 65535 = 207.
    for (int32_t v : {407, 408, 1000, 65535})
        EXPECT_EQ(table[static_cast<size_t>(v)], v) << "below the knee values pass";
    for (int32_t v : {1, 40, 79})
        EXPECT_EQ(table[static_cast<size_t>(v)], 207) << "beyond D every value is lifted to 10^-2.5";
    // Density 2.8165 is 0.0975 below the arc's top, so the bent density is sqrt(1 - 0.0095) + 1.5
    // = 2.4952, which is 209.5 and rounds to 210.
    EXPECT_EQ(table[100], 210) << "on the arc";
    EXPECT_EQ(table[0], 0);

    buildDarkDensityTable(0.5, 2.0, table);
    EXPECT_EQ(table[65535], 65535) << "the arc above white (66223) is clamped, not wrapped";
    buildDarkDensityTable(2.0, -1.0, table);
    std::vector<uint16_t> hard(65536);
    buildDarkDensityTable(2.0, 0.0, hard);
    EXPECT_EQ(table, hard) << "a negative strength counts as 0";
    EXPECT_EQ(hard[100], 655) << "a hard limit at D: trunc(10^-2 x 65535 + 0.5)";
}

/// A dark image: every sample in 0..2047, so that the knee changes many of them.
uint16_t darkSample(int64_t x, int64_t y, int64_t c)
{
    return static_cast<uint16_t>((x * 131 + y * 17 + c * 311) % 2048);
}

struct StageFixture
{
    // The hub is declared before the stage that uses it, so it is constructed first and destroyed
    // last. Both exist before the constructor body publishes the values, which is why configure
    // comes after them.
    TestHub hub;
    TselDarkProcessing stage{hub.hub()};
    explicit StageFixture(double d = 2.5, double s = 1.0)
    {
        hub.publish(kIMdarkDensity, fixed16(d));
        hub.publish(kIMdarkStrength, fixed16(s));
        hub.publish(kIMdensityCurveEnable, 0);
        (void)stage.configure(0);
    }
};

TEST(SelDarkProcessing, MapsEverySampleThroughTheKnee)
{
    // The expected plane sends every sample through the knee, so the fourth channel of RGBI is
    // mapped as well.
    for (uint32_t format : {kFmtRgb48, kFmtGray16, kFmtRgbi64}) {
        StageFixture f;
        const test::TestImage image = work16Image(format, 37, 11, 300, 300, darkSample);
        const test::ChainRun run = test::runStage(f.stage, image, 4);
        ASSERT_TRUE(run.ok());
        EXPECT_FALSE(f.stage.isSkipped());
        std::vector<uint16_t> want = test::planeOf(image).data;
        for (uint16_t& v : want)
            v = kneeReference(2.5, 1.0, v);
        std::vector<uint16_t> got = run.samples16();
        int32_t off = 0;
        for (size_t i = 0; i < want.size(); ++i)
            off += std::abs(static_cast<int32_t>(got[i]) - want[i]) > 1;
        EXPECT_EQ(off, 0) << "format " << format;
        test::ExpectStripHeightChangesNothing(f.stage, image);
        test::ExpectSecondJobChangesNothing(f.stage, image);
    }
}

TEST(SelDarkProcessing, PassesUntouchedWhereItHasNoWork)
{
    struct Case
    {
        const char* what;
        double d;
        int32_t densityCurve;
        uint32_t format;
    };
    const Case cases[] = {
        {"D 0 (the default: every pixel would turn white)", 0.0, 0, kFmtRgb48},
        {"D below 0", -0.5, 0, kFmtRgb48},
        {"the device's density curve is on", 2.5, 1, kFmtRgb48},
        {"line art", 2.5, 0, kFmtLineArt1},
        {"halftone", 2.5, 0, kFmtHalftone1},
    };
    for (const Case& c : cases) {
        StageFixture f(c.d, 1.0);
        f.hub.set(kIMdensityCurveEnable, c.densityCurve);
        const test::TestImage image = c.format == kFmtRgb48
                                          ? work16Image(c.format, 20, 5, 300, 300, darkSample)
                                          : test::TestImage::pattern(c.format, 64, 5);
        const test::ChainRun run = test::runStage(f.stage, image, 2);
        ASSERT_TRUE(run.ok()) << c.what;
        EXPECT_TRUE(f.stage.isSkipped()) << c.what;
        EXPECT_TRUE(run.bytes == image.bytes) << c.what;
    }
}

/// Answers every probe with a fixed dark colour.
class ProbeSource : public test::TestSource
{
public:
    ProbeSource(CollaboratorHub* hub, const TimageMap& map)
        : TestSource(hub, map, test::LineFill([](int64_t, std::span<uint8_t>) {}))
    {}
    int32_t probePixel(PixelProbe* probe) override
    {
        probe->colour = {50, 100, 5000};
        return 1;
    }
};

TEST(SelDarkProcessing, ProbesAreMappedAsPixelsAre)
{
    StageFixture f;
    const test::TestImage image = work16Image(kFmtRgb48, 8, 2);
    // The stage reaches this source through a plain pointer, so the source has to live until term.
    // Its colour covers the three ranges: 50 lies past the arc, 100 on it and 5000 below the knee.
    ProbeSource source(f.hub.hub(), image.map);
    ASSERT_EQ(f.stage.setSource(&source), kErrNone);
    ASSERT_EQ(f.stage.init(), kErrNone);
    PixelProbe probe{};
    EXPECT_EQ(f.stage.probePixel(&probe), 1);
    EXPECT_EQ(probe.colour[0], 207);
    EXPECT_EQ(probe.colour[1], 210);
    EXPECT_EQ(probe.colour[2], 5000);
    (void)f.stage.term();
}

} // namespace
} // namespace vortal
