#include "pipeline/files/bitmap/TDibDest.h"

#include "core/base/CollaboratorHub.h"
#include "pipeline/files/bitmap/CDibHeader.h"
#include "pipeline/files/bitmap/TVortalWindow.h"
#include "support/JobRunner.h"
#include "support/TestSource.h"

#include <gtest/gtest.h>
#include <type_traits>
#include <vector>

namespace vortal {
namespace {

using test::JobValues;
using test::runJob;
using test::sampleAt;
using test::SourceJob;
using test::TestSource;

static_assert(std::is_base_of_v<TFile, TDibDest>);
static_assert(std::is_base_of_v<TDibDest, TVortalWindow>);
static_assert(std::is_abstract_v<TDibDest>, "getDib has no default");

/// Fill of bitmap memory that no line was written to.
constexpr uint8_t kUntouched = 0xA5;

/// A bitmap in memory: the header describes it, the rows are one block of height x stride bytes.
class MemoryDib : public CDibHeader
{
public:
    bool make(const TimageMap& map)
    {
        if (!setFromMap(map))
            return false;
        m_rows.assign(static_cast<size_t>(height() * stride()), kUntouched);
        return true;
    }
    uint8_t* bits() override { return m_rows.empty() ? nullptr : m_rows.data(); }

    std::vector<uint8_t> m_rows;
};

/// The smallest concrete bitmap destination: a new memory bitmap of the incoming image (or of fewer
/// rows) at each init; the row copy is TDibDest's own.
class MemoryDibDest : public TDibDest
{
public:
    using TDibDest::TDibDest;

    CDibBase* getDib() override { return m_noBitmap ? nullptr : &m_dib; }

    MemoryDib m_dib;
    int32_t m_rowsShort = 0; ///< the bitmap has this many rows fewer than the image
    bool m_noBitmap = false;

protected:
    Status postInit() override
    {
        m_counter = 0;
        TimageMap map = m_outMap;
        map.setHeight(map.height() - m_rowsShort);
        return m_dib.make(map) ? kErrNone : kErrNoMemory;
    }
};

class DibDest : public ::testing::Test
{
protected:
    CollaboratorHub m_hub;
    JobValues m_settings{&m_hub};
};

TEST_F(DibDest, ConstructedClearedAndNamed)
{
    MemoryDibDest dest(&m_hub);
    EXPECT_EQ(dest.getName(), "TDibDest");
    EXPECT_EQ(dest.rowsReceived(), 0);
    EXPECT_FALSE(dest.isReady());
    EXPECT_EQ(dest.getFormatFamily(), kFamilyWork16);
}

// Each line pulled lands in row n of the bitmap, n counting the lines; the bitmap's rows are bottom-up,
// so row n is the (height - 1 - n)th row of the block. Checked against the formula image for unpadded
// and padded rows and for chunks of two lines, of several lines and of the whole image.
TEST_F(DibDest, CopiesEachLineIntoItsRowBottomUp)
{
    const struct
    {
        uint32_t format;
        int32_t width;
        int32_t samples;
        int32_t chunk; ///< lines per pull; 0: the whole image
    } cases[] = {
        {kFmtRgb24, 13, 3, 2},       // 39-byte lines in 40-byte rows
        {kFmtRgb24, 13, 3, 7},       //
        {kFmtRgb24, 4, 3, 0},        // 12-byte lines, no padding
        {kFmtGray8Padded, 5, 1, 3},  // padded lines in 8-byte rows
        {kFmtGray8Padded, 5, 1, 0},  //
        {kFmtRgb24Padded, 10, 3, 4}, // 30 bytes padded to 32
    };
    constexpr int32_t kHeight = 17;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "format " << c.format << " width " << c.width << " chunk " << c.chunk);
        TestSource source(&m_hub, test::testMap(c.format, c.width, kHeight), test::sampleAt);
        MemoryDibDest dest(&m_hub);
        ASSERT_EQ(dest.setSource(&source), kErrNone);
        SourceJob<TpipeSequencer> job(&m_hub, &dest);
        job.setWholeImage(c.chunk == 0);
        const int32_t lineBytes = c.width * c.samples;
        const int32_t stride = (lineBytes + 3) / 4 * 4;
        job.setBudget(c.chunk * ((lineBytes + 3) / 4 * 4));
        ASSERT_EQ(runJob(job).first, kErrNone);
        EXPECT_EQ(dest.rowsReceived(), kHeight);

        const std::vector<uint8_t>& rows = dest.m_dib.m_rows;
        ASSERT_EQ(rows.size(), static_cast<size_t>(kHeight * stride));
        int mismatches = 0;
        for (int32_t y = 0; y < kHeight; ++y) {
            const uint8_t* row = rows.data() + static_cast<size_t>((kHeight - 1 - y) * stride);
            for (int32_t i = 0; i < lineBytes; ++i)
                mismatches += row[i] != sampleAt(i / c.samples, y, i % c.samples);
        }
        EXPECT_EQ(mismatches, 0);
        if (c.format == kFmtRgb24 && stride > lineBytes) {
            int touchedPadding = 0;
            for (int32_t y = 0; y < kHeight; ++y)
                touchedPadding += rows[static_cast<size_t>(y * stride + lineBytes)] != kUntouched;
            EXPECT_EQ(touchedPadding, 0) << "the line is shorter than the row: the rest stays";
        }
    }
}

// Lines past the bitmap's last row are counted but written nowhere (ASan watches the block's end).
TEST_F(DibDest, LinesPastTheBitmapAreCountedNotWritten)
{
    constexpr int32_t kWidth = 6;
    constexpr int32_t kHeight = 12;
    constexpr int32_t kShort = 5;
    TestSource source(&m_hub, test::testMap(kFmtGray8Padded, kWidth, kHeight), test::sampleAt);
    MemoryDibDest dest(&m_hub);
    dest.m_rowsShort = kShort;
    ASSERT_EQ(dest.setSource(&source), kErrNone);
    SourceJob<TpipeSequencer> job(&m_hub, &dest);
    job.setBudget(3 * 8);
    ASSERT_EQ(runJob(job).first, kErrNone);
    EXPECT_EQ(dest.rowsReceived(), kHeight);
    constexpr int32_t kRows = kHeight - kShort;
    ASSERT_EQ(dest.m_dib.m_rows.size(), static_cast<size_t>(kRows * 8));
    for (int32_t y = 0; y < kRows; ++y)
        EXPECT_EQ(dest.m_dib.m_rows[static_cast<size_t>((kRows - 1 - y) * 8 + 2)], sampleAt(2, y, 0)) << y;
}

TEST_F(DibDest, NoBitmapIsAnError)
{
    TestSource source(&m_hub, test::testMap(kFmtGray8Padded, 4, 4), test::sampleAt);
    MemoryDibDest dest(&m_hub);
    dest.m_noBitmap = true;
    ASSERT_EQ(dest.setSource(&source), kErrNone);
    SourceJob<TpipeSequencer> job(&m_hub, &dest);
    EXPECT_EQ(runJob(job).first, kErrNoObject);
}

} // namespace
} // namespace vortal
