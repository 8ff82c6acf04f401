// Synthetic prints and documents with known casts and exposure errors, analysed and rendered through the
// print chain as the jobs run it. The bounds come from the arithmetic of the analysis, worked apart from
// this code: a third of the cast found is applied (all of it with faded colour).

#include "analysis/stages/TautoDocPrint.h"
#include "stages/colour/photo/PrintCheckSupport.h"
#include "stages/colour/photo/TphotPrt.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>

namespace vortal::test {
namespace {

constexpr int32_t kWidth = 1200;
constexpr int32_t kHeight = 900;

using Cast = std::array<double, 3>;

struct CheckRun
{
    Published published;
    /// The rendered value of each region's middle pixel, per channel, and the input there.
    std::vector<std::array<uint16_t, 3>> rendered;
    std::vector<std::array<uint16_t, 3>> scanned;
};

/// One analysis pass then one render pass of a print (or with `document` a document at screen level).
CheckRun runCheck(const PrintLayout& layout, double exposure, Cast cast, bool autoColour, bool faded,
                  bool document, bool feeder = false)
{
    PrintChainHub hub;
    hub.set(kIMuseADF, feeder ? 1 : 0);
    const uint32_t level = document ? kScreenRes : kFullRes;
    const TimageMap map = printMap(kWidth, kHeight, level);
    const TpixelRect rect = centralRect(kWidth, kHeight);
    TestSource source(hub.hub(), map, [&](int64_t x, int64_t y, int64_t c) -> uint32_t {
        return scannedValue(layout.reflectanceAt(rect, x, y), exposure, cast[static_cast<size_t>(c)]);
    });
    TlinearizePrint lin(hub.hub());
    std::unique_ptr<TprintPhoto> photo;
    if (document)
        photo = std::make_unique<TautoDocPrint>(hub.hub(), kPrintImage);
    else
        photo = std::make_unique<TphotPrt>(hub.hub(), kPrintImage);

    hub.set(kIMautoExpose, 1);
    hub.set(kIMautoColor, autoColour ? 1 : 0);
    hub.set(kIMfadedColor, faded ? 1 : 0);
    const ChainRun analysis = runPrintChain(lin, *photo, source, kPurposeAnalysis);
    EXPECT_TRUE(analysis.ok());
    EXPECT_EQ(photo->analysisRect().top, rect.top);
    EXPECT_EQ(photo->analysisRect().left, rect.left);
    EXPECT_EQ(photo->analysisRect().bottom, rect.bottom);
    EXPECT_EQ(photo->analysisRect().right, rect.right);

    CheckRun out;
    out.published = publishedFor(hub, kPrintImage);
    takeIntoSettings(hub, kPrintImage, out.published);
    hub.set(kIMautoExpose, 0);
    hub.set(kIMautoColor, 0);
    const ChainRun render = runPrintChain(lin, *photo, source, kPurposeRender);
    EXPECT_TRUE(render.ok());
    const std::vector<uint16_t> samples = render.samples16();
    const int64_t lineSamples = map.bytesPerLine() / 2;
    for (size_t i = 0; i < layout.regions.size() && !samples.empty(); ++i) {
        const auto [row, col] = layout.pixelOf(rect, i);
        std::array<uint16_t, 3> r{}, s{};
        for (size_t c = 0; c < 3; ++c) {
            r[c] = samples[static_cast<size_t>(row * lineSamples + col * 3 + static_cast<int64_t>(c))];
            s[c] = scannedValue(layout.regions[i].reflectance, exposure, cast[c]);
        }
        out.rendered.push_back(r);
        out.scanned.push_back(s);
    }
    return out;
}

double spread(const std::array<uint16_t, 3>& v)
{
    double lo = 1e9, hi = -1e9;
    for (uint16_t s : v) {
        const double d = std::log10(std::max<double>(s, 1));
        lo = std::min(lo, d);
        hi = std::max(hi, d);
    }
    return hi - lo;
}

/// The stretch from black to white, in 16 bits.
double stretched(double v, double black, double white)
{
    return std::clamp((v - black) / (white - black) * 65535.0, 0.0, 65535.0);
}

/// The same stretch as a tone curve draws its ramps: a slope in 15-bit fixed point (truncated), the value
/// at v its multiple shifted down (truncated), clamped to 0..65535.
double stretchedFixed(int64_t v, int64_t black, int64_t white)
{
    const int64_t slope = (int64_t{65535} << 15) / (white - black);
    return static_cast<double>(std::clamp<int64_t>(((v - black) * slope) >> 15, 0, 65535));
}

TEST(PrintSystemCheck, ExposureErrorsOfAGreyPrint)
{
    struct Case
    {
        double exposure;
        int32_t highlight, shadow;
        double black, white;
        int32_t paper;
    };
    const Case cases[] = {{1.0, 16, -69, 1507, 57671, 65533},
                          {0.75, 35, -67, 1463, 48332, 58433},
                          {1.2, 0, -69, 1507, 65535, 65535}};
    std::printf("%-28s %9s %6s %6s %9s %9s\n", "case", "highlight", "shadow", "paper", "max off", "off drawn");
    for (const Case& c : cases) {
        const CheckRun run = runCheck(patchPrint(), c.exposure, {1.0, 1.0, 1.0}, false, false, false);
        EXPECT_EQ(run.published.highlight, c.highlight) << c.exposure;
        EXPECT_EQ(run.published.shadow, c.shadow) << c.exposure;
        EXPECT_EQ(run.published.midtone, 0);
        // The stretch is drawn with a 15-bit fixed-point slope, which truncates by up to span / 32768
        // codes at the top of the ramp on top of the last code: the ideal line within 2 codes, and the
        // ramp as a tone curve draws it from the same end points within 1.
        double worst = 0.0, worstFixed = 0.0;
        for (size_t i = 0; i < run.rendered.size(); ++i) {
            for (size_t ch = 0; ch < 3; ++ch) {
                const double ideal = stretched(run.scanned[i][ch], c.black, c.white);
                const double drawn = stretchedFixed(run.scanned[i][ch], static_cast<int64_t>(c.black),
                                                    static_cast<int64_t>(c.white));
                worst = std::max(worst, std::fabs(run.rendered[i][ch] - ideal));
                worstFixed = std::max(worstFixed, std::fabs(run.rendered[i][ch] - drawn));
                EXPECT_NEAR(run.rendered[i][ch], ideal, 2.0) << c.exposure << " region " << i;
                EXPECT_NEAR(run.rendered[i][ch], drawn, 1.0) << c.exposure << " region " << i;
            }
        }
        std::printf("grey print, exposure %-7.2f %9d %6d %6d %9.2f %9.2f\n", c.exposure, run.published.highlight,
                    run.published.shadow, run.rendered.back()[0], worst, worstFixed);
        EXPECT_NEAR(run.rendered.back()[0], c.paper, 1.0) << c.exposure;
    }
}

TEST(PrintSystemCheck, ColourCastsOfAPrint)
{
    struct Case
    {
        const char* name;
        Cast cast;
        double exposure;
        bool faded;
    };
    const Case cases[] = {
        {"cast (1.0, 0.92, 0.78)", {1.0, 0.92, 0.78}, 0.75, false},
        {"cast (0.85, 1.0, 0.90)", {0.85, 1.0, 0.90}, 1.0, false},
        {"cast (0.80, 0.90, 1.0)", {0.80, 0.90, 1.0}, 1.2, false},
        {"neutral", {1.0, 1.0, 1.0}, 1.0, false},
        {"faded (1.0, 0.92, 0.78)", {1.0, 0.92, 0.78}, 0.75, true},
        {"faded (0.85, 1.0, 0.90)", {0.85, 1.0, 0.90}, 1.0, true},
    };
    // Regions: 2 is patch 0.10, 3 patch 0.15, 4 patch 0.22, 10 the paper.
    std::printf("%-26s %4s %4s %4s %16s %7s %7s %7s %7s %7s\n", "case", "hl", "mid", "sh", "cast", "in.15",
                "0.10", "0.15", "0.22", "paper");
    for (const Case& c : cases) {
        const CheckRun run = runCheck(patchPrint(), c.exposure, c.cast, true, c.faded, false);
        const Published& p = run.published;
        std::printf("%-26s %4d %4d %4d (%6.3f,%6.3f) %7.3f %7.3f %7.3f %7.3f %7.3f\n", c.name, p.highlight,
                    p.midtone, p.shadow, p.cast.x, p.cast.y, spread(run.scanned[3]), spread(run.rendered[2]),
                    spread(run.rendered[3]), spread(run.rendered[4]), spread(run.rendered[10]));
        EXPECT_TRUE(p.castPut);
        if (c.faded) {
            EXPECT_LE(spread(run.rendered[10]), 0.035) << c.name;
        } else if (c.cast == Cast{1.0, 1.0, 1.0}) {
            EXPECT_LE(spread(run.rendered[3]), 0.002) << c.name;
        } else {
            EXPECT_LE(spread(run.rendered[3]), 0.02) << c.name;
            EXPECT_LE(spread(run.rendered[2]), 0.04) << c.name;
            EXPECT_LE(spread(run.rendered[4]), 0.04) << c.name;
        }
    }
}

TEST(PrintSystemCheck, DocumentsOnTheFlatbedAndTheFeeder)
{
    struct Case
    {
        bool feeder;
        int32_t highlight, shadow;
        int32_t text;
    };
    for (const Case& c : {Case{false, 33, -69, 1527}, Case{true, 44, -100, 686}}) {
        const CheckRun run = runCheck(documentPage(), 1.0, {1.0, 1.0, 1.0}, false, false, true, c.feeder);
        std::printf("document, %-8s highlight %d shadow %d text %d\n", c.feeder ? "feeder" : "flatbed",
                    run.published.highlight, run.published.shadow, run.rendered[9][0]);
        EXPECT_EQ(run.published.highlight, c.highlight);
        EXPECT_EQ(run.published.shadow, c.shadow);
        EXPECT_FALSE(run.published.castPut); // no automatic colour
        for (size_t i : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 11u})
            for (uint16_t v : run.rendered[i])
                EXPECT_NEAR(v, 65535, 2) << "paper region " << i;
        for (uint16_t v : run.rendered[9])
            EXPECT_NEAR(v, c.text, 2);
    }
}

} // namespace
} // namespace vortal::test
