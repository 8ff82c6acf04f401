/*
 * Drives one image's attribute store through the collaborator hub, as a client would: a caller
 * puts values under an image id, then reads back what was stored and which work flags the put
 * raised. The flags for analysis, render and retinex live in the same store, so a test has to
 * clear them before the put it wants to judge. Two tables cover limits, change detection and the
 * rescan verdict, one row per case. The other tests follow sequences in which an earlier put
 * decides what a later one does.
 */
#include "core/images/CImageAttributes.h"

#include "AttributesFixture.h"
#include "core/base/FixedPoint.h"
#include "core/images/CCommonAttributes.h"
#include "core/images/CDefaultImageAttributes.h"
#include "core/images/CGeometryAttributes.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <memory>

namespace vortal {
namespace {

using test::Caller;
using test::FakeRecord;
using test::TestBoard;

// Image id of the fixture. The defaults test builds a second image under 9, so both can sit on one
// hub and be asked separately.
constexpr uint32_t kId = 7;

// Member order matters: the hub comes first because the others take its address, and the image
// under test comes last so that it is destroyed first. The constructor body calls renew() only
// after the defaults, record and geometry members exist.
class ImageAttributes : public ::testing::Test
{
protected:
    ImageAttributes() { renew(); }

    /// A new image whose work flags are all clear.
    void renew()
    {
        // The old image must go before the new one is built. A plain assignment would construct
        // the new object first, and for a moment two images with id 7 would be on the hub.
        m_attrs.reset();
        m_attrs = std::make_unique<CImageAttributes>(&m_hub, kId, &FakeRecord::read);
        // A new image does not start clear: auto sharpen is on by default and marks an analysis,
        // so the flags are put down by hand.
        for (int32_t id : {kIMneedsAnalysis, kIMneedsRender, kIMneedsRetinex})
            put(id, 0);
        // Forgets messages heard during construction and clearing. What listen() registered stays
        // in force, which is why PutTable can listen once and renew for every row.
        m_caller.m_heard.clear();
    }
    int32_t get(int32_t id) { return m_caller.CoGetValueKeyed(id, kId); }
    // The result is dropped because the tests judge a put by what is read back, and one table row
    // uses an id that the image does not take.
    void put(int32_t id, int32_t value) { (void)m_caller.CoPutValueKeyed(id, value, kId); }
    // The pair is a by-value parameter, so the pointer handed over is good only during this call;
    // what hue() reads later cannot rest on it.
    bool putHue(int32_t id, DoublePair p) { return m_caller.CoPutPointerKeyed(id, &p, kId); }
    DoublePair hue(int32_t id)
    {
        return *static_cast<const DoublePair*>(m_caller.CoGetPointerKeyed(id, kId));
    }

    CollaboratorHub m_hub;
    TestBoard m_device{&m_hub};
    CDefaultImageAttributes m_defaults{&m_hub};
    CCommonAttributes m_common{&m_hub};
    FakeRecord m_record{&m_hub, kId};
    CGeometryAttributes m_geometry{&m_hub, kId};
    Caller m_caller{&m_hub};
    std::unique_ptr<CImageAttributes> m_attrs;
};

TEST_F(ImageAttributes, StartsFromTheDefaults)
{
    (void)m_caller.CoPutValue(kIMdefHighlight, 27);
    (void)m_caller.CoPutValue(kIMdefSaturation, doubleToFixed(0.5));
    (void)m_caller.CoPutValue(kIMdefRetinex, 1);
    // Built after the three puts so that the changed defaults show in it. The fixture's image 7
    // already exists by then and would not prove this.
    CImageAttributes fresh(&m_hub, 9);
    auto of = [&](int32_t id) { return m_caller.CoGetValueKeyed(id, 9); };
    EXPECT_EQ(of(kIMhighlight), 27);
    EXPECT_EQ(of(kIMmidtoneGamma), 0);
    EXPECT_EQ(of(kIMshadow), 0);
    EXPECT_EQ(of(kIMsaturation), doubleToFixed(0.5));
    // Fixed-point values here count 65536 as 1.0, so 0.25 is 16384.
    EXPECT_EQ(of(kIMretinexStrength), doubleToFixed(0.25));
    EXPECT_EQ(of(kIMblackWhiteThreshold), 28160);
    EXPECT_EQ(of(kIMnoiseReduction), 2);
    EXPECT_EQ(of(kIMautoSharpen), 1);
    EXPECT_EQ(of(kIMneedsAnalysis), 1); // auto sharpen starts on
    EXPECT_EQ(of(kIMclipAlarmSensitivity), 1);
    EXPECT_EQ(of(kIMditherSerpentine), 1);
    EXPECT_EQ(of(kIMretinex), 1);
    // Retinex is on from the default, yet no work is marked. The later retinex test shows that a
    // put of the switch is what raises the flag.
    EXPECT_EQ(of(kIMneedsRetinex), 0);
}

/// One put on a new image with clear flags: what is read back and which work it marks.
struct PutCase
{
    int32_t id;
    int32_t value;
    int32_t readBack; ///< read through readId
    bool render;
    bool analysis;
    // Whether a message for kIMrescanPassesNeeded was heard during the put; the verdict itself is
    // checked in RescanVerdict.
    bool rescanPost;
    // The automatic ids are checked through the value they set: kIMautoHighlight put to 20 is read
    // as kIMhighlight.
    int32_t readId = 0; ///< 0: the id itself
};

TEST_F(ImageAttributes, PutTable)
{
    const int32_t k150 = 150;
    // The read-back column shows the limits: a highlight of 150 becomes 100, an automatic shadow
    // of -300 becomes -100, a dither noise of -1 becomes 65535. A render is marked when the stored
    // value really changes, but the automatic values and some switches change without one.
    const PutCase cases[] = {
        {kIMhighlight, k150, 100, true, false, false},
        {kIMhighlight, 0, 0, true, false, false}, // from the default 27
        {kIMhighlight, 27, 27, false, false, false},
        {kIMautoHighlight, 20, 20, false, false, false, kIMhighlight},
        {kIMautoShadow, -300, -100, false, false, false, kIMshadow},
        {kIMhueMidtoneX, doubleToFixed(-3.0), doubleToFixed(-1.0), true, false, false},
        {kIMhueShadowY, 0, 0, false, false, false},
        {kIMautoExpose, 1, 1, false, true, false},
        {kIMdoAutoColor, 1, 1, false, true, false},
        {kIMfadedColor, 1, 1, false, true, false},
        {kIMautoSharpen, 0, 0, false, true, false}, // switching off still asks for analysis
        {kIMenhancedColor, 5, 1, true, false, false},
        {kIMkodachrome, 1, 1, true, false, true},
        {kIMs3L, 1, 1, true, false, true},
        {kIMdustAndScratchEnable, 1, 1, true, false, true},
        {kIMdeepPixel, 1, 1, false, false, false},
        {kIMhighlightClipAlarm, 0x101, 1, true, false, false},
        {kIMditherNoise, -1, 65535, true, false, false},
        {kIMclipAlarmSensitivity, 9, 4, true, false, false},
        {kIMnoiseReduction, 1, 2, false, false, false},
        {kIMnoiseReduction, 0, 0, false, false, false},
        {kIMretinex, 1, 1, false, false, false},
        {kIMretinexStrength, doubleToFixed(2.0), 65536, true, false, false},
        {kIMretinexStrength, doubleToFixed(-1.0), 0, false, false, false},
        {kIMsaturation, doubleToFixed(1.003), 65536, false, false, false}, // equal to 1.0 after the limit
        {kIMsaturation, doubleToFixed(1.2), doubleToFixed(1.2), true, false, false},
        {kIMmatrixChannel, 3, 3, true, false, false},
        {kIMsharpenLevel, 7, 4, true, false, false},
        {kIMsharpenLevel, 2, 2, true, false, false}, // unchanged, but its watcher marks a render
        {kIMblackWhiteThreshold, 70000, 65535, true, false, false},
        {kIMblackWhiteScanChannel, 5, 1, false, false, false},
        {kIMdustAndScratchLevel, 1, 1, false, false, false},
        {kIMdustAndScratchLevel, 3, 3, true, false, false},
        {kIMdustAndScratchLevel, 9, 3, true, false, false},
        {kIMbrightness, 5, 0, false, false, false}, // not ours: nothing
    };
    m_caller.listen(kIMrescanPassesNeeded);
    for (const PutCase& c : cases) {
        // Each row gets its own image, so rows do not depend on their order and a flag or message
        // from one cannot satisfy the next.
        renew();
        put(c.id, c.value);
        const int32_t readId = c.readId != 0 ? c.readId : c.id;
        EXPECT_EQ(get(readId), c.readBack) << c.id << " put " << c.value;
        EXPECT_EQ(get(kIMneedsRender), c.render ? 1 : 0) << c.id << " put " << c.value;
        EXPECT_EQ(get(kIMneedsAnalysis), c.analysis ? 1 : 0) << c.id << " put " << c.value;
        EXPECT_EQ(m_caller.heard(kIMrescanPassesNeeded, kId), c.rescanPost) << c.id;
    }
}

// Two kinds of change detection. Highlight limits first and then compares, so 150 after 150 is 100
// against 100 and marks nothing. Clip alarm sensitivity compares the raw value, so 9 differs from
// the stored 4 and marks a render although 4 is stored again.
TEST_F(ImageAttributes, RepeatedPutsCompareAsThePartSays)
{
    put(kIMhighlight, 150);
    put(kIMneedsRender, 0);
    put(kIMhighlight, 150); // compared after the limit: no change
    EXPECT_EQ(get(kIMneedsRender), 0);

    put(kIMclipAlarmSensitivity, 9);
    put(kIMneedsRender, 0);
    put(kIMclipAlarmSensitivity, 9); // compared before the limit: 9 is not the stored 4
    EXPECT_EQ(get(kIMclipAlarmSensitivity), 4);
    EXPECT_EQ(get(kIMneedsRender), 1);

    m_caller.listen(kIMhighlight);
    put(kIMneedsRender, 0);
    // 20 differs from the stored 100, so the new highlight is announced to listeners, but an
    // automatic value does not ask for a render.
    put(kIMautoHighlight, 20);
    EXPECT_TRUE(m_caller.heard(kIMhighlight, kId));
    EXPECT_EQ(get(kIMneedsRender), 0);

    put(kIMsharpenLevel, 0);
    // Cleared after the level went to 0, so that the flag read below can come only from the step
    // from 0 to 1. In PutTable, levels 7 and 2 on a new image mark no analysis.
    put(kIMneedsAnalysis, 0);
    put(kIMsharpenLevel, 1); // from level 0: the analysis must measure sharpness again
    EXPECT_EQ(get(kIMneedsAnalysis), 1);
}

// A component slightly beyond 1.0 is limited, while one further out, or not finite, has the whole
// pair refused: 1.005 is stored as 1.0, and {0.5, NaN} leaves x as it was although 0.5 alone would
// be valid.
TEST_F(ImageAttributes, ColourCastVectors)
{
    EXPECT_TRUE(putHue(kIMhueMidtoneXY, {1.005, 0.0}));
    EXPECT_EQ(hue(kIMhueMidtoneXY).x, 1.0);
    // The same vector can be read by component as a fixed-point value, so a put of the pair must
    // show here too.
    EXPECT_EQ(get(kIMhueMidtoneX), 65536);
    EXPECT_EQ(get(kIMneedsRender), 1);

    put(kIMneedsRender, 0);
    (void)putHue(kIMhueMidtoneXY, {1.02, 0.0}); // refused
    (void)putHue(kIMhueMidtoneXY, {0.5, std::numeric_limits<double>::quiet_NaN()});
    (void)putHue(kIMhueMidtoneXY, {std::numeric_limits<double>::infinity(), 0.0});
    EXPECT_EQ(hue(kIMhueMidtoneXY).x, 1.0);
    EXPECT_EQ(hue(kIMhueMidtoneXY).y, 0.0);
    EXPECT_EQ(get(kIMneedsRender), 0);

    // The automatic vectors land in the plain shadow and highlight vectors and are announced under
    // those ids, again without a render.
    m_caller.listen(kIMhueShadowXY);
    m_caller.listen(kIMhueHighlightXY);
    (void)putHue(kIMautoHueShadowXY, {0.25, -0.5});
    (void)putHue(kIMautoHueHighlightXY, {-0.25, 0.5});
    EXPECT_TRUE(m_caller.heard(kIMhueShadowXY, kId));
    EXPECT_TRUE(m_caller.heard(kIMhueHighlightXY, kId));
    EXPECT_EQ(hue(kIMhueShadowXY).y, -0.5);
    EXPECT_EQ(get(kIMneedsRender), 0);

    IntPair range(3, 4);
    (void)m_caller.CoPutPointerKeyed(kIMclipRange, &range, kId);
    EXPECT_EQ(*static_cast<const IntPair*>(m_caller.CoGetPointerKeyed(kIMclipRange, kId)), range);
    // The flag was still 0 after the automatic puts, so this 1 comes from the clip range.
    EXPECT_EQ(get(kIMneedsRender), 1);
    const float estimates[4] = {1.f, 2.f, 3.f, 4.f};
    (void)m_caller.CoPutPointerKeyed(kIMsharpnessEstimate, const_cast<float*>(estimates), kId);
    EXPECT_EQ(static_cast<const float*>(m_caller.CoGetPointerKeyed(kIMsharpnessEstimate, kId))[3], 4.f);
}

// With no rectangle change pending, switching retinex on marks its work at once. After a change
// the mark waits until the analysis reports completion, since only then is it raised.
TEST_F(ImageAttributes, RetinexWaitsForTheAnalysisAfterARectangleChange)
{
    put(kIMretinex, 1);
    EXPECT_EQ(get(kIMneedsRetinex), 1); // no rectangle change pending: at once
    put(kIMneedsRetinex, 0);            // the model has scheduled it

    TinchRect r(0, 0, 300, 300, 300.0);
    // Cleared so that the flag read after the rectangle put is the work of that put.
    put(kIMneedsAnalysis, 0);
    (void)m_caller.CoPutPointerKeyed(kIMimageRect, &r, kId); // the geometry's put notifies the attributes
    EXPECT_EQ(get(kIMneedsAnalysis), 1);
    put(kIMretinex, 0); // while pending, switching changes no flag
    put(kIMretinex, 1);
    // Reporting 0 must not release the waiting retinex; only the 1 below does, and by then the
    // last switch put has left retinex on.
    put(kIManalysisComplete, 0);
    EXPECT_EQ(get(kIMneedsRetinex), 0);
    put(kIManalysisComplete, 1);
    EXPECT_EQ(get(kIMneedsRetinex), 1);
}

TEST_F(ImageAttributes, DerivedAnswersAndReactions)
{
    // The wish is kept although it reads as 0: once software dust and scratch goes on, the same id
    // reads 1 without a second put.
    put(kIMhwDustAndScratchEnable, 1);
    EXPECT_EQ(get(kIMhwDustAndScratchEnable), 0); // software dust and scratch is off
    put(kIMdustAndScratchEnable, 1);
    EXPECT_EQ(get(kIMhwDustAndScratchEnable), 1);
    put(kIMinvertColors, 1);
    put(kIMscanbedImage, 1);
    EXPECT_EQ(get(kIMdustAndScratchEnable), 0);
    EXPECT_EQ(get(kIMinvertColors), 0);

    TestBoard pipe(&m_hub); // holds the image type and the gamma of the image
    m_hub.AddKeyedPublisher(kIMimageType, kId, &pipe);
    m_hub.AddKeyedPublisher(kIMgamma, kId, &pipe);
    // Palette type 3 is turned into image type 4, which is written to the pipe as publisher of
    // that id, and both analysis and render are marked.
    put(kIMpaletteType, 3);
    EXPECT_EQ(pipe.value(kIMimageType, ImageId(kId)), 4);
    EXPECT_EQ(get(kIMneedsAnalysis), 1);
    EXPECT_EQ(get(kIMneedsRender), 1);

    (void)m_caller.CoPutValue(kIMpipelineMode, 1);
    (void)m_caller.CoPutValue(kIMdefGamma, doubleToFixed(1.8));
    put(kIMneedsAnalysis, 0);
    // In this pipeline mode the image type chooses the gamma: type 0 gives 2.2 whatever the
    // default is, and type 2 further down takes the default of 1.8.
    put(kIMimageType, 0);
    EXPECT_EQ(pipe.value(kIMgamma, ImageId(kId)), doubleToFixed(2.2));
    EXPECT_EQ(get(kIMneedsAnalysis), 1);
    put(kIMimageType, 2);
    EXPECT_EQ(pipe.value(kIMgamma, ImageId(kId)), doubleToFixed(1.8));
    m_hub.RemoveCollaborator(&pipe);

    put(kIMneedsRender, 0);
    m_caller.CoPostMessageKeyed(kIMnegLinGainRed, kId); // watched by the value holder
    EXPECT_EQ(get(kIMneedsRender), 1);
    put(kIMneedsRender, 0);
    m_caller.CoPostMessageKeyed(kIMtransparencyLinGainRed, kId); // slide gains are not watched
    EXPECT_EQ(get(kIMneedsRender), 0);
}

/// The rescan verdict as a truth table.
struct VerdictCase
{
    bool buffer;
    int32_t capture;
    int32_t output; ///< final resolution (scale 1)
    // The wanted fields are the client's settings; the used fields are the conditions the record
    // reports for the scan it holds. A difference between them can call for a rescan.
    bool s3lWanted, s3lUsed, irWanted, dustOn, kodachrome, irUsed, noRescan;
    int32_t verdict;
};

TEST_F(ImageAttributes, RescanVerdict)
{
    // At 600 against 600, s3l and infrared both wanted and both unused give 2; with s3l already
    // used, only infrared is lacking and the verdict is 1. A resolution shortfall alone gives 1,
    // but adds nothing to the 2.
    const VerdictCase cases[] = {
        {false, 300, 600, true, false, true, true, false, false, false, 0}, // no buffer
        {true, 300, 600, false, false, false, false, false, false, false, 1},
        {true, 600, 600, false, false, false, false, false, false, false, 0},
        {true, 300, 600, true, false, false, false, false, false, false, 1},
        {true, 300, 600, true, false, true, true, false, false, false, 2},
        {true, 600, 600, true, false, true, true, false, false, false, 2},
        {true, 600, 600, true, true, true, true, false, false, false, 1},
        {true, 600, 600, false, false, true, true, false, true, false, 0},
        {true, 600, 600, false, false, true, false, false, false, false, 0}, // software removal off
        {true, 600, 600, false, false, true, true, true, false, false, 0},   // Kodachrome
        {true, 300, 600, true, false, true, true, false, false, true, 0},    // no rescan allowed
        {true, 0, 600, false, false, false, false, false, false, false, 1},
    };
    for (const VerdictCase& c : cases) {
        renew();
        // Only the image is renewed per row. The record, the resolutions and the pipeline mode
        // outlive it, so every row writes them all.
        m_record.m_hasBuffer = c.buffer;
        m_record.m_conditions = {c.s3lUsed, c.irUsed};
        (void)m_caller.CoPutValue(kIMcaptureResMode, 1);
        (void)m_caller.CoPutValue(kIMactualCaptureResolution, c.capture);
        (void)m_caller.CoPutValueKeyed(kIMfinalResolution, c.output, kId);
        put(kIMs3L, c.s3lWanted);
        put(kIMhwDustAndScratchEnable, c.irWanted);
        put(kIMdustAndScratchEnable, c.dustOn);
        put(kIMkodachrome, c.kodachrome);
        (void)m_caller.CoPutValue(kIMpipelineMode, c.noRescan ? 1 : 0); // document mode never rescans
        EXPECT_EQ(get(kIMrescanPassesNeeded), c.verdict)
            << c.buffer << c.capture << c.s3lWanted << c.s3lUsed << c.irWanted << c.dustOn << c.kodachrome
            << c.irUsed << c.noRescan;
    }
}

} // namespace
} // namespace vortal
