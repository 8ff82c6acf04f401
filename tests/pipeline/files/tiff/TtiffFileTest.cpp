// The codec's file layout, directory reading, bounds and the reader's soundness on unusual files.

#include "pipeline/files/tiff/TtiffFile.h"

#include "pipeline/files/tiff/TiffTestFiles.h"

#include <gtest/gtest.h>
#include <numeric>

namespace vortal {
namespace {

using tifftest::TiffBuilder;

// Each test works in the private folder of TiffFolder. Well-formed files come from the codec's own
// writer through writeEngineFile, while odd or broken ones are built byte by byte with TiffBuilder
// and saved with writeFile. The layout test decodes raw bytes with le16 and le32 instead of the
// codec, so an error shared by the codec's writer and reader still shows.
class TtiffFileTest : public tifftest::TiffFolder
{
protected:
    /// Writes an engine-style file: one uncompressed strip of the whole image.
    void writeEngineFile(const std::filesystem::path& path, int32_t w, int32_t h, uint16_t samples,
                         uint16_t bits, const std::vector<uint8_t>& pixels,
                         uint16_t order = kTiffLittleEndian)
    {
        // The order is fixed: fields first, then writeDirectory, then the rows, because the
        // directory lies ahead of the pixels in the file and describes them. A failed ASSERT
        // returns from this helper alone; the test is marked as failed, but its body goes on.
        TtiffFile tiff(path, order, TiffOpenMode::kCreate);
        ASSERT_TRUE(tiff.isOpen());
        tiff.setImageWidth(w);
        tiff.setImageLength(h);
        tiff.setBitsPerSample(bits);
        tiff.setSamplesPerPixel(samples);
        tiff.setRowsPerStrip(h);
        tiff.setCompression(kTiffCompressionNone);
        tiff.setXResolution(300, 1);
        tiff.setYResolution(300, 1);
        tiff.setPhotometric(samples == 3 ? 2 : 1);
        ASSERT_TRUE(tiff.writeDirectory());
        ASSERT_TRUE(tiff.writeRows(pixels, 0, h));
        ASSERT_EQ(tiff.close(), kTiffOk);
    }
    // Low byte first, whatever the host's order: the bytes 0x2C, 0x01 give 0x012C, which is 300.
    // There is no bounds check, so at + 1 must lie inside b.
    static uint16_t le16(const std::vector<uint8_t>& b, size_t at)
    {
        return uint16_t(b[at] | b[at + 1] << 8);
    }
    // The upper half is widened to uint32_t before the shift. As a promoted int, a half of 0x8000
    // or more would be shifted out of int's positive range.
    static uint32_t le32(const std::vector<uint8_t>& b, size_t at)
    {
        return le16(b, at) | uint32_t(le16(b, at + 2)) << 16;
    }
};

// The numbers for 5 x 3 RGB pixels of 8 bits: the values end and the directory starts at 30, its
// 14 entries take 2 + 168 + 4 bytes, so the strip starts at 204, holds 45 bytes and ends the file
// at 249.
TEST_F(TtiffFileTest, EngineFileLayoutIsHeaderValuesDirectoryThenPixels)
{
    const int32_t w = 5, h = 3;
    std::vector<uint8_t> pixels(3 * w * h);
    std::iota(pixels.begin(), pixels.end(), uint8_t{1});
    writeEngineFile(file("a.tif"), w, h, 3, 8, pixels);
    const std::vector<uint8_t> b = tifftest::readFile(file("a.tif"));

    // An ASSERT, because the header bytes are indexed right below and a shorter file would be read
    // past its end.
    ASSERT_GE(b.size(), 8u);
    EXPECT_EQ(b[0], 'I');
    EXPECT_EQ(b[1], 'I');
    EXPECT_EQ(le16(b, 2), 42);
    const uint32_t ifd = le32(b, 4);
    // TIFF wants a directory to begin on an even offset.
    EXPECT_EQ(ifd % 2, 0u);
    // Six BitsPerSample bytes and two rationals lie between the header and the directory.
    EXPECT_EQ(ifd, 8u + 6u + 8u + 8u);
    // The values lie in the order checked here: three 16-bit sample depths from byte 8, then the X
    // resolution from byte 14 as numerator 300 and denominator 1.
    EXPECT_EQ(le16(b, 8), 8);
    EXPECT_EQ(le32(b, 14), 300u);
    EXPECT_EQ(le32(b, 18), 1u);

    const uint16_t count = le16(b, ifd);
    // TIFF keeps entries in ascending tag order, so the comparison is by position. Tags 254, 273,
    // 279, 284 and 296 have no setter call in writeEngineFile; the writer has to add them itself.
    const std::vector<uint16_t> expectedTags = {254, 256, 257, 258, 259, 262, 273,
                                                277, 278, 279, 282, 283, 284, 296};
    ASSERT_EQ(count, expectedTags.size());
    uint32_t stripOffset = 0, stripBytes = 0;
    for (uint16_t i = 0; i < count; ++i) {
        // An entry takes 12 bytes: tag, type, a 32-bit count, then the value at e + 8. The extra 2
        // skips the entry count that opens the directory.
        const size_t e = ifd + 2 + 12u * i;
        EXPECT_EQ(le16(b, e), expectedTags[i]);
        if (le16(b, e) == 273)
            stripOffset = le32(b, e + 8);
        if (le16(b, e) == 279)
            stripBytes = le32(b, e + 8);
    }
    EXPECT_EQ(le32(b, ifd + 2 + 12u * count), 0u); // no next directory
    EXPECT_EQ(stripOffset, ifd + 2 + 12u * count + 4);
    EXPECT_EQ(stripBytes, uint32_t(3 * w * h));
    ASSERT_EQ(b.size(), stripOffset + stripBytes);
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), b.begin() + stripOffset));

    // Neither order nor mode is given here, and an existing file must then come up as a reader,
    // not as a writer.
    TtiffFile reader(file("a.tif"));
    ASSERT_TRUE(reader.isOpen());
    EXPECT_FALSE(reader.isWriter());
    EXPECT_EQ(reader.imageWidth(), w);
    EXPECT_EQ(reader.imageLength(), h);
    EXPECT_EQ(reader.samplesPerPixel(), 3);
    EXPECT_EQ(reader.bitsPerSample(), 8);
    EXPECT_EQ(reader.compression(), 1);
    EXPECT_EQ(reader.photometric(), 2);
    EXPECT_EQ(int(reader.xResolution()), 300);
    std::vector<uint8_t> back(pixels.size());
    ASSERT_TRUE(reader.readRows(back, 0, h));
    EXPECT_EQ(back, pixels);
}

TEST_F(TtiffFileTest, DefaultsAndTagVariantsOfHandMadeFiles)
{
    // Missing XResolution reads as 300/1; a rounded resolution; SHORT-typed sizes; missing RowsPerStrip and
    // RowsPerStrip 0 are one strip; missing Compression is none.
    struct Case
    {
        const char* name;
        // Tags added to the common ones, each with its values; a RATIONAL takes two numbers,
        // numerator then denominator.
        std::vector<std::pair<uint16_t, std::vector<uint32_t>>> extra;
        int expectedX;
    };
    // 1201/4 is 300.25 and has to read as 300. With 1000 rows per strip and an image of 3 rows
    // there is still one strip, just as with 0 or no entry at all.
    const std::vector<Case> cases = {
        {"no-resolution", {}, 300},
        {"rounded", {{282, {1201, 4}}}, 300},
        {"rows-zero", {{278, {0}}, {282, {150, 1}}}, 150},
        {"rows-big", {{278, {1000}}}, 300},
    };
    const std::vector<uint8_t> strip = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    for (const Case& c : cases) {
        TiffBuilder t;
        const uint32_t at = t.addData(strip);
        // Compression, samples per pixel and Y resolution are left out on purpose, so the checks
        // below see the reader's defaults. The extra tags are appended after 279, which puts 278
        // out of ascending order; the file must open all the same.
        t.entry(256, 3, {4}).entry(257, 3, {3}).entry(258, 3, {8}).entry(273, 4, {at}).entry(279, 4, {12});
        for (const auto& [tag, values] : c.extra)
            t.entry(tag, tag == 282 ? 5 : 4, values);
        t.finish();
        tifftest::writeFile(file(c.name), t.bytes());
        TtiffFile tiff(file(c.name), kTiffLittleEndian, TiffOpenMode::kReadOnly);
        ASSERT_TRUE(tiff.isOpen()) << c.name << " status " << int(tiff.status());
        EXPECT_EQ(int(tiff.xResolution()), c.expectedX) << c.name;
        EXPECT_EQ(int(tiff.yResolution()), 300) << c.name;
        EXPECT_EQ(tiff.compression(), 1) << c.name;
        std::vector<uint8_t> rows(12);
        // Starting at row 1 tests the offset within the strip: rows 1 and 2 hold the values 5 to
        // 12 and must land in bytes 4 to 11 of the buffer.
        ASSERT_TRUE(tiff.readRows(std::span(rows).subspan(4), 1, 2)) << c.name;
        EXPECT_TRUE(std::equal(rows.begin() + 4, rows.end(), strip.begin() + 4)) << c.name;
    }
}

TEST_F(TtiffFileTest, RefusesOutOfRangeAndUnsupportedDirectories)
{
    struct Case
    {
        const char* name;
        uint32_t width, height;
        uint16_t bits, samples;
        TiffStatus expected;
    };
    // kTiffNotTiff marks sizes that make no sense, kTiffUnsupported a layout the codec doesn't
    // handle. 0x80000000 is one more than an int32_t holds. In the last case the width does fit,
    // but a row would take 0x7FFFFFFF * 10 * 2 bytes, about 43 * 10^9, far beyond 32 bits.
    const Case cases[] = {
        {"width-zero", 0, 2, 8, 1, kTiffNotTiff},
        {"width-huge", 0x80000000u, 2, 8, 1, kTiffNotTiff},
        {"eleven-samples", 2, 2, 8, 11, kTiffUnsupported},
        {"twelve-bits", 2, 2, 12, 1, kTiffUnsupported},
        {"thirty-two-bits", 2, 2, 32, 1, kTiffUnsupported},
        {"rows-too-wide", 0x7FFFFFFFu, 1, 16, 10, kTiffNotTiff},
    };
    for (const Case& c : cases) {
        TiffBuilder t;
        const uint32_t at = t.addData(std::vector<uint8_t>(64, 0));
        t.image(c.width, c.height, c.bits, c.samples, 1, at, 64);
        t.finish();
        tifftest::writeFile(file(c.name), t.bytes());
        TtiffFile tiff(file(c.name));
        EXPECT_FALSE(tiff.isOpen()) << c.name;
        EXPECT_EQ(tiff.status(), c.expected) << c.name;
    }
    // Missing required tags, a strip table shorter than the strips, a strip table of bytes.
    const std::vector<std::pair<const char*, std::vector<std::pair<uint16_t, std::vector<uint32_t>>>>>
        broken = {
            {"no-offsets", {{256, {2}}, {257, {2}}}},
            {"no-width", {{257, {2}}, {273, {8}}}},
            {"short-table", {{256, {2}}, {257, {4}}, {278, {1}}, {273, {8, 8}}}},
        };
    // In the short table, 4 rows at 1 row per strip need 4 offsets, and 2 are given. If it were
    // accepted, reading row 2 would look past the end of the table.
    for (const auto& [name, entries] : broken) {
        TiffBuilder t;
        t.addData(std::vector<uint8_t>(16, 0));
        for (const auto& [tag, values] : entries)
            t.entry(tag, 4, values);
        t.finish();
        tifftest::writeFile(file(name), t.bytes());
        TtiffFile tiff(file(name));
        EXPECT_FALSE(tiff.isOpen()) << name;
        EXPECT_EQ(tiff.status(), kTiffNotTiff) << name;
    }
    // 16-bit fields written as LONG with values past 16 bits: cut to 16 bits they would read as 8 bits,
    // no compression or no predictor, which libtiff refuses as well.
    const std::pair<uint16_t, uint32_t> wide[] = {{258, 0x10008}, {259, 0x10001}, {317, 0x10001}};
    for (const auto& [tag, value] : wide) {
        TiffBuilder t;
        const uint32_t at = t.addData({1, 2, 3, 4});
        // The tag under test is written with type 4, LONG, so the whole value reaches the file.
        // With type 3 the builder would cut 0x10008 to 8 itself and the file would be an ordinary
        // one.
        t.entry(256, 4, {2}).entry(257, 4, {2}).entry(273, 4, {at}).entry(279, 4, {4}).entry(tag, 4, {value});
        t.finish();
        const auto path = file("wide-" + std::to_string(tag));
        tifftest::writeFile(path, t.bytes());
        TtiffFile tiff(path);
        EXPECT_FALSE(tiff.isOpen()) << tag;
        EXPECT_EQ(tiff.status(), kTiffUnsupported) << tag;
    }
}

// The value 1 in the list is a marker: finish gets the directory's own offset in its place, which
// makes the loop. 0 is the regular end of a chain, and 0xFFFFFFF0 lies far outside the file.
TEST_F(TtiffFileTest, DirectoryChainsEndAtLoopsAndOutsideOffsets)
{
    // A directory pointing to itself, and one pointing past the end, read as directory 0 and end the walk.
    for (const uint32_t next : {0u, 1u, 0xFFFFFFF0u}) {
        TiffBuilder t;
        const uint32_t at = t.addData({1, 2, 3, 4});
        t.image(2, 2, 8, 1, 1, at, 4);
        const size_t ifdSize = 2 + 12 * 8 + 4;
        // The offset must be known before finish writes the directory, since the pointer is part
        // of it. The size so far is that offset because the eight entries all fit their four-byte
        // fields and finish adds no data ahead of the directory: 8 + 4 = 12. The size check below
        // guards this assumption, at 12 + 102 = 114 bytes.
        const uint32_t ifd = uint32_t(t.bytes().size());
        t.finish(next == 1 ? ifd : next);
        ASSERT_EQ(t.bytes().size(), ifd + ifdSize);
        tifftest::writeFile(file("chain"), t.bytes());
        cTiffLibrary lib(file("chain"), kTiffLittleEndian);
        ASSERT_EQ(lib.open(), kTiffOk);
        // A bad next pointer must not spoil the directory that holds it; it counts only when the
        // walk goes further.
        EXPECT_EQ(lib.readDirectory(0), kTiffOk);
        EXPECT_EQ(lib.readDirectory(1), next == 1 ? kTiffReadFailed : kTiffReadFailed);
        // On the file that points to itself, a walk that merely followed pointers would come round
        // to the same directory five times and report success.
        EXPECT_EQ(lib.readDirectory(5), kTiffReadFailed);
    }
    // A header pointing outside the file.
    TiffBuilder t;
    // The file is the bare 8-byte header: finish is not called, and the first directory's offset
    // is patched to 1000.
    t.put32(4, 1000);
    tifftest::writeFile(file("outside"), t.bytes());
    TtiffFile tiff(file("outside"));
    EXPECT_FALSE(tiff.isOpen());
    EXPECT_EQ(tiff.status(), kTiffReadFailed);
}

// Eight image entries and sixty private ones make a directory of 68. The pixels are read as well,
// to show that the strip was still found among them.
TEST_F(TtiffFileTest, DirectoryWithMoreEntriesThanTheWriterTableIsRead)
{
    TiffBuilder t;
    const uint32_t at = t.addData({9, 8, 7, 6});
    t.image(2, 2, 8, 1, 1, at, 4);
    for (uint16_t tag = 40000; tag < 40060; ++tag) // private tags the reader ignores
        t.entry(tag, 3, {tag});
    t.finish();
    tifftest::writeFile(file("many"), t.bytes());
    TtiffFile tiff(file("many"));
    ASSERT_TRUE(tiff.isOpen()) << int(tiff.status());
    std::vector<uint8_t> rows(4);
    ASSERT_TRUE(tiff.readRows(rows, 0, 2));
    EXPECT_EQ(rows, (std::vector<uint8_t>{9, 8, 7, 6}));
}

TEST_F(TtiffFileTest, BigEndianSixteenBitSamplesArriveInHostOrder)
{
    TiffBuilder t(true);
    // addData copies bytes as they are, so the samples are laid out here high byte first, to match
    // the builder's big-endian header.
    const uint32_t at = t.addData({0x12, 0x34, 0xAB, 0xCD, 0x00, 0x01});
    t.image(3, 1, 16, 1, 1, at, 6);
    t.finish();
    tifftest::writeFile(file("mm16"), t.bytes());
    TtiffFile tiff(file("mm16"));
    ASSERT_TRUE(tiff.isOpen());
    std::vector<uint16_t> row(3);
    // The row is compared as uint16_t, so the swap must have happened in readRows: left as stored,
    // the last sample would read as 0x0100 on a little-endian host.
    ASSERT_TRUE(tiff.readRows(std::span(reinterpret_cast<uint8_t*>(row.data()), 6), 0, 1));
    EXPECT_EQ(row, (std::vector<uint16_t>{0x1234, 0xABCD, 0x0001}));
}

TEST_F(TtiffFileTest, RowReadsStayInsideTheDestinationAndTheImage)
{
    std::vector<uint8_t> pixels(4 * 6);
    std::iota(pixels.begin(), pixels.end(), uint8_t{0});
    writeEngineFile(file("rows.tif"), 4, 6, 1, 8, pixels);
    TtiffFile tiff(file("rows.tif"));
    ASSERT_TRUE(tiff.isOpen());
    struct Case
    {
        int32_t first, count;
        size_t destination;
        bool ok;
    };
    // A row is 4 bytes, so all 6 rows need 24, and 23 must be refused. {5, 2} has room for its 8
    // bytes but runs past the last row, and {6, 1} starts behind it. Zero rows into an empty
    // buffer succeed, and as the last case this also shows that the reader still works after five
    // refusals.
    const Case cases[] = {
        {0, 6, 24, true},  {2, 3, 12, true},  {0, 6, 23, false}, {5, 2, 8, false},
        {-1, 1, 4, false}, {0, -1, 4, false}, {6, 1, 4, false},  {0, 0, 0, true},
    };
    for (const Case& c : cases) {
        // Eight bytes of 0xEE follow the part handed to readRows; if one changes, the read went
        // past its destination, whether it succeeded or not.
        std::vector<uint8_t> buffer(c.destination + 8, 0xEE);
        const bool ok = tiff.readRows(std::span(buffer).first(c.destination), c.first, c.count);
        EXPECT_EQ(ok, c.ok) << c.first << "+" << c.count;
        EXPECT_TRUE(std::all_of(buffer.begin() + std::ptrdiff_t(c.destination), buffer.end(),
                                [](uint8_t v) { return v == 0xEE; }));
        if (ok && c.count > 0) {
            EXPECT_TRUE(
                std::equal(buffer.begin(), buffer.begin() + 4 * c.count, pixels.begin() + 4 * c.first));
        }
        if (!ok) {
            EXPECT_EQ(tiff.status(), kTiffOutOfRange);
        }
    }
}

TEST_F(TtiffFileTest, CodecRowCallsRefuseStridesThatLeaveTheBuffer)
{
    // Three PackBits rows of 2 bytes. Strides whose multiples wrap 64 bits must not pass the size check.
    TiffBuilder t;
    // In PackBits 0xFF means that the next byte is repeated twice, so the rows decode to 1 1, 2 2
    // and 3 3.
    const uint32_t at = t.addData({0xFF, 1, 0xFF, 2, 0xFF, 3});
    t.image(2, 3, 8, 1, kTiffCompressionPackBits, at, 6);
    t.finish();
    tifftest::writeFile(file("pb"), t.bytes());
    cTiffLibrary reader(file("pb"), kTiffLittleEndian);
    ASSERT_EQ(reader.open(), kTiffOk);
    ASSERT_EQ(reader.readDirectory(0), kTiffOk);

    // The writer side gets the same strides, as its size check guards reads from the caller's
    // buffer. The directory has to be written before rows are accepted for it.
    cTiffLibrary writer(file("out"), kTiffLittleEndian);
    ASSERT_EQ(writer.create(), kTiffOk);
    writer.setDefaults();
    writer.setImageWidth(2);
    writer.setImageLength(3);
    writer.setBitsPerSample(8);
    ASSERT_EQ(writer.writeDirectoryEntries(), kTiffOk);

    struct Case
    {
        size_t stride;
        bool fits;
    };
    // Three rows of 2 bytes need 2 * stride + 2 bytes of the 16: stride 7 needs exactly 16, stride
    // 8 needs 18. With a 64-bit size_t, twice 2^63 wraps to 0 and the sum to 2, which a plain
    // comparison would accept; SIZE_MAX wraps to a sum of 0.
    const Case cases[] = {
        {size_t{1} << 63, false}, {(size_t{1} << 63) + 1, false}, {SIZE_MAX, false}, {8, false}, {7, true}};
    for (const Case& c : cases) {
        std::vector<uint8_t> buffer(16, 0xEE);
        EXPECT_EQ(reader.readRows(0, 0, 3, std::span(buffer).first(16), c.stride) == kTiffOk, c.fits)
            << c.stride;
        EXPECT_EQ(writer.writeRows(0, 0, 3, std::span<const uint8_t>(buffer).first(16), c.stride) == kTiffOk,
                  c.fits)
            << c.stride;
        if (c.fits) {
            // At stride 7 the rows start at 0, 7 and 14. Byte 13 belongs to the gap after the
            // second row and must keep its fill.
            EXPECT_EQ(buffer[13], 0xEE); // between the rows
            EXPECT_EQ(buffer[14], 3);
            EXPECT_EQ(buffer[15], 3);
        }
    }
}

TEST_F(TtiffFileTest, ExistingFilesAreOnlyRead)
{
    std::vector<uint8_t> pixels(8, 7);
    writeEngineFile(file("keep.tif"), 4, 2, 1, 8, pixels);
    const std::vector<uint8_t> before = tifftest::readFile(file("keep.tif"));
    // Without write permission an open that asks for write access fails for ordinary users, so
    // this also shows that the file is opened for reading alone.
    std::filesystem::permissions(file("keep.tif"), std::filesystem::perms::owner_read);
    {
        TtiffFile tiff(file("keep.tif"));
        ASSERT_TRUE(tiff.isOpen());
        EXPECT_FALSE(tiff.isWriter());
        EXPECT_FALSE(tiff.writeRows(pixels, 0, 2));
        EXPECT_FALSE(tiff.writeDirectory());
        EXPECT_EQ(tiff.close(), kTiffOk);
    }
    EXPECT_EQ(tifftest::readFile(file("keep.tif")), before);

    // A file that exists but is not a TIFF is left alone and the wrapper is not open.
    tifftest::writeFile(file("text.tif"), {'h', 'e', 'l', 'l', 'o', '!', '!', '!', '!'});
    // The text has 9 bytes, more than a TIFF header, so its content and not its length is the
    // ground for refusal.
    TtiffFile notTiff(file("text.tif"));
    EXPECT_FALSE(notTiff.isOpen());
    EXPECT_EQ(notTiff.status(), kTiffNotTiff);
    EXPECT_EQ(tifftest::readFile(file("text.tif")).size(), 9u);
    // A missing file reports kTiffOpenFailed, which a caller can tell from kTiffNotTiff for a file
    // that is there but has the wrong content.
    TtiffFile missing(file("missing.tif"), kTiffLittleEndian, TiffOpenMode::kReadOnly);
    EXPECT_FALSE(missing.isOpen());
    EXPECT_EQ(missing.status(), kTiffOpenFailed);
}

TEST_F(TtiffFileTest, SpoolWritesRowsAndReadsThemBackBeforeClosing)
{
    // Create truncates an existing file; the rows written are readable through the same object.
    tifftest::writeFile(file("spool.tif"), std::vector<uint8_t>(1000, 0x55));
    const int32_t w = 7, h = 9;
    std::vector<uint16_t> pixels(size_t(w) * h * 3);
    // The 189 samples run from 1000 to 1188, all different, so a misplaced row cannot pass for the
    // right one.
    std::iota(pixels.begin(), pixels.end(), uint16_t{1000});
    const auto bytes = std::span(reinterpret_cast<const uint8_t*>(pixels.data()), pixels.size() * 2);
    TtiffFile tiff(file("spool.tif"), kTiffLittleEndian, TiffOpenMode::kCreate);
    ASSERT_TRUE(tiff.isOpen());
    tiff.setImageWidth(w);
    tiff.setImageLength(h);
    tiff.setBitsPerSample(16);
    tiff.setSamplesPerPixel(3);
    tiff.setRowsPerStrip(h);
    tiff.setPhotometric(2);
    ASSERT_TRUE(tiff.writeDirectory());
    const size_t row = size_t(w) * 3 * 2;
    // Rows go out in blocks of 4, 4 and 1; min keeps the last block inside the 9 rows and inside
    // the source span.
    for (int32_t y = 0; y < h; y += 4)
        ASSERT_TRUE(tiff.writeRows(bytes.subspan(y * row), y, std::min(4, h - y)));
    std::vector<uint8_t> back(bytes.size());
    ASSERT_TRUE(tiff.readRows(back, 0, h));
    EXPECT_TRUE(std::equal(back.begin(), back.end(), bytes.begin()));
    // Rows 3 and 4 come from two different writes, so this read crosses the seam between blocks.
    ASSERT_TRUE(tiff.readRows(std::span(back).first(row * 2), 3, 2));
    EXPECT_TRUE(std::equal(back.begin(), back.begin() + std::ptrdiff_t(row * 2),
                           bytes.begin() + 3 * std::ptrdiff_t(row)));
    EXPECT_EQ(tiff.close(), kTiffOk);
    EXPECT_FALSE(tiff.isOpen());
}

TEST_F(TtiffFileTest, SpoolReadsOnlyRowsAlreadyWritten)
{
    // Strips of 3 rows; rows 0..3 written: row 3 begins strip 1, strip 2 is not begun. A row not yet written
    // is refused rather than read from whatever lies at the strip's unset offset (the header).
    for (uint16_t compression : {kTiffCompressionNone, kTiffCompressionPackBits}) {
        // Each round creates the same file anew. No sample count is set, so the default of one
        // applies and a row is 4 bytes.
        TtiffFile tiff(file("spool.tif"), kTiffLittleEndian, TiffOpenMode::kCreate);
        tiff.setImageWidth(4);
        tiff.setImageLength(10);
        tiff.setBitsPerSample(8);
        tiff.setRowsPerStrip(3);
        tiff.setCompression(compression);
        ASSERT_TRUE(tiff.writeDirectory());
        std::vector<uint8_t> rows(16);
        std::iota(rows.begin(), rows.end(), uint8_t{40});
        ASSERT_TRUE(tiff.writeRows(rows, 0, 4));
        // Row 4 is the delicate case: it lies in strip 1, which row 3 has begun, so knowing that a
        // strip has an offset is not enough. Rows 6 and 9 lie in strips with no data at all.
        const std::pair<int32_t, bool> cases[] = {{0, true}, {3, true}, {4, false}, {6, false}, {9, false}};
        for (const auto& [row, written] : cases) {
            std::vector<uint8_t> back(4, 0);
            EXPECT_EQ(tiff.readRows(back, row, 1), written) << compression << " row " << row;
            if (written) {
                EXPECT_TRUE(std::equal(back.begin(), back.end(), rows.begin() + 4 * row)) << row;
            }
        }
    }
}

TEST_F(TtiffFileTest, WritesAreClippedAndEmptyWritesTouchNothing)
{
    TtiffFile tiff(file("clip.tif"), kTiffLittleEndian, TiffOpenMode::kCreate);
    tiff.setImageWidth(2);
    tiff.setImageLength(3);
    tiff.setBitsPerSample(8);
    ASSERT_TRUE(tiff.writeDirectory());
    // Taken after writeDirectory, so the size covers header and directory, and any later growth is
    // pixel data.
    const auto size = std::filesystem::file_size(file("clip.tif"));
    const std::vector<uint8_t> rows = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_TRUE(tiff.writeRows({}, 0, 0));
    EXPECT_EQ(std::filesystem::file_size(file("clip.tif")), size);
    // Five rows are offered and the image has three. Unlike a read beyond the image, which is
    // refused, the write succeeds and 3 * 2 = 6 bytes reach the file, already visible in its size
    // before close.
    EXPECT_TRUE(tiff.writeRows(rows, 0, 5)); // clipped to 3 rows
    EXPECT_EQ(std::filesystem::file_size(file("clip.tif")), size + 6);
    EXPECT_EQ(tiff.close(), kTiffOk);
    TtiffFile reader(file("clip.tif"));
    std::vector<uint8_t> back(6);
    ASSERT_TRUE(reader.readRows(back, 0, 3));
    EXPECT_TRUE(std::equal(back.begin(), back.end(), rows.begin()));
}

TEST_F(TtiffFileTest, PlanarFilesAreInterleavedWithinTheRowsAsked)
{
    // Three 8-bit planes of 3 x 2 pixels, each its own strip.
    TiffBuilder t;
    // Each plane has 6 bytes, an even number, so the builder adds no padding and the planes start
    // at 8, 14 and 20.
    const uint32_t r = t.addData({10, 11, 12, 13, 14, 15});
    const uint32_t g = t.addData({20, 21, 22, 23, 24, 25});
    const uint32_t b = t.addData({30, 31, 32, 33, 34, 35});
    t.entry(256, 4, {3})
        .entry(257, 4, {2})
        .entry(258, 3, {8, 8, 8})
        .entry(262, 3, {2})
        .entry(273, 4, {r, g, b});
    t.entry(277, 3, {3}).entry(279, 4, {6, 6, 6}).entry(284, 3, {2});
    t.finish();
    tifftest::writeFile(file("planar"), t.bytes());
    TtiffFile tiff(file("planar"));
    ASSERT_TRUE(tiff.isOpen()) << int(tiff.status());
    EXPECT_EQ(tiff.rowBytes(), 9);
    std::vector<uint8_t> buffer(9 + 4, 0xEE);
    // Row 1 starts at byte 3 of each plane, so its first pixel is 13, 23, 33. The row must be put
    // together from three strips within the 9 bytes given; the four 0xEE bytes behind them must
    // survive.
    ASSERT_TRUE(tiff.readRows(std::span(buffer).first(9), 1, 1));
    EXPECT_EQ(buffer, (std::vector<uint8_t>{13, 23, 33, 14, 24, 34, 15, 25, 35, 0xEE, 0xEE, 0xEE, 0xEE}));
}

} // namespace
} // namespace vortal
