// From a scan-bed capture to one straightened image per object, through the jobs on the worker: the
// simulated scanner's bed scene, page analysis over Leptonica, then for each region found an image whose
// geometry is set as the model sets it, and the geometry job cutting it out of the bed at the full level.

#include "analysis/page/RegionList.h"
#include "analysis/page/TMerrinSequencer.h"

#include "BedSceneRig.h"
#include "core/base/FixedPoint.h"
#include "core/base/HubPointers.h"
#include "pipeline/jobs/JobTestSupport.h"
#include "pipeline/jobs/TGeometrySequencer.h"
#include "pipeline/pipes/cScannerPrintPipe.h"
#include "platform/driver/SimulatedImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

namespace vortal::test {
namespace {

constexpr int32_t kDpi = 75;
constexpr double kPixelsPerUnit = kDpi / 300.0;

class PageAnalysisToGeometry : public JobRig
{
protected:
    void SetUp() override
    {
        JobRig::SetUp();
        publishPageAnalysisValues(m_hub);
        m_hub.publish(kIMactualCaptureResolution, kDpi);
        m_bedPipe = std::make_unique<cScannerPrintPipe>(m_hub.hub(), m_image, false);
        // The capture, as the preview scan leaves it: the whole flatbed at 75 dpi.
        put(m_image, kIMscanbedID, m_image);
        putRect(m_image, kIMsourceRect, TinchRect(0, 0, 2550, 3508, 300.0));
        put(m_image, kIMscale, doubleToFixed(1.0));
        put(m_image, kIMfinalResolution, kDpi);
        fill(kImageBuffer, kFullRes, bedSceneCapture(kDpi));
    }
    void TearDown() override
    {
        delete static_cast<RegionList*>(m_hub.pointer(kIMpageRegionList));
        m_regionPipes.clear();
        m_bedPipe.reset();
        JobRig::TearDown();
    }

    void put(int32_t image, int32_t id, int32_t value)
    {
        (void)m_probe.CoPutValueKeyed(id, value, static_cast<uint32_t>(image));
    }
    void putRect(int32_t image, int32_t id, TinchRect rect)
    {
        (void)m_probe.CoPutPointerKeyed(id, &rect, static_cast<uint32_t>(image));
    }

    /// An image of the region, its values put as the model puts them for a region found on the bed.
    int32_t regionImage(const RegionListItem& region)
    {
        const auto id = static_cast<int32_t>(m_store->newImage());
        m_regionPipes.push_back(std::make_unique<cScannerPrintPipe>(m_hub.hub(), id, false));
        put(id, kIMscanbedID, m_image);
        putRect(id, kIMsourceRect, region.rect);
        put(id, kIMimageKind, 2);
        put(id, kIMskewAngle, doubleToFixed(region.skew));
        put(id, kIMimageType, region.imageType);
        put(id, kIMorientation, region.orientation);
        return id;
    }

    std::unique_ptr<cScannerPrintPipe> m_bedPipe;
    std::vector<std::unique_ptr<cScannerPrintPipe>> m_regionPipes;
};

/// The sample of an RGB48 image.
uint16_t sampleAt(const std::vector<uint8_t>& bytes, int32_t width, int32_t x, int32_t y, int32_t c)
{
    uint16_t v = 0;
    std::memcpy(&v, bytes.data() + ((size_t(y) * size_t(width) + size_t(x)) * 3 + size_t(c)) * 2, 2);
    return v;
}

TEST_F(PageAnalysisToGeometry, EachRectangleBecomesAnImageOfItsOwnSizeCutStraightFromTheBed)
{
    runThroughWorker(std::make_unique<TMerrinSequencer>(m_hub.hub(), m_image, m_bedPipe.get(), kFullRes));
    const auto* list = static_cast<const RegionList*>(m_hub.pointer(kIMpageRegionList));
    ASSERT_NE(list, nullptr);
    const auto& scene = SimulatedImage::kBedScene;
    ASSERT_EQ(list->count(), int32_t(scene.size()));

    for (int32_t i = 0; i < list->count(); ++i) {
        const RegionListItem& region = *list->item(i);
        // The rectangle of the scene this region stands for: the one whose centre is nearest.
        const BedRectangle* truth = &scene[0];
        for (const BedRectangle& r : scene)
            if (std::hypot(r.centreX - region.rect.centerXPixels(), r.centreY - region.rect.centerYPixels()) <
                std::hypot(truth->centreX - region.rect.centerXPixels(), truth->centreY - region.rect.centerYPixels()))
                truth = &r;
        SCOPED_TRACE(::testing::Message() << "rectangle turned by " << truth->degrees);

        const int32_t id = regionImage(region);
        const TinchRect* box = ReadInchRect(m_probe, kIMrotatedImageRect, static_cast<uint32_t>(id));
        ASSERT_NE(box, nullptr);
        runThroughWorker(std::make_unique<TGeometrySequencer>(m_hub.hub(), m_image, id, m_regionPipes.back().get(),
                                                              *box, kFullRes, false));

        TImageRecDest& out = *m_store->findRecord(static_cast<uint32_t>(id))->buffer(kImageBuffer, kFullRes);
        ASSERT_FALSE(out.isEmpty());
        EXPECT_NEAR(out.getRotationAngle(), region.skew, 1e-3) << "the record keeps the angle applied";
        const BufferState state = this->state(out);
        std::unique_ptr<TfullImageSource> replay = out.makeSource();
        ASSERT_NE(replay, nullptr);
        const TimageMap map = replay->getOutputMap();
        replay.reset();
        // The object's own size at the capture's resolution (the analysis finds it within 3 pixels), less
        // the 2 pixels that the deskew leaves out of a turned image.
        const int32_t w = map.width(), h = map.height();
        const double inset = region.skew != 0.0 ? 2.0 : 0.0;
        EXPECT_NEAR(w, truth->width * kPixelsPerUnit - inset, 3.0);
        EXPECT_NEAR(h, truth->height * kPixelsPerUnit - inset, 3.0);
        ASSERT_EQ(state.bytes.size(), size_t(w) * size_t(h) * 6);

        // Plain code: a pixel of the straightened image lies, on the bed, at the true rectangle's centre
        // plus its own-axes offset turned by the rectangle's angle. Patches 6 pixels in from each corner lie
        // inside the object, so they hold its levels (32..200), never the white bed: a box of the box, a
        // wrong turn or a shifted crop would bring white in there.
        const double a = truth->degrees * std::numbers::pi / 180.0;
        for (const auto& [cx, cy] : {std::pair{6, 6}, {w - 7, 6}, {6, h - 7}, {w - 7, h - 7}, {w / 2, h / 2}}) {
            for (int32_t dy = -1; dy <= 1; ++dy)
                for (int32_t dx = -1; dx <= 1; ++dx) {
                    const int32_t x = cx + dx, y = cy + dy;
                    const double u = (x + 0.5 - 0.5 * w) / kPixelsPerUnit, v = (y + 0.5 - 0.5 * h) / kPixelsPerUnit;
                    const double bedX = truth->centreX + u * std::cos(a) - v * std::sin(a);
                    const double bedY = truth->centreY + u * std::sin(a) + v * std::cos(a);
                    EXPECT_TRUE(truth->contains(bedX, bedY)) << "pixel " << x << ", " << y << " is off the object";
                    for (int32_t c = 0; c < 3; ++c) {
                        const uint16_t got = sampleAt(state.bytes, w, x, y, c);
                        EXPECT_GE(got, 32 * 257) << "pixel " << x << ", " << y;
                        EXPECT_LE(got, 200 * 257) << "pixel " << x << ", " << y;
                    }
                }
        }
        // At the centre, the levels of the bed where plain code puts it, within what a pixel or two of
        // placement changes in the scene's ramps (a ramp's wrap nearby leaves nothing to compare).
        const double bedX = truth->centreX * kPixelsPerUnit - 0.5, bedY = truth->centreY * kPixelsPerUnit - 0.5;
        const auto bedLevel = [](int64_t x, int64_t y, int32_t c) { return int32_t(SimulatedImage::sceneSample(y, x, c, 16)); };
        for (int32_t c = 0; c < 3; ++c) {
            const int64_t x0 = std::lround(bedX), y0 = std::lround(bedY);
            int32_t low = 65535, high = 0;
            for (int64_t y = y0 - 3; y <= y0 + 3; ++y)
                for (int64_t x = x0 - 3; x <= x0 + 3; ++x) {
                    low = std::min(low, bedLevel(x, y, c));
                    high = std::max(high, bedLevel(x, y, c));
                }
            if (high - low > 8000)
                continue;
            EXPECT_NEAR(sampleAt(state.bytes, w, w / 2, h / 2, c), bedLevel(x0, y0, c), 2500) << "channel " << c;
        }
    }
    EXPECT_EQ(m_bedPipe->input(), nullptr);
}

} // namespace
} // namespace vortal::test
