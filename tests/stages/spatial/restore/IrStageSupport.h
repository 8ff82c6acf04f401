#pragma once

// What the infrared dust stage's tests share: a record with the image's infrared plane, the table and
// values the stage reads, a textured scene, and the analysis the per-line passes start from.

#include "stages/spatial/restore/ThwDustnScratchnSmooth.h"

#include "../../../core/images/RecordTestSupport.h"
#include "core/base/CollaboratorHub.h"
#include "core/base/EngineServices.h"
#include "core/images/CImageRecord.h"
#include "pipeline/frame/TImageRecDest.h"
#include "pipeline/frame/TbufferBacked.h"
#include "stages/spatial/SpatialTestSupport.h"
#include "stages/spatial/restore/IrAnalysis.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace vortal::test {

/// The eroded confidence of (x, y): the minimum of the pixel and its four neighbours, its own on the
/// border, / 255.
inline double eroded(const std::vector<uint16_t>& conf, int32_t w, int32_t h, int32_t x, int32_t y)
{
    auto at = [&](int32_t xx, int32_t yy) { return conf[static_cast<size_t>(yy * w + xx)]; };
    if (y == 0 || y == h - 1 || x == 0 || x == w - 1)
        return at(x, y) / 255.0;
    return std::min({at(x, y), at(x - 1, y), at(x + 1, y), at(x, y - 1), at(x, y + 1)}) / 255.0;
}

/// Textured colour with noise, a black frame, and an infrared plane with dips, noise and a scratch.
inline void texturedScene(int32_t w, int32_t h, uint32_t seed, Plane& img, std::vector<uint16_t>& ir)
{
    std::mt19937 g(seed);
    img = Plane::blank(w, h, 3);
    ir.assign(static_cast<size_t>(w * h), 0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const bool frame = x < 2 || y < 1;
            for (int32_t k = 0; k < 3; ++k) {
                const double base = 20000 + 15000 * std::sin(x / 5.0 + k) * std::cos(y / 7.0) + (x > w / 2 ? 9000 : 0);
                img.set(x, y, k) = frame ? 0 : static_cast<uint16_t>(base + static_cast<int32_t>(g() % 3000));
            }
            const bool dip = g() % 23 == 0;
            ir[static_cast<size_t>(y * w + x)] = static_cast<uint16_t>((dip ? 9000 : 52000) + g() % 2000);
        }
    // A bright, flat-coloured patch where strong texture is absent, and a scratch.
    for (int32_t x = 4; x < w - 4; ++x)
        ir[static_cast<size_t>((h / 2) * w + x)] = 3000;
}

/// The confidence plane and edges the stage works from, by the analysis functions.
inline std::vector<uint16_t> analysed(const Plane& img, std::vector<uint16_t> ir, double t1, double t2, ir::ImageEdges& edges)
{
    ir::Decorrelation d;
    EXPECT_EQ(ir::decorrelate(img.data.data(), img.width, img.height, 3, img.width * 3, ir.data(), {}, d), kErrNone);
    if (d.cleaned())
        EXPECT_TRUE(ir::computeConfidence(ir.data(), ir.size(), d.background, d.noise, t1, t2));
    else
        std::fill(ir.begin(), ir.end(), uint16_t{255});
    edges = ir::findImageEdge(img.data.data(), img.width, img.height, 3, img.width * 3);
    return ir;
}

/// A record for the image, the stage's values and its infrared dust table.
class IrStage : public RecordFixture
{
protected:
    void SetUp() override
    {
        RecordFixture::SetUp();
        m_id = m_store->newImage();
        ASSERT_NE(m_id, 0u);
        const ImageId image(m_id);
        m_hub.publish(kIMhwDustAndScratchEnable, image, 1);
        m_hub.publish(kIMkodachrome, image, 0);
        m_hub.publish(kIMdustAndScratchLevel, image, 2);
        setTable({{0, 5, -3.0, -1.0}});
        m_hub.hub()->Services().wholeImageBudget = int64_t{1} << 32;
    }
    void setTable(std::vector<IrDustRow> rows)
    {
        m_rows = std::move(rows);
        m_hub.publish(kIMirDustScratchTableSize, static_cast<int32_t>(m_rows.size()));
        m_hub.publishPointer(kIMirDustScratchTable, m_rows.data());
    }
    /// Stores the infrared plane of the image in the record, as the unpacking stage does.
    void storeInfrared(const std::vector<uint16_t>& plane, int32_t w, int32_t h)
    {
        TImageRecDest* dest = m_store->findRecord(m_id)->buffer(kIRBuffer, kFullRes);
        ASSERT_NE(dest, nullptr);
        TimageMap map;
        map.setFamily(kFamilyWork16);
        map.setFormat(kFmtGray16);
        map.setWidth(w);
        map.setHeight(h);
        map.setLevel(kFullRes);
        dest->buffer()->setMap(map, TbufferBacked::kStoreAsIs);
        ASSERT_EQ(dest->buffer()->writeLines({reinterpret_cast<const uint8_t*>(plane.data()), plane.size() * 2}, h),
                  kErrNone);
        ASSERT_EQ(dest->reloadMap(), kErrNone);
    }
    static TestImage imageOf(const Plane& p, uint32_t dpi = 300)
    {
        TimageMap map;
        map.setFamily(kFamilyWork16);
        map.setFormat(kFmtRgb48);
        map.setWidth(p.width);
        map.setHeight(p.height);
        map.setXResolution(dpi);
        map.setYResolution(dpi);
        map.setLevel(kFullRes);
        std::vector<uint8_t> bytes(p.data.size() * 2);
        std::memcpy(bytes.data(), p.data.data(), bytes.size());
        return TestImage::of(map, std::move(bytes));
    }
    int32_t id() const { return static_cast<int32_t>(m_id); }

    uint32_t m_id = 0;
    std::vector<IrDustRow> m_rows;
};

} // namespace vortal::test
