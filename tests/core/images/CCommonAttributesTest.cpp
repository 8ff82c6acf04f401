/*
 * Checks how scan settings are derived from one another: whether a second scan is needed, the
 * capture resolution, the scan source and the render marks. A Caller puts values on the hub and
 * reads the results back, while a TestBoard plays the device: it publishes the capabilities and
 * also receives what a source selection writes. The rules react to puts, so several tests change
 * an input and then repeat a put before they read. State carries over within a test, and many
 * expectations depend on the steps above them.
 */
#include "core/images/CCommonAttributes.h"

#include "AttributesFixture.h"
#include "core/base/FixedPoint.h"
#include "core/images/CDefaultImageAttributes.h"
#include "core/images/CImageAttributes.h"
#include "core/images/CScanAttributes.h"

#include <gtest/gtest.h>

namespace vortal {
namespace {

using test::Caller;
using test::TestBoard;

class CommonAttributes : public ::testing::Test
{
protected:
    // The body runs after the members are built, so the attribute objects exist before these
    // device values do and have to pick them up later.
    CommonAttributes()
    {
        m_device.publish(kIMminPreviewResolution, 75);
        m_device.publish(kIMmaxPreviewResolution, 300);
        m_device.publish(kIMmaxSourceResolution, 1200);
        m_device.publish(kIMuseADF, 0);
        m_device.publish(kIMuseADFDuplex, 0);
        m_device.publish(kIMmediaFormat, 0);
        m_device.publish(kIMmediaType, 0);
    }
    int32_t get(int32_t id) { return m_caller.CoGetValue(id); }
    void put(int32_t id, int32_t value) { (void)m_caller.CoPutValue(id, value); }
    /// The default output resolution: final resolution x scale.
    void needs(int32_t resolution, double scale = 1.0)
    {
        // The scale is written on each call, so a 1.5 from an earlier call falls back to 1.0
        // unless it is passed again.
        put(kIMdefFinalResolution, resolution);
        (void)m_caller.CoPutDouble(kIMdefScale, scale);
    }

    // The hub comes first because the other members are given its address; members are destroyed
    // in reverse order, so it also outlives them.
    CollaboratorHub m_hub;
    TestBoard m_device{&m_hub};
    CCommonAttributes m_common{&m_hub};
    CScanAttributes m_scan{&m_hub};
    CDefaultImageAttributes m_defaults{&m_hub};
    Caller m_caller{&m_hub};
};

TEST_F(CommonAttributes, NoRescanWithoutUserInterface)
{
    put(kIMuserInterface, 0);
    // 200 x 1.5 = 300 just meets the largest preview resolution published by the fixture, so the
    // preview can serve as the final scan; 301 below is one too many.
    needs(200, 1.5);
    put(kIMuserInterface, 0); // the rule runs on the put
    EXPECT_EQ(get(kIMnoRescan), 1);
    needs(301);
    put(kIMuserInterface, 0);
    EXPECT_EQ(get(kIMnoRescan), 0);

    // The adapter: W = H = 3000 (10 inches); the preview is kept below 256 MB.
    m_device.publish(kIMareaWidth, 3000);
    m_device.publish(kIMareaHeight, 3000);
    put(kIMuseQUM, 1);
    // With the adapter the 300 limit no longer decides, the size does: 650 over 10 inches gives
    // 6500 x 6500, about 42 million pixels, and still passes, while 700 gives 49 million and does
    // not.
    for (auto [needed, expected] : {std::pair{300, 1}, {650, 1}, {700, 0}}) {
        needs(needed);
        put(kIMuserInterface, 0);
        EXPECT_EQ(get(kIMnoRescan), expected) << needed;
    }
    m_device.publish(kIMareaWidth, 2000000000); // the size saturates instead of overflowing
    put(kIMuserInterface, 0);
    EXPECT_EQ(get(kIMnoRescan), 0);
}

TEST_F(CommonAttributes, NoRescanWithUserInterfaceOnlyForDocumentsFeedersAndNetwork)
{
    // 100 is well below the preview limit, so the 0 below comes from the user interface being on
    // and not from the resolution.
    needs(100);
    put(kIMuserInterface, 1);
    EXPECT_EQ(get(kIMnoRescan), 0);
    put(kIMnetworkMode, 2);
    EXPECT_EQ(get(kIMnoRescan), 1);
    put(kIMnetworkMode, 1);
    put(kIMpipelineMode, 1);
    EXPECT_EQ(get(kIMnoRescan), 1);
    put(kIMpipelineMode, 0);
    EXPECT_EQ(get(kIMnoRescan), 0);
}

TEST_F(CommonAttributes, CaptureResolution)
{
    // 50 is raised to the preview minimum of 75. 400 is above the preview maximum of 300, so a
    // second scan will follow and the preview drops to the minimum as well.
    for (auto [needed, expected] : {std::pair{200, 200}, {50, 75}, {400, 75}}) {
        needs(needed); // the put of the default is heard and recomputes
        EXPECT_EQ(get(kIMcaptureResolution), expected) << needed;
        EXPECT_EQ(get(kIMactualCaptureResolution), expected);
    }
    put(kIMnetworkMode, 2); // no rescan
    // Without a second scan this one must deliver the output, so 2400 is cut to the source maximum
    // of 1200 and not to the preview range; pipeline mode lowers that ceiling to 600.
    needs(2400);
    EXPECT_EQ(get(kIMcaptureResolution), 1200);
    put(kIMpipelineMode, 1);
    EXPECT_EQ(get(kIMcaptureResolution), 600);

    put(kIMcaptureResolution, 1000); // mode 0: ignored
    EXPECT_EQ(get(kIMcaptureResolution), 600);
    put(kIMcaptureResMode, 1);
    // Mode 1 accepts the client's value but still limits it: 1200 meets the pipeline ceiling of
    // 600, and 50 is raised to 75.
    put(kIMcaptureResolution, 1200);
    EXPECT_EQ(get(kIMcaptureResolution), 600);
    put(kIMcaptureResolution, 50);
    EXPECT_EQ(get(kIMcaptureResolution), 75);
    EXPECT_EQ(get(kIMactualCaptureResolution), 75);
    needs(300); // mode 1: the client's value stays
    EXPECT_EQ(get(kIMcaptureResolution), 75);
}

/// Scan-source choice as a truth table: what each selection puts, on a device that has every source.
struct SourceCase
{
    int32_t selection;
    int32_t mediaFormat, mediaType, useAdf, duplex, useQum, photNeg, autoColor, orientation, mirror;
};

TEST_F(CommonAttributes, ScanSourceTable)
{
    m_device.publish(kIMhasQUM, 1);
    m_device.publish(kIMhasQUMSecondSource, 1);
    m_device.publish(kIMadfReady, 1);
    m_device.publish(kIMadfSimplexCapable, 1);
    m_device.publish(kIMadfDuplex, 1);
    m_device.publish(kIMqumOrientation, 270);
    m_device.publish(kIMsourceMirrorQUM, 1);
    m_device.publish(kIMadfOrientation, 450);
    // One bit for each source: 1 + 2 + 4 + 8 + 16 = 31.
    EXPECT_EQ(get(kIMscanSourceReady), 31);

    const SourceCase cases[] = {
        {1, 3, 17, 0, 0, 0, 0, 0, 0, 0}, {2, 1, 11, 0, 0, 1, 0, 0, 3, 1},  {4, 2, 1, 0, 0, 1, 1, 1, 3, 1},
        {8, 3, 17, 1, 0, 0, 0, 0, 5, 0}, {16, 3, 17, 1, 1, 0, 0, 0, 5, 0},
    };
    // The cases share one set of objects, so each selection must also undo the one before: 4 turns
    // the negative and automatic colour flags on, and 8 expects them off again.
    for (const SourceCase& c : cases) {
        put(kIMscanSourceSelection, c.selection);
        EXPECT_EQ(get(kIMscanSourceSelection), c.selection);
        EXPECT_EQ(m_device.value(kIMmediaFormat), c.mediaFormat) << c.selection;
        EXPECT_EQ(m_device.value(kIMmediaType), c.mediaType) << c.selection;
        EXPECT_EQ(m_device.value(kIMuseADF), c.useAdf) << c.selection;
        EXPECT_EQ(m_device.value(kIMuseADFDuplex), c.duplex) << c.selection;
        EXPECT_EQ(get(kIMuseQUM), c.useQum) << c.selection;
        EXPECT_EQ(get(kIMphotNeg), c.photNeg) << c.selection;
        EXPECT_EQ(get(kIMdefAutoColor), c.autoColor) << c.selection;
        EXPECT_EQ(get(kIMsourceOrientation), c.orientation) << c.selection; // degrees / 90, kept as given
        EXPECT_EQ(get(kIMsourceMirror), c.mirror) << c.selection;
        EXPECT_EQ(get(kIMnoRescan), c.useAdf) << c.selection; // feeder pages are never scanned twice
    }
    m_device.publish(kIMadfOrientation, -90);
    put(kIMscanSourceSelection, 8);
    EXPECT_EQ(get(kIMsourceOrientation), -1);
}

TEST_F(CommonAttributes, ScanSourceRefusals)
{
    EXPECT_EQ(get(kIMscanSourceReady), 1);
    EXPECT_EQ(get(kIMscanSourceSelection), 1); // chosen lazily on the first get
    m_device.publish(kIMhasQUM, 1);
    // A refused selection leaves the current one in place, so 1 is still read back.
    put(kIMscanSourceSelection, 4); // no second source
    EXPECT_EQ(get(kIMscanSourceSelection), 1);
    m_device.publish(kIMuseADF, 7);
    put(kIMscanSourceSelection, 3); // shares a bit but is no source: the feeder switch is reset first
    EXPECT_EQ(get(kIMscanSourceSelection), 1);
    EXPECT_EQ(m_device.value(kIMuseADF), 0);
    m_device.publish(kIMerrorCode, 5);
    EXPECT_EQ(get(kIMscanSourceReady), 0);
    m_device.publish(kIMerrorCode, 0);
    // Bit 1 drops out for this scanner type, while bit 2 stays because kIMhasQUM is still 1 from
    // above.
    m_device.publish(kIMhwScannerType, 1);
    EXPECT_EQ(get(kIMscanSourceReady), 2);
}

TEST_F(CommonAttributes, RenderRectangleMarksEveryCutOutImage)
{
    CImageAttributes bed(&m_hub, 1);
    CImageAttributes cut(&m_hub, 2);
    ImageIdList ids = {1, 2};
    m_device.publishPointer(kIMimageIdList, &ids);
    (void)m_caller.CoPutValueKeyed(kIMscanbedImage, 1, 1);
    for (uint32_t id : {1u, 2u})
        (void)m_caller.CoPutValueKeyed(kIMneedsRender, 0, id);
    (void)m_caller.CoPutPointer(kIMrenderRect, nullptr);
    // The marks were cleared just before, so the 1 on image 2 comes from the rectangle put; image
    // 1 is flagged as the scan bed and is passed over.
    EXPECT_EQ(m_caller.CoGetValueKeyed(kIMneedsRender, 1), 0);
    EXPECT_EQ(m_caller.CoGetValueKeyed(kIMneedsRender, 2), 1);
    TpixelRect window(0, 0, 480, 640);
    (void)m_caller.CoPutPointer(kIMrenderRect, &window);
    EXPECT_EQ(*static_cast<const TpixelRect*>(m_caller.CoGetPointer(kIMrenderRect)), window);
}

TEST_F(CommonAttributes, ScanAttributes)
{
    put(kIMscanS3L, 9);
    put(kIMuseQUM, 0x102);
    // One put is reduced to a flag, 9 to 1, the other to its low byte, 0x102 to 2.
    EXPECT_EQ(get(kIMscanS3L), 1);
    EXPECT_EQ(get(kIMuseQUM), 2);
    EXPECT_EQ(get(kIMresLevel), 2);
    CImageAttributes image(&m_hub, 3);
    m_device.publish(kIMcurrentImageID, 3);
    (void)m_caller.CoPutValueKeyed(kIMdeepPixel, 1, 3);
    m_device.publish(kIMhwBitDepth, 8);
    // The current image asks for deep pixels, but 8 bits of hardware depth are not enough; the
    // same request holds at 16.
    EXPECT_EQ(get(kIMscanDeepPixel), 0);
    m_device.publish(kIMhwBitDepth, 16);
    EXPECT_EQ(get(kIMscanDeepPixel), 1);
}

} // namespace
} // namespace vortal
