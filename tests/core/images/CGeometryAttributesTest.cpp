/*
 * Checks the geometry of one image: angles, orientation, mirror, scale, resolutions and the
 * rectangles derived from them. Values are keyed by image id, and a cut-out finds its scan bed
 * through kIMscanbedID; the bed's size is needed to convert between the source frame and the
 * turned or mirrored image frame. Puts may be corrected, may mark the image for later work and may
 * post messages, so the tests read back the value, the marks and what the Caller heard. Rectangle
 * sizes come in two units: pixels at the rectangle's own resolution, and hundredths of an inch.
 */
#include "core/images/CGeometryAttributes.h"

#include "AttributesFixture.h"
#include "core/base/FixedPoint.h"
#include "core/images/CCommonAttributes.h"
#include "core/images/CDefaultImageAttributes.h"

#include <gtest/gtest.h>
#include <limits>
#include <memory>

namespace vortal {
namespace {

using test::Caller;
using test::TestBoard;

constexpr uint32_t kBed = 1;
constexpr uint32_t kCut = 2;

class GeometryAttributes : public ::testing::Test
{
protected:
    // Listening starts here, so the counts in the tests include each such message from the first
    // put on.
    GeometryAttributes() { m_caller.listen(kIMrescanPassesNeeded); }

    int32_t get(int32_t id, uint32_t key = kCut) { return m_caller.CoGetValueKeyed(id, key); }
    double getReal(int32_t id, uint32_t key = kCut) { return m_caller.CoGetDoubleKeyed(id, key); }
    void put(int32_t id, int32_t value, uint32_t key = kCut)
    {
        (void)m_caller.CoPutValueKeyed(id, value, key);
    }
    void putReal(int32_t id, double value, uint32_t key = kCut)
    {
        (void)m_caller.CoPutDoubleKeyed(id, value, key);
    }
    // Copies the rectangle out, so a later put or recalculation cannot change a result already
    // read. The id must be one that answers with a TinchRect, because the pointer is used
    // unchecked.
    TinchRect rect(int32_t id, uint32_t key = kCut)
    {
        return *static_cast<const TinchRect*>(m_caller.CoGetPointerKeyed(id, key));
    }
    // The address passed is that of the parameter, which is gone after the call; the later
    // read-backs work because the receiver takes the contents during the put.
    void putRect(int32_t id, TinchRect r, uint32_t key = kCut)
    {
        (void)m_caller.CoPutPointerKeyed(id, &r, key);
    }

    CollaboratorHub m_hub;
    TestBoard m_device{&m_hub};
    // Built before the two geometry objects, which take their start values of 200 and 1.0 from it.
    CDefaultImageAttributes m_defaults{&m_hub};
    CCommonAttributes m_common{&m_hub};
    CGeometryAttributes m_bed{&m_hub, kBed};
    CGeometryAttributes m_cut{&m_hub, kCut};
    Caller m_caller{&m_hub};
};

TEST_F(GeometryAttributes, StartsFromTheDefaults)
{
    EXPECT_EQ(get(kIMfinalResolution), 200);
    EXPECT_EQ(getReal(kIMscale), 1.0);
    EXPECT_EQ(get(kIMoutputResolution), 200);
    EXPECT_EQ(rect(kIMimageRect).resolution(), 300.0);
    EXPECT_EQ(get(kIMneedsGeometry), 0);
    EXPECT_EQ(m_caller.CoGetValue(kIMorientation), 0); // nothing answers unkeyed
}

TEST_F(GeometryAttributes, AnglesAreClampedAndMarkGeometry)
{
    putReal(kIMsmallAngleRotation, 60.0);
    EXPECT_EQ(getReal(kIMsmallAngleRotation), 45.0);
    EXPECT_EQ(get(kIMneedsGeometry), 1);
    putReal(kIMsmallAngleRotation, -50.0);
    EXPECT_EQ(getReal(kIMsmallAngleRotation), -45.0);

    // Cleared so that the mark checked below must come from the skew angle, which also replaces
    // the small rotation: -45 becomes 2.5.
    put(kIMneedsGeometry, 0);
    putReal(kIMskewAngle, 2.5);
    EXPECT_EQ(getReal(kIMskewAngle), 2.5);
    EXPECT_EQ(getReal(kIMsmallAngleRotation), 2.5);
    EXPECT_EQ(get(kIMneedsGeometry), 1);

    m_caller.listen(kIMsmallAngleRotation);
    put(kIMmirror, 1);
    // A delta is subtracted while the image is mirrored: 2.5 - 1.0 = 1.5. It is used up by the put
    // and reads back as 0.
    putReal(kIMsmallAngleDelta, 1.0);
    EXPECT_EQ(getReal(kIMsmallAngleRotation), 1.5);
    EXPECT_TRUE(m_caller.heard(kIMsmallAngleRotation, kCut));
    EXPECT_EQ(get(kIMsmallAngleDelta), 0);
}

TEST_F(GeometryAttributes, OrientationIsKeptAsGivenAndEveryChangeMarksTheConversions)
{
    // A direct put keeps 5 as it is, whereas the delta below wraps: 3 + 1 gives 0.
    put(kIMorientation, 5);
    EXPECT_EQ(get(kIMorientation), 5);
    EXPECT_EQ(get(kIMneedsConvert), 1);
    EXPECT_EQ(get(kIMneedsFullResConvert), 1);

    put(kIMorientation, 3);
    put(kIMneedsConvert, 0);
    put(kIMneedsFullResConvert, 0);
    m_caller.listen(kIMorientation);
    put(kIMorientationDelta, 1);
    EXPECT_EQ(get(kIMorientation), 0);
    EXPECT_TRUE(m_caller.heard(kIMorientation, kCut));
    EXPECT_EQ(get(kIMneedsConvert), 1); // the delta turns the image like a direct put
    EXPECT_EQ(get(kIMneedsFullResConvert), 1);

    put(kIMneedsConvert, 0);
    put(kIMorientationDelta, 4); // a full turn changes nothing
    EXPECT_EQ(get(kIMorientation), 0);
    EXPECT_EQ(get(kIMneedsConvert), 0);

    put(kIMmirror, 1);
    // 0 - 1 wraps to 3.
    put(kIMorientationDelta, 1); // subtracted while mirrored
    EXPECT_EQ(get(kIMorientation), 3);
    put(kIMorientationDelta, std::numeric_limits<int32_t>::min()); // no overflow
    // The smallest int32 is a multiple of 4, so the turn must stay the same: the result 2147483643
    // is 3 modulo 4, as before.
    EXPECT_EQ(get(kIMorientation), std::numeric_limits<int32_t>::max() - 4);
}

TEST_F(GeometryAttributes, MirrorTwoFoldsAHalfTurn)
{
    put(kIMorientation, 1);
    put(kIMmirror, 2);
    // Mirror 2 adds a half turn to the orientation, 1 + 2 = 3, and still reads back as 2; leaving
    // it takes the half turn out again.
    EXPECT_EQ(get(kIMorientation), 3);
    EXPECT_EQ(get(kIMmirror), 2);
    put(kIMmirror, 0);
    EXPECT_EQ(get(kIMorientation), 1);
    put(kIMneedsConvert, 0);
    put(kIMmirror, 0); // the same mirror still marks the conversions
    EXPECT_EQ(get(kIMneedsConvert), 1);
}

TEST_F(GeometryAttributes, ScaleAndResolutions)
{
    m_caller.listen(kIMscale);
    putReal(kIMscale, 30.0);
    EXPECT_EQ(getReal(kIMscale), 24.0);
    EXPECT_EQ(m_caller.count(kIMscale), 2); // the put's own notice and the post of the change
    EXPECT_EQ(m_caller.count(kIMrescanPassesNeeded), 1);
    // A change of 0.005 is too small to count: the stored 24.0 stays, and neither the post of the
    // change nor the rescan message goes out.
    putReal(kIMscale, 24.0 - 0.005);
    EXPECT_EQ(getReal(kIMscale), 24.0);
    EXPECT_EQ(m_caller.count(kIMscale), 3); // only the put's own notice
    EXPECT_EQ(m_caller.count(kIMrescanPassesNeeded), 1);

    put(kIMfinalResolution, 0);
    // A resolution of 0 is replaced by 150.
    EXPECT_EQ(get(kIMfinalResolution), 150);
    EXPECT_TRUE(m_caller.heard(kIMrescanPassesNeeded, 0));
    put(kIMfinalResolution, 300);
    putReal(kIMscale, 0.5);
    // Output resolution is final resolution x scale: 300 x 0.5 = 150.
    EXPECT_EQ(get(kIMoutputResolution), 150);
    put(kIMfinalResolution, std::numeric_limits<int32_t>::max());
    putReal(kIMscale, 24.0);
    EXPECT_EQ(get(kIMoutputResolution), std::numeric_limits<int32_t>::max()); // saturates
}

TEST_F(GeometryAttributes, ImageRectangleIsCorrectedAndPostedBack)
{
    // The bed names itself as its scan bed and the cut-out names the bed, which gives the cut-out
    // a 10 by 10 inch page to lie on.
    put(kIMscanbedID, kBed, kBed);
    put(kIMscanbedID, kBed);
    putRect(kIMsourceRect, TinchRect(0, 0, 3000, 3000, 300.0), kBed);
    m_caller.listen(kIMimageRect);
    (void)m_caller.CoPutValue(kIMactualCaptureResolution, 100); // a pixel is a hundredth of an inch

    // 100 x 2 pixels is too flat: the height is raised to 5, a twentieth of the width, and the
    // corrected rectangle is posted. The next case follows the same ratio, 1000 / 20 = 50.
    putRect(kIMimageRect, TinchRect(100, 100, 200, 102, 100.0));
    EXPECT_EQ(rect(kIMimageRect).pixelHeight(), 5);
    EXPECT_EQ(rect(kIMimageRect).pixelWidth(), 100);
    EXPECT_TRUE(m_caller.heard(kIMimageRect, 0));
    EXPECT_EQ(get(kIMneedsGeometry), 1);

    // Without this the earlier message would satisfy the next check.
    m_caller.m_heard.clear();
    putRect(kIMimageRect, TinchRect(0, 100, 1000, 110, 100.0));
    EXPECT_EQ(rect(kIMimageRect).pixelWidth(), 1000);
    EXPECT_EQ(rect(kIMimageRect).pixelHeight(), 50);
    EXPECT_TRUE(m_caller.heard(kIMimageRect, 0));

    m_caller.m_heard.clear();
    putRect(kIMimageRect, TinchRect(100, 100, 400, 300, 100.0));
    EXPECT_FALSE(m_caller.heard(kIMimageRect, 0)); // nothing to correct

    // Without a capture resolution the rectangle keeps its size instead of collapsing.
    (void)m_caller.CoPutValue(kIMactualCaptureResolution, 0);
    putRect(kIMimageRect, TinchRect(100, 100, 400, 300, 300.0));
    EXPECT_EQ(rect(kIMimageRect).pixelWidth(), 300);
    EXPECT_EQ(rect(kIMimageRect).pixelHeight(), 200);
}

/// The final-size examples: an image rectangle 600 x 400 at 300 dpi, orientation 1, delivered at 150 dpi.
TEST_F(GeometryAttributes, FinalSizeExamples)
{
    struct Case
    {
        int32_t left, top;
        int32_t width, height;
    };
    // The quarter turn swaps 600 x 400 to 400 x 600, and 300 to 150 dpi halves that to 200 x 300.
    // Edges are truncated one by one, so the position matters: from -49.5 to 250.5 becomes -49 to
    // 250, which is 299.
    const Case cases[] = {{300, 300, 200, 300}, {0, 0, 200, 299}}; // an edge at -49.5 truncates to -49
    for (const Case& c : cases) {
        putRect(kIMsourceRect, TinchRect(c.left, c.top, c.left + 600, c.top + 400, 300.0));
        put(kIMorientation, 1);
        putReal(kIMscale, 1.0);
        put(kIMfinalResolution, 150);
        const TinchRect size = rect(kIMfinalSize);
        EXPECT_EQ(size.left(), 0);
        EXPECT_EQ(size.top(), 0);
        EXPECT_EQ(size.pixelWidth(), c.width) << c.left;
        EXPECT_EQ(size.pixelHeight(), c.height) << c.left;
        EXPECT_EQ(size.resolution(), 150.0);
    }
    put(kIMorientation, -1); // taken modulo 4: three quarter turns swap the sides too
    EXPECT_EQ(rect(kIMfinalSize).pixelWidth(), 200);
    put(kIMorientation, 6);
    // 6 is 2 modulo 4, a half turn, so the sides are not swapped and the width is 600 / 2 = 300.
    EXPECT_EQ(rect(kIMfinalSize).pixelWidth(), 300);

    put(kIMfinalResolution, std::numeric_limits<int32_t>::max()); // saturates, no overflow
    EXPECT_GT(rect(kIMfinalSize).pixelWidth(), 0);
}

TEST_F(GeometryAttributes, ComputedRectanglesHaveTheirOwnResults)
{
    putRect(kIMsourceRect, TinchRect(0, 0, 600, 400, 300.0));
    putRect(kIMreferenceRect, TinchRect(0, 0, 100, 100, 300.0));
    putReal(kIMsmallAngleRotation, 10.0);
    const auto* rotatedImage =
        static_cast<const TinchRect*>(m_caller.CoGetPointerKeyed(kIMrotatedImageRect, kCut));
    // A copy taken before the second request, to show whether that request overwrites what the
    // first pointer refers to.
    const TinchRect imageBox = *rotatedImage;
    const auto* rotatedReference =
        static_cast<const TinchRect*>(m_caller.CoGetPointerKeyed(kIMrotatedReferenceRect, kCut));
    EXPECT_NE(static_cast<const void*>(rotatedImage), static_cast<const void*>(rotatedReference));
    EXPECT_EQ(rotatedImage->width(), imageBox.width()); // the reference request left it alone
    EXPECT_GT(rotatedImage->width(), rect(kIMimageRect).width());
    EXPECT_LT(rotatedReference->width(), rotatedImage->width());

    // A put of the turned box gives back the image rectangle.
    putRect(kIMrotatedImageRect, imageBox);
    // 600 pixels at 300 dpi are 2 inches, hence 200 hundredths, and 400 pixels are 133.33. The
    // height has a looser tolerance because its expected value is written with six decimals.
    EXPECT_NEAR(rect(kIMimageRect).width(), 200.0, 1e-9);
    EXPECT_NEAR(rect(kIMimageRect).height(), 133.333333, 1e-5);
}

/// The source frame and the image frame under every orientation and mirror of the scan source.
class GeometryFrames : public ::testing::TestWithParam<int>
{};

TEST_P(GeometryFrames, MappingsInvertAndMatchTheTurn)
{
    // The parameter packs both settings: 0 to 3 are the turns without a mirror, 4 to 7 the same
    // turns with it, so 5 means one turn, mirrored.
    const int32_t turns = GetParam() % 4;
    const bool mirror = GetParam() >= 4;
    CollaboratorHub hub;
    TestBoard device(&hub);
    // Shifts each turn out of the range 0 to 3: 0, 1, 2 and 3 are published as 4, -3, 6 and -1.
    device.publish(kIMsourceOrientation, turns + 4 * (turns % 2 == 0 ? 1 : -1)); // used modulo 4
    device.publish(kIMsourceMirror, mirror ? 1 : 0);
    device.publish(kIMactualCaptureResolution, 300);
    CGeometryAttributes bed(&hub, kBed);
    CGeometryAttributes cut(&hub, kCut);
    Caller caller(&hub);
    for (uint32_t id : {kBed, kCut})
        (void)caller.CoPutValueKeyed(kIMscanbedID, static_cast<int32_t>(kBed), id);

    // The scan bed, 10 x 8 inches, not square, so that a mirror in the wrong page would show.
    constexpr double kW = 1000.0;
    constexpr double kH = 800.0;
    // 3000 x 2400 pixels at 300 dpi are the 1000 x 800 hundredths of kW and kH. Both mappings, W -
    // x and H - y, need this size, so the bed's rectangle is put before the cut-out's.
    TinchRect page(0, 0, 3000, 2400, 300.0);
    (void)caller.CoPutPointerKeyed(kIMsourceRect, &page, kBed);
    TinchRect source(300, 150, 900, 1050, 300.0); // centre (200, 200), size 200 x 300 hundredths
    (void)caller.CoPutPointerKeyed(kIMsourceRect, &source, kCut);
    const TinchRect image = *static_cast<const TinchRect*>(caller.CoGetPointerKeyed(kIMimageRect, kCut));

    // The image frame by hand: mirror x -> W - x, then each quarter turn (x, y) -> (H - y, x) with the page
    // turning too.
    double x = mirror ? kW - 200.0 : 200.0;
    double y = 200.0;
    double w = kW;
    double h = kH;
    double sw = 200.0;
    double sh = 300.0;
    for (int32_t t = 0; t < turns; ++t) {
        // The new x needs the old y and the page height before this turn, so it is kept aside
        // until y is set, and the sides are swapped last. Mirrored with one turn, (800, 200) on
        // 1000 x 800 becomes (600, 800) on 800 x 1000, and the rectangle becomes 300 x 200.
        const double nx = h - y;
        y = x;
        x = nx;
        std::swap(w, h);
        std::swap(sw, sh);
    }
    EXPECT_NEAR(image.centerX(), x, 1e-9);
    EXPECT_NEAR(image.centerY(), y, 1e-9);
    EXPECT_NEAR(image.width(), sw, 1e-9);
    EXPECT_NEAR(image.height(), sh, 1e-9);

    // Putting that image rectangle back derives the source rectangle we started from.
    TinchRect again = image;
    (void)caller.CoPutPointerKeyed(kIMimageRect, &again, kCut);
    // The way back has to undo the turns before the mirror, the reverse of the order above;
    // otherwise the centre would miss (200, 200) for some combinations.
    const TinchRect back = *static_cast<const TinchRect*>(caller.CoGetPointerKeyed(kIMsourceRect, kCut));
    EXPECT_NEAR(back.centerX(), 200.0, 1e-9);
    EXPECT_NEAR(back.centerY(), 200.0, 1e-9);
    EXPECT_NEAR(back.width(), 200.0, 1e-9);
    EXPECT_NEAR(back.height(), 300.0, 1e-9);
}

// The end of the range is exclusive, so the parameters run from 0 to 7.
INSTANTIATE_TEST_SUITE_P(AllTurnsAndMirrors, GeometryFrames, ::testing::Range(0, 8));

} // namespace
} // namespace vortal
