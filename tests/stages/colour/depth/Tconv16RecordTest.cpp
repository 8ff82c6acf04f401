/*
 * Feeds four-sample 16-bit pixels to the conversion stage and checks that they part ways: three
 * samples go down the chain, the fourth into the image record's infrared buffer. The stage finds
 * the record by the image id it was built with, so the id must come from the store.
 */
#include "stages/colour/depth/TunCompress.h"

#include "core/images/CImageRecord.h"
#include "../../../core/images/RecordTestSupport.h"
#include "pipeline/frame/TImageRecDest.h"
#include "pipeline/frame/TbufferBacked.h"

#include <cstring>
#include <gtest/gtest.h>

namespace vortal::test {
namespace {

class Tconv16Infrared : public RecordFixture
{};

/// Colour with infrared: the chain gets red, green and blue; the record's infrared buffer of the image's
/// level holds exactly the fourth samples, line by line.
TEST_F(Tconv16Infrared, TheInfraredBufferHoldsExactlyTheFourthSamples)
{
    const uint32_t id = m_store->newImage();
    ASSERT_NE(id, 0u);
    TImageRecDest* ir = m_store->findRecord(id)->buffer(kIRBuffer, kFullRes);
    ASSERT_NE(ir, nullptr);

    TunCompress stage(m_hub.hub(), static_cast<int32_t>(id));
    TimageMap map;
    map.setFamily(kFamilyWork16);
    map.setFormat(kFmtRgbi64);
    map.setWidth(9);
    map.setHeight(13);
    map.setLevel(kFullRes);
    std::vector<uint16_t> words(9 * 13 * 4);
    // The factor is odd, so the 468 words stay distinct although they wrap at 65536: word 67 is
    // 65472, word 68 is 913. A misplaced sample cannot match by chance.
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = static_cast<uint16_t>(i * 977 + 13);
    std::vector<uint8_t> bytes(words.size() * 2);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    const TestImage image = TestImage::of(map, bytes);

    const ChainRun run = runStage(stage, image, 4, 3);
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run.mapAfterInit.format(), static_cast<uint32_t>(kFmtRgb48));
    const std::vector<uint16_t> colour = run.samples16();
    ASSERT_EQ(colour.size(), 9u * 13 * 3);
    std::vector<uint16_t> fourth;
    for (size_t p = 0; p < 9 * 13; ++p) {
        // Pixel 2 has its colours in words 8 to 10 and its infrared in word 11; its output starts
        // at sample 6.
        for (size_t c = 0; c < 3; ++c)
            ASSERT_EQ(colour[p * 3 + c], words[p * 4 + c]);
        fourth.push_back(words[p * 4 + 3]);
    }

    EXPECT_FALSE(ir->isEmpty());
    TbufferBacked& buffer = *ir->buffer();
    EXPECT_EQ(buffer.map().format(), static_cast<uint32_t>(kFmtGray16));
    EXPECT_EQ(buffer.height(), 13);
    std::vector<uint16_t> stored(9 * 13);
    // Reads all 13 lines at once, two bytes a sample.
    ASSERT_EQ(buffer.readLines(std::span(reinterpret_cast<uint8_t*>(stored.data()), stored.size() * 2), 13),
              kErrNone);
    EXPECT_EQ(stored, fourth);
}

TEST_F(Tconv16Infrared, WithoutARecordTheJobIsRefused)
{
    // No image was created under this id.
    TunCompress stage(m_hub.hub(), 999);
    TimageMap map;
    map.setFamily(kFamilyWork16);
    map.setFormat(kFmtRgbi64);
    map.setWidth(4);
    map.setHeight(2);
    // 4 x 2 pixels of four 16-bit samples make 64 bytes. The refusal comes from init, before lines
    // are pulled.
    const ChainRun run = runStage(stage, TestImage::of(map, std::vector<uint8_t>(64)), 1);
    EXPECT_EQ(run.init, kErrNoMemory);
}

} // namespace
} // namespace vortal::test
