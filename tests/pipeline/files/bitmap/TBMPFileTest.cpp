/*
 * Writes BMP files to a scratch folder and checks both the stored bytes and the file operations
 * used to get there. TBMPFile is exercised as the end of a chain: the fixture publishes the hub
 * values, write() pulls an image through, and BmpFile reads the result back without the production
 * header code. CMemMappedBmpFile is driven directly, with a FailingFileLayer whose recorded writes
 * and resizes show how files grow, when rows are flushed and what a full disk does.
 */
#include "pipeline/files/bitmap/TBMPFile.h"

#include "../save/SaveFixtures.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vortal::test {
namespace {

/// A test-side reader of BMP files: the two headers as the format lays them out, the rows as stored.
struct BmpFile
{
    uint32_t bfSize = 0;
    uint32_t bfOffBits = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint16_t bitCount = 0;
    uint32_t sizeImage = 0;
    std::string bytes;

    // A file that is missing, shorter than 54 bytes or without the BM mark leaves the header
    // fields at zero, so later comparisons fail. Info header fields sit 14 bytes further on than
    // in the header itself: the width at 4 is read at 18.
    static BmpFile read(const std::filesystem::path& path)
    {
        BmpFile f;
        f.bytes = readFile(path).value_or("");
        if (f.bytes.size() < 54 || f.bytes.substr(0, 2) != "BM")
            return f;
        // memcpy is needed because offsets such as 2 and 10 are not aligned for a 32-bit load. The
        // value is taken in host byte order, which must be little-endian.
        const auto u32 = [&](size_t at) {
            uint32_t v;
            std::memcpy(&v, f.bytes.data() + at, 4);
            return v;
        };
        f.bfSize = u32(2);
        f.bfOffBits = u32(10);
        f.width = static_cast<int32_t>(u32(18));
        f.height = static_cast<int32_t>(u32(22));
        std::memcpy(&f.bitCount, f.bytes.data() + 28, 2);
        f.sizeImage = u32(34);
        return f;
    }
    /// Row r counted from the top (rows are stored bottom-up), stride bytes.
    const uint8_t* row(int32_t r, int64_t stride) const
    {
        // Needs r from 0 to height - 1 and the stride the file really uses. With 4 rows of 30
        // bytes, row 2 starts at bfOffBits + 30.
        return reinterpret_cast<const uint8_t*>(bytes.data()) + bfOffBits + (height - r - 1) * stride;
    }
};

class TBMPFileTest : public ::testing::Test
{
protected:
    TBMPFileTest()
    {
        for (const int32_t id : {kIMcancelLevel, kIMcurrentImageID, kIMhwBitDepth, kIMfinalFileType, kIMprogress})
            m_hub.publish(id, 0);
        m_hub.publish(kIMimageType, ImageId(1), 0);
        m_hub.publish(kIMdeepPixel, ImageId(1), 0);
        // Must name the same image, 1, that the per-image values above were published for.
        m_hub.set(kIMcurrentImageID, 1);
    }
    std::filesystem::path newFile(const std::string& name) const
    {
        const auto path = m_scratch.path() / name;
        std::ofstream(path).close();
        return path;
    }
    /// Runs a chain of a source of the image into a TBMPFile writing `path`; the chain's term status.
    ChainRun write(const TestImage& image, const std::filesystem::path& path, int32_t deliver = -1,
                   const FileLayer& layer = SystemFileLayer())
    {
        TestSource source(m_hub.hub(), image, 3);
        // Zero is a real request, a source that gives no lines, so the default that leaves the
        // source alone is -1.
        if (deliver >= 0)
            source.setDeliverLines(deliver);
        TBMPFile bmp(m_hub.hub(), layer);
        bmp.setFilePath(path);
        EXPECT_EQ(bmp.setSource(&source), kErrNone);
        return runChain(bmp, 4);
    }

    TestHub m_hub;
    ScratchFolder m_scratch;
};

TimageMap mapOf(uint32_t format, int32_t width, int32_t height)
{
    TimageMap map = testMap(format, width, height);
    map.setXResolution(300);
    map.setYResolution(300);
    return map;
}

TEST_F(TBMPFileTest, ShorterImagesShrinkToTheRowsThatCameWithTheirTopRowFirst)
{
    const TimageMap map = mapOf(kFmtBgr24, 13, 10);
    const TestImage image = TestImage::of(map, formulaBytes(map));
    const auto path = newFile("seven.bmp");
    const ChainRun run = write(image, path, 7);
    EXPECT_EQ(run.term, kErrNone);
    const BmpFile f = BmpFile::read(path);
    const int64_t stride = (13 * 3 + 3) / 4 * 4;
    EXPECT_EQ(f.height, 7);
    EXPECT_EQ(f.bfSize, f.bytes.size());
    EXPECT_EQ(f.bfSize, f.bfOffBits + stride * 7);
    EXPECT_EQ(f.sizeImage, stride * 7);
    for (int32_t r = 0; r < 7; ++r) {
        EXPECT_EQ(std::memcmp(f.row(r, stride), image.line(r), 13 * 3), 0) << r;
        for (int64_t pad = 13 * 3; pad < stride; ++pad)
            EXPECT_EQ(f.row(r, stride)[pad], 0) << "pad bytes are 0";
    }
    // No row at all is a failure, not an empty success.
    EXPECT_EQ(write(image, newFile("none.bmp"), 0).term, kErrLineRange);
}

TEST_F(TBMPFileTest, DeepOutputWritesUnpadded48BitRows)
{
    struct Case
    {
        int32_t hwBits, deep, fileType, imageType;
        uint32_t family;
    };
    // The first two cases give kFamilyDeepB; each of the others changes one value of the first
    // case, which shows that all four conditions are needed.
    const Case cases[] = {{16, 1, 12, 3, kFamilyDeepB}, {16, 1, 12, 2, kFamilyDeepB}, {8, 1, 12, 3, kFamilyDib},
                          {16, 0, 12, 3, kFamilyDib},  {16, 1, 3, 3, kFamilyDib},   {16, 1, 12, 4, kFamilyDib}};
    // One object serves all cases, so the family must be worked out from the hub at each call, not
    // kept from construction.
    TBMPFile probe(m_hub.hub());
    for (const Case& c : cases) {
        m_hub.set(kIMhwBitDepth, c.hwBits);
        m_hub.set(kIMdeepPixel, ImageId(1), c.deep);
        m_hub.set(kIMfinalFileType, c.fileType);
        m_hub.set(kIMimageType, ImageId(1), c.imageType);
        EXPECT_EQ(probe.getFormatFamily(), c.family) << c.hwBits << c.deep << c.fileType << c.imageType;
    }
    const TimageMap map = mapOf(kFmtRgb48, 5, 4);
    const TestImage image = TestImage::of(map, formulaBytes(map));
    const auto path = newFile("deep.bmp");
    ASSERT_EQ(write(image, path).term, kErrNone);
    const BmpFile f = BmpFile::read(path);
    EXPECT_EQ(f.bitCount, 48);
    // Rows of 5 x 6 = 30 bytes are stored without padding to 32.
    EXPECT_EQ(f.bytes.size(), f.bfOffBits + 4 * 5 * 6U);
    EXPECT_EQ(std::memcmp(f.row(2, 30), image.line(2), 30), 0);
}

TEST_F(TBMPFileTest, LargeFilesArePreExtendedInPiecesAndTooLargeOnesRefused)
{
    struct Case
    {
        int32_t height;
        bool extended;
    };
    // 4096 x 3 bytes a row: 4181 rows are just under 50 MB, 4267 just over.
    for (const Case& c : {Case{4181, false}, Case{4267, true}}) {
        // Declared before the file, which uses it until its own destruction.
        FailingFileLayer layer;
        CMemMappedBmpFile file(m_hub.hub(), layer);
        const auto path = newFile("big.bmp");
        ASSERT_EQ(file.create(mapOf(kFmtBgr24, 4096, c.height), path), kErrNone);
        const int64_t size = 54 + int64_t{c.height} * 4096 * 3;
        ASSERT_FALSE(layer.writes.empty());
        if (!c.extended) {
            EXPECT_EQ(layer.writes.size(), 1U) << "the header alone";
            EXPECT_TRUE(layer.resizes.empty());
            continue;
        }
        // One resize sets the final length, 54 + 4267 x 12288 = 52432950 bytes, and the writes
        // then go inside it.
        ASSERT_EQ(layer.resizes, std::vector<uint64_t>{static_cast<uint64_t>(size)});
        std::vector<uint64_t> offsets;
        for (const auto& w : layer.writes)
            offsets.push_back(w.offset);
        std::vector<uint64_t> expected;
        // One write is expected for each started piece of 1048576 bytes, at the piece's end, or
        // 1024 bytes before the end of the file for the last. Here that makes 50 offsets from
        // 1048576 to 52428800, then 52431926.
        for (int64_t o = 0; o < size; o += 1 << 20)
            expected.push_back(static_cast<uint64_t>(o + (1 << 20) < size ? o + (1 << 20) : size - 1024));
        expected.push_back(0); // the header
        EXPECT_EQ(offsets, expected);
        EXPECT_EQ(std::filesystem::file_size(path), static_cast<uint64_t>(size));
        EXPECT_EQ(file.close(0), kErrNone);
    }
    // A cancel during the pre-extension stops it; the file is closed.
    {
        m_hub.set(kIMcancelLevel, 1);
        CMemMappedBmpFile file(m_hub.hub());
        EXPECT_EQ(file.create(mapOf(kFmtBgr24, 4096, 4267), newFile("cancel.bmp")), kErrCancelled);
        EXPECT_FALSE(file.isOpen());
        // Put back so that the refusal below can come from the size alone.
        m_hub.set(kIMcancelLevel, 0);
    }
    // 2 GB or more: refused before anything is written.
    FailingFileLayer layer;
    CMemMappedBmpFile file(m_hub.hub(), layer);
    // 10923 rows of 196608 bytes make 2147549184, just past 2^31 = 2147483648; one row fewer would
    // stay below.
    EXPECT_EQ(file.create(mapOf(kFmtBgr24, 65536, 10923), newFile("huge.bmp")), kErrFileTooLarge);
    EXPECT_TRUE(layer.writes.empty());
}

TEST_F(TBMPFileTest, TheWindowIsWrittenOnlyWhenItMoves)
{
    FailingFileLayer layer;
    CMemMappedBmpFile file(m_hub.hub(), layer);
    ASSERT_EQ(file.create(mapOf(kFmtGray8, 8, 6), newFile("window.bmp")), kErrNone);
    const size_t afterCreate = layer.writes.size();
    ASSERT_EQ(file.setWindow(0, 3), kErrNone);
    ASSERT_EQ(file.setWindow(0, 3), kErrNone);
    EXPECT_EQ(layer.writes.size(), afterCreate) << "the same rows twice write nothing";
    // Moving on flushes the three rows of the old window in a single write. Rows 3 to 5 end
    // exactly at the height of 6, whereas 4 + 3 would pass it.
    ASSERT_EQ(file.setWindow(3, 3), kErrNone);
    EXPECT_EQ(layer.writes.size(), afterCreate + 1);
    EXPECT_EQ(file.setWindow(4, 3), kErrInvalid) << "rows past the image";
    EXPECT_EQ(file.setWindow(-1, 2), kErrInvalid);
    // A full disk while the window is written fails the close with the mapped error.
    layer.diskSpaceLeft = 0;
    // The refused calls left the window on rows 3 to 5, so row 4 is still reachable. Those rows
    // have not been written yet, which is why the full disk first shows at close.
    ASSERT_NE(file.rowAddress(4), nullptr);
    EXPECT_EQ(file.close(0), kErrTempFile);
}

} // namespace
} // namespace vortal::test
