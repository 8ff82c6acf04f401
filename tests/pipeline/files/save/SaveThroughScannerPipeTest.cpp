// The save job through a real scanner pipe: the print pipe's own save chain, from the production factory,
// takes the record to the file, which libtiff reads back.

#include "pipeline/files/save/TsaveToFileSequencer.h"

#include "SaveFixtures.h"
#include "pipeline/pipes/cScannerPrintPipe.h"
#include "platform/imaging/KitOracles.h"

#include <gtest/gtest.h>

namespace vortal::test {
namespace {

// Swaps the fixture's stand-alone pipe for a cScannerPrintPipe on the same hub and record id, so
// the job gets its save chain from that pipe.
class SaveThroughScannerPipe : public SaveFixture
{
protected:
    void SetUp() override
    {
        // The base set-up comes first because the pipe below is constructed from the fixture's hub
        // and record id.
        SaveFixture::SetUp();
        m_print = std::make_unique<cScannerPrintPipe>(m_hub.hub(), m_id, false);
        m_hub.publish(kIMblackIsZero, ImageId(m_id), 1); // no inversion: samples as stored
    }
    void TearDown() override
    {
        // The pipe was built on the fixture's hub, so it is destroyed before the base class tears
        // down.
        m_print.reset();
        SaveFixture::TearDown();
    }

    Status saveThroughPrintPipe(const std::filesystem::path& file, int32_t type)
    {
        // The file type goes to two places, the hub value and the job's constructor argument, and
        // both must agree.
        m_hub.set(kIMfinalFileType, type);
        TsaveToFileSequencer job(m_hub.hub(), m_id, m_print.get(), kFullRes, file.wstring(), type);
        return runJob(job).first;
    }

    std::unique_ptr<cScannerPrintPipe> m_print;
};

/// At the record's own size and resolution the chain changes no pixel (neutral settings, 16 to 8 bits); at
/// twice the resolution it doubles the size.
TEST_F(SaveThroughScannerPipe, ThePrintPipesSaveChainWritesATiffOfTheRecord)
{
    constexpr int32_t w = 37, h = 23;
    struct Case
    {
        int32_t resolution;
        int32_t width, height;
        const char* name;
    };
    // 37 pixels at 300 and 74 pixels at 600 cover the same length, so the second case has to come
    // out at 74 by 46.
    const Case cases[] = {{300, w, h, "print.tif"}, {600, 2 * w, 2 * h, "print-600.tif"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        storeImage(kFmtRgb48, w, h, kImageColour);
        TinchRect finalSize(0, 0, k.width, k.height, double(k.resolution));
        m_hub.publishPointer(kIMfinalSize, ImageId(m_id), &finalSize);
        m_hub.set(kIMfinalResolution, ImageId(m_id), k.resolution);
        const auto file = out() / k.name;
        ASSERT_EQ(saveThroughPrintPipe(file, kSaveKitFormat3), kErrNone);
        // The hub was handed the address of this iteration's finalSize, so the entry is cleared
        // once the save is done with it.
        m_hub.publishPointer(kIMfinalSize, ImageId(m_id), nullptr);
        const auto d = oracle::readTiff(file);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->width, k.width);
        EXPECT_EQ(d->height, k.height);
        EXPECT_EQ(d->channels, 3);
        EXPECT_EQ(d->bits, 8);
        EXPECT_EQ(d->xDpi, double(k.resolution));
        // The doubled image has no one-to-one match with the stored samples, so only the 300 case
        // goes on to the pixel comparison.
        if (k.width != w)
            continue;
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int s = 0; s < 3; ++s) {
                    const int got = int(d->at(x, y, s)), want = tone(x, y, s);
                    // Counting goes on past five mismatches, but only the first five are reported,
                    // which keeps a broken chain from flooding the log.
                    if (got != want && ++wrong <= 5)
                        ADD_FAILURE() << x << ", " << y << " channel " << s << ": " << got << " not " << want;
                }
        EXPECT_EQ(wrong, 0);
    }
    EXPECT_TRUE(leftovers({"print.tif", "print-600.tif"}).empty());
}

TEST_F(SaveThroughScannerPipe, APipeWithoutASaveChainFailsTheSaveWith23AndWritesNothing)
{
    storeImage(kFmtRgb48, 8, 6, kImageColour);
    m_hub.set(kIMfinalResolution, ImageId(m_id), 300);
    // A plain Tpipe stands in for the print pipe here; the record and resolution are valid, so the
    // refusal comes from the pipe.
    Tpipe bare(m_hub.hub(), m_id);
    m_hub.set(kIMfinalFileType, kSaveKitFormat3);
    TsaveToFileSequencer job(m_hub.hub(), m_id, &bare, kFullRes, (out() / "none.tif").wstring(), kSaveKitFormat3);
    EXPECT_EQ(runJob(job).first, kErrNotSupported);
    EXPECT_EQ(bare.input(), nullptr) << "the job lets go of the pipe's input";
    EXPECT_TRUE(leftovers().empty());
}

} // namespace
} // namespace vortal::test
