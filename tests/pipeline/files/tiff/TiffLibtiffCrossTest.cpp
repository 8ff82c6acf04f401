// Our writer's files read by libtiff, and libtiff's files read by ours, pixel for pixel.

#include "pipeline/files/tiff/TiffTestFiles.h"
#include "pipeline/files/tiff/TtiffFile.h"
#include "tools/TiffOracle.h"

#include <gtest/gtest.h>

namespace vortal {
namespace {

using tifftest::TiffCase;

// Checks our TIFF reader and writer against libtiff in both directions. Generated pixels are
// written by one side, read back by the other and compared byte by byte, while crossCheck reads a
// file and reports the outcome as a string, "same" or a refusal. The fixture's writer helper
// splits the rows into pieces that need not match the strips, and its strip check walks the
// offsets and byte counts of a finished file. Further tests cover shortened images, backward
// reads, strips beyond the I/O buffers, the placement of rows in memory, and a file read while it
// is still being written.
class TiffLibtiffCrossTest : public tifftest::TiffFolder
{
protected:
    /// Writes the case with our writer, in pieces of `piece` rows.
    void writeOurs(const std::filesystem::path& path, const TiffCase& c, const std::vector<uint8_t>& pixels,
                   int32_t piece)
    {
        // The tags are set before writeDirectory, and the rows follow it from top to bottom. With
        // 10 rows, strips of 3 and a piece of 4, the calls cover rows 0-3, 4-7 and 8-9, so a call
        // can end inside a strip that the next one continues. A failed ASSERT leaves this helper
        // only; the calling test runs on to its own checks.
        TtiffFile tiff(path, c.byteOrder, TiffOpenMode::kCreate);
        ASSERT_TRUE(tiff.isOpen());
        tiff.setImageWidth(int32_t(c.width));
        tiff.setImageLength(int32_t(c.height));
        tiff.setBitsPerSample(c.bits);
        tiff.setSamplesPerPixel(c.samples);
        tiff.setRowsPerStrip(c.rowsPerStrip == 0 ? int32_t(c.height) : int32_t(c.rowsPerStrip));
        tiff.setCompression(c.compression);
        tiff.setPredictor(c.predictor);
        tiff.setPhotometric(c.photometric);
        ASSERT_TRUE(tiff.writeDirectory()) << int(tiff.status());
        const auto bytes = std::span(pixels);
        for (int32_t y = 0; y < int32_t(c.height); y += piece) {
            const int32_t n = std::min<int32_t>(piece, int32_t(c.height) - y);
            ASSERT_TRUE(
                tiff.writeRows(bytes.subspan(size_t(y) * c.rowBytes(), size_t(n) * c.rowBytes()), y, n));
        }
        ASSERT_EQ(tiff.close(), kTiffOk);
    }

    /// libtiff's strip table must describe exactly the bytes that follow each other in the file.
    static void expectStripTablesExact(const std::filesystem::path& path, const TiffCase& c)
    {
        tifftest::quietLibtiff();
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        // Both arrays belong to the open TIFF handle and go away with TIFFClose, so the handle
        // stays open until the loop is done.
        uint64_t* offsets = nullptr;
        uint64_t* counts = nullptr;
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets));
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts));
        const uint32_t strips = TIFFNumberOfStrips(tif);
        const uint64_t fileSize = std::filesystem::file_size(path);
        for (uint32_t s = 0; s < strips; ++s) {
            EXPECT_GT(counts[s], 0u);
            const uint64_t end = offsets[s] + counts[s];
            // A gap or overlap between strips, or bytes after the last one, breaks this equality.
            // It also means that the directory has to lie before the strips.
            EXPECT_EQ(end, s + 1 < strips ? offsets[s + 1] : fileSize) << "strip " << s;
            if (c.compression == kTiffCompressionNone) {
                const uint32_t rows = c.rowsPerStrip == 0 ? c.height : c.rowsPerStrip;
                EXPECT_EQ(counts[s], uint64_t(std::min(rows, c.height - s * rows)) * c.rowBytes());
            }
        }
        TIFFClose(tif);
    }
};

/// Clears the bits past the last pixel of each row, which no reader keeps.
void clearPadding(std::vector<uint8_t>& pixels, const TiffCase& c)
{
    // Example: 29 one-bit pixels use 5 bits of the fourth byte, and 0xFF << 3 cut to a byte is
    // 0xF8, which keeps those 5. Without the early return, rows that fill their last byte would
    // get a shift of 8, so a mask of 0, and lose that byte.
    const uint32_t used = (uint32_t(c.bits) * c.samples * c.width) % 8;
    if (used == 0)
        return;
    for (uint32_t y = 0; y < c.height; ++y)
        pixels[(y + 1) * c.rowBytes() - 1] &= uint8_t(0xFF << (8 - used));
}

TEST_F(TiffLibtiffCrossTest, EveryKindOfFileOurWriterMakesReadsTheSameInLibtiff)
{
    int checked = 0;
    for (uint16_t order : {kTiffLittleEndian, kTiffBigEndian})
        for (uint16_t bits : {1, 2, 4, 8, 16})
            for (uint16_t samples : {1, 3, 4})
                for (uint16_t compression : {kTiffCompressionNone, kTiffCompressionMh, kTiffCompressionLzw,
                                             kTiffCompressionPackBits})
                    for (uint16_t predictor : {1, 2})
                        for (uint32_t rowsPerStrip : {0u, 3u}) {
                            if ((compression == kTiffCompressionMh && (bits != 1 || samples != 1)) ||
                                (predictor == 2 && (compression != kTiffCompressionLzw || bits != 8)))
                                continue;
                            TiffCase c;
                            c.byteOrder = order;
                            c.bits = bits;
                            c.samples = samples;
                            c.compression = compression;
                            c.predictor = predictor;
                            c.rowsPerStrip = rowsPerStrip;
                            // 29 pixels leave a partly used last byte at 1 bit, and 10 rows divide
                            // evenly neither into strips of 3 nor into the pieces of 4 written
                            // below.
                            c.width = 29;
                            c.height = 10;
                            c.photometric = samples == 1 ? 1 : 2;
                            std::vector<uint8_t> pixels = tifftest::makePixels(c, checked + 3);
                            clearPadding(pixels, c);
                            const std::vector<uint8_t> original = pixels;
                            const auto path = file(c.name() + ".tif");
                            writeOurs(path, c, pixels, 4);
                            EXPECT_EQ(pixels, original) << c.name(); // the caller's rows are unchanged
                            const tifftest::LibtiffImage theirs = tifftest::libtiffRead(path);
                            ASSERT_TRUE(theirs.ok) << c.name();
                            EXPECT_EQ(theirs.pixels, pixels) << c.name();
                            expectStripTablesExact(path, c);
                            EXPECT_EQ(tifftest::crossCheck(path, 3), "same") << c.name();
                            ++checked;
                        }
    // Shows when a change to the filter silently drops cases. For each byte order and strip height
    // there are 15 pairs of depth and sample count times 3 compressions, 1 case of Modified
    // Huffman and 3 of predictor 2, so 49, and 49 * 4 = 196.
    EXPECT_EQ(checked, 196);
}

TEST_F(TiffLibtiffCrossTest, LongLzwStripsReadTheSameInLibtiff)
{
    // Strips long enough that our encoder resets its code table several times within each.
    for (uint16_t order : {kTiffLittleEndian, kTiffBigEndian})
        for (uint16_t predictor : {1, 2}) {
            const TiffCase c = tifftest::lzwRgbCase(order, predictor, 611, 203, 100);
            const std::vector<uint8_t> pixels = tifftest::makePixels(c, 9);
            const auto path = file(c.name() + ".tif");
            writeOurs(path, c, pixels, 37);
            const tifftest::LibtiffImage theirs = tifftest::libtiffRead(path);
            ASSERT_TRUE(theirs.ok) << c.name();
            EXPECT_EQ(theirs.pixels, pixels) << c.name();
            // crossCheck is given the path and no pixels, so the comparison with the source
            // picture above is needed besides it.
            EXPECT_EQ(tifftest::crossCheck(path, 7), "same") << c.name();
        }
}

TEST_F(TiffLibtiffCrossTest, ShortenedImageIsFinishedAndReadable)
{
    for (uint16_t compression : {kTiffCompressionNone, kTiffCompressionLzw}) {
        TiffCase c;
        c.compression = compression;
        c.width = 9;
        c.height = 10;
        c.rowsPerStrip = 3;
        const std::vector<uint8_t> pixels = tifftest::makePixels(c);
        const auto path = file("short.tif");
        {
            TtiffFile tiff(path, kTiffLittleEndian, TiffOpenMode::kCreate);
            tiff.setImageWidth(9);
            tiff.setImageLength(10);
            tiff.setBitsPerSample(8);
            tiff.setRowsPerStrip(3);
            tiff.setCompression(compression);
            tiff.setPhotometric(1);
            ASSERT_TRUE(tiff.writeDirectory());
            ASSERT_TRUE(tiff.writeRows(pixels, 0, 4)); // one strip and a piece of the next
            // At 4 rows the begun second strip, which holds row 3 alone, becomes the last strip of
            // the image and so is complete. finishWrite comes after the new length is set, since
            // the directory written earlier was made for 10 rows.
            tiff.setImageLength(4);
            ASSERT_TRUE(tiff.finishWrite());
            ASSERT_EQ(tiff.close(), kTiffOk);
        }
        const tifftest::LibtiffImage theirs = tifftest::libtiffRead(path);
        ASSERT_TRUE(theirs.ok) << compression;
        ASSERT_EQ(theirs.height, 4u);
        EXPECT_TRUE(std::equal(theirs.pixels.begin(), theirs.pixels.end(), pixels.begin())) << compression;
    }
}

TEST_F(TiffLibtiffCrossTest, LibtiffCompressedStripsReadInAnyRowOrder)
{
    // Whole-image strips read backwards and in overlapping groups decode from the strip's start each time.
    for (uint16_t compression : {kTiffCompressionLzw, kTiffCompressionPackBits, kTiffCompressionMh}) {
        TiffCase c;
        c.compression = compression;
        c.bits = compression == kTiffCompressionMh ? 1 : 8;
        c.samples = compression == kTiffCompressionLzw ? 3 : 1;
        c.predictor = compression == kTiffCompressionLzw ? 2 : 1;
        c.photometric = c.samples == 3 ? 2 : 1;
        c.width = 51;
        c.height = 20;
        const auto path = file("order.tif");
        ASSERT_TRUE(tifftest::libtiffWrite(path, c, tifftest::makePixels(c)));
        // libtiff's own decoding is the reference here, not the generated pixels: with 51 one-bit
        // pixels a row the last byte has 5 padding bits, and those were not cleared.
        const tifftest::LibtiffImage theirs = tifftest::libtiffRead(path);
        ASSERT_TRUE(theirs.ok);
        TtiffFile ours(path);
        ASSERT_TRUE(ours.isOpen());
        const size_t rowBytes = c.rowBytes();
        std::vector<uint8_t> rows(rowBytes * 3);
        // Starts at 17, 15, ... 1, so neighbouring groups share a row: 17-19, then 15-17. The same
        // TtiffFile serves the whole walk, and each step asks for rows before the ones it has just
        // decoded.
        for (int32_t y = int32_t(c.height) - 3; y >= 0; y -= 2) {
            ASSERT_TRUE(ours.readRows(rows, y, 3)) << compression;
            EXPECT_TRUE(
                std::equal(rows.begin(), rows.end(), theirs.pixels.begin() + std::ptrdiff_t(y * rowBytes)))
                << compression << " row " << y;
        }
    }
}

TEST_F(TiffLibtiffCrossTest, StripsLargerThanTheIoBuffersReadAndWriteTheSame)
{
    // Strips of several times the codec's input buffer (256 KiB) and output buffer (64 KiB), read in
    // groups of rows that end anywhere in a buffer, both ways.
    struct Case
    {
        uint16_t compression, predictor, bits, samples;
        uint32_t width;
    };
    // The row lengths do not divide the buffer sizes. The first case has 701 * 3 * 2 = 4206 bytes
    // a row, and 256 KiB hold 62 such rows and 1372 bytes of the next.
    const Case cases[] = {
        {kTiffCompressionNone, 1, 16, 3, 701},     {kTiffCompressionLzw, 1, 8, 3, 701},
        {kTiffCompressionLzw, 2, 8, 3, 701},       {kTiffCompressionLzw, 1, 16, 1, 1201},
        {kTiffCompressionPackBits, 1, 8, 1, 2003}, {kTiffCompressionPackBits, 1, 16, 3, 701},
        {kTiffCompressionMh, 1, 1, 1, 9001},
    };
    constexpr uint64_t kInputBuffer = 256 * 1024;
    for (const Case& k : cases) {
        TiffCase c;
        c.compression = k.compression;
        c.predictor = k.predictor;
        c.bits = k.bits;
        c.samples = k.samples;
        c.width = k.width;
        c.height = 1000;
        c.photometric = k.samples == 3 ? 2 : k.bits == 1 ? 0 : 1;
        std::vector<uint8_t> pixels = tifftest::makePixels(c, 21);
        clearPadding(pixels, c);
        const auto theirs = file("theirs-" + c.name() + ".tif");
        const auto ours = file("ours-" + c.name() + ".tif");
        ASSERT_TRUE(tifftest::libtiffWrite(theirs, c, pixels)) << c.name();
        writeOurs(ours, c, pixels, 23);
        // The size check guards the premise of the test: if the picture compressed too well, the
        // strip would fit into the buffers and the reads would not have to cross a buffer's end.
        for (const auto& path : {theirs, ours}) {
            // One strip, more than two input buffers of it.
            EXPECT_GT(std::filesystem::file_size(path), 2 * kInputBuffer) << c.name();
            EXPECT_EQ(tifftest::crossCheck(path, 7), "same") << path.filename();
            EXPECT_EQ(tifftest::crossCheck(path, 64), "same") << path.filename();
        }
        const tifftest::LibtiffImage read = tifftest::libtiffRead(ours);
        ASSERT_TRUE(read.ok) << c.name();
        EXPECT_EQ(read.pixels, pixels) << c.name();
    }
}

TEST_F(TiffLibtiffCrossTest, UncompressedRowsReadTheSameWhereverTheyLieInMemory)
{
    // Rows placed 0 to 4095 bytes ahead of the file's bytes within a page (1 to 31 go through the strip
    // buffer), read in groups of 7 rows (a group's start moves through the page) and of 64: libtiff's file
    // (its one strip at offset 8) reads as the picture, ours cut short (directory first) fails alike.
    TiffCase c;
    c.compression = kTiffCompressionNone;
    c.bits = 8;
    c.samples = 3;
    c.width = 1501; // 4503-byte rows
    c.height = 300;
    c.photometric = 2;
    const std::vector<uint8_t> pixels = tifftest::makePixels(c, 5);
    const auto theirs = file("plain.tif");
    ASSERT_TRUE(tifftest::libtiffWrite(theirs, c, pixels));
    const auto shortened = file("plain-short.tif");
    writeOurs(shortened, c, pixels, 64);
    // Gives 0 when the file can't be opened or has no strip offsets, and the matching ASSERT below
    // then fails. The offset is copied out before TIFFClose, which frees the array it is read
    // from.
    const auto firstStripOffset = [](const std::filesystem::path& path) {
        tifftest::quietLibtiff();
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        uint64_t* offsets = nullptr;
        const uint64_t first = tif != nullptr && TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) ? offsets[0] : 0;
        if (tif != nullptr)
            TIFFClose(tif);
        return first;
    };
    const uint64_t theirOffset = firstStripOffset(theirs), ourOffset = firstStripOffset(shortened);
    ASSERT_EQ(theirOffset, 8u);
    ASSERT_GT(ourOffset, 8u);
    // Our directory stands before the strip, so cutting the tail takes away pixel data and leaves
    // the tags. Of 300 rows of 4503 bytes about 150 remain: the first 64 are still there, the last
    // 7 are not.
    std::filesystem::resize_file(shortened, std::filesystem::file_size(shortened) / 2);
    constexpr size_t kPage = 4096;
    for (const int32_t group : {7, 64}) {
        const size_t groupBytes = size_t(group) * c.rowBytes();
        // Two spare pages cover the largest shift: up to 4095 bytes to reach a page boundary and
        // up to 4095 more within the page.
        std::vector<uint8_t> store(groupBytes + 2 * kPage);
        const size_t pageStart = (kPage - reinterpret_cast<uintptr_t>(store.data()) % kPage) % kPage;
        for (const size_t ahead : {0u, 1u, 8u, 16u, 31u, 32u, 33u, 4095u}) {
            // With the strip at offset 8, an `ahead` of 1 puts the rows at byte 9 of a page, and
            // 4095 puts them at byte 7, one behind the file. That distance holds for the group at
            // row 0; after 7 rows the file position has moved by 31521 bytes, 2849 within the
            // page, while the buffer stays put.
            auto rows = std::span(store).subspan(pageStart + (theirOffset + ahead) % kPage, groupBytes);
            TtiffFile tiff(theirs, kTiffLittleEndian, TiffOpenMode::kReadOnly);
            std::vector<uint8_t> read;
            for (int32_t y = 0; y < int32_t(c.height); y += group) {
                const int32_t n = std::min<int32_t>(group, int32_t(c.height) - y);
                ASSERT_TRUE(tiff.readRows(rows, y, n)) << group << " " << ahead << " " << y;
                // The last group is short, 6 rows of 7 or 44 of 64, so what lies behind its n rows
                // in the buffer is not part of the picture and is left out.
                read.insert(read.end(), rows.begin(), rows.begin() + ptrdiff_t(size_t(n) * c.rowBytes()));
            }
            EXPECT_EQ(read, pixels) << group << " " << ahead;

            rows = std::span(store).subspan(pageStart + (ourOffset + ahead) % kPage, groupBytes);
            TtiffFile cut(shortened, kTiffLittleEndian, TiffOpenMode::kReadOnly);
            ASSERT_TRUE(cut.isOpen());
            ASSERT_TRUE(cut.readRows(rows, 0, group)) << group << " " << ahead;
            EXPECT_TRUE(std::equal(rows.begin(), rows.end(), pixels.begin())) << group << " " << ahead;
            EXPECT_FALSE(cut.readRows(rows, int32_t(c.height) - group, group)) << group << " " << ahead;
        }
    }
}

TEST_F(TiffLibtiffCrossTest, TablesOnDiskDescribeTheRowsOfEachFinishedCall)
{
    // After every writeRows call the strip tables on disk point at the strips written so far, as a reader
    // that opens the file meanwhile (or after a crash) sees them. (libtiff replaces the byte counts of an
    // uncompressed file whose first strip is shorter than the image by an estimate of its own, so only
    // the compressed kinds are asked here.)
    for (uint16_t compression : {kTiffCompressionLzw, kTiffCompressionPackBits}) {
        TiffCase c;
        c.compression = compression;
        c.width = 13;
        c.height = 11;
        c.rowsPerStrip = 3;
        const std::vector<uint8_t> pixels = tifftest::makePixels(c, 5);
        const auto path = file("growing.tif");
        TtiffFile tiff(path, kTiffLittleEndian, TiffOpenMode::kCreate);
        tiff.setImageWidth(int32_t(c.width));
        tiff.setImageLength(int32_t(c.height));
        tiff.setBitsPerSample(c.bits);
        tiff.setRowsPerStrip(int32_t(c.rowsPerStrip));
        tiff.setCompression(compression);
        tiff.setPhotometric(1);
        ASSERT_TRUE(tiff.writeDirectory());
        // The calls end after 4, 8 and 11 rows, while strips start at rows 0, 3, 6 and 9. After
        // the first call strip 0 is complete, strip 1 holds one row and strips 2 and 3 are not
        // begun; after the last call strip 3 is complete with its 2 rows.
        for (int32_t y = 0; y < int32_t(c.height); y += 4) {
            const int32_t n = std::min<int32_t>(4, int32_t(c.height) - y);
            ASSERT_TRUE(tiff.writeRows(std::span(pixels).subspan(size_t(y) * c.rowBytes()), y, n));
            tifftest::quietLibtiff();
            // A new handle is opened each round, because an earlier one could still hold the table
            // as it stood then. Our writer has the file open all the while.
            TIFF* tif = TIFFOpen(path.c_str(), "r");
            ASSERT_NE(tif, nullptr) << compression << " after row " << y + n;
            uint64_t* counts = nullptr;
            ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts));
            for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
                const uint32_t first = s * c.rowsPerStrip;
                if (first >= uint32_t(y + n)) {
                    EXPECT_EQ(counts[s], 0u) << compression << " strip " << s << " not begun";
                    continue;
                }
                EXPECT_GT(counts[s], 0u) << compression << " strip " << s;
                const uint32_t rows = std::min(c.rowsPerStrip, c.height - first);
                if (first + rows > uint32_t(y + n))
                    continue; // the strip being written
                std::vector<uint8_t> strip(rows * c.rowBytes());
                EXPECT_EQ(TIFFReadEncodedStrip(tif, s, strip.data(), tmsize_t(strip.size())),
                          tmsize_t(strip.size()))
                    << compression << " strip " << s;
                EXPECT_TRUE(std::equal(strip.begin(), strip.end(),
                                       pixels.begin() + std::ptrdiff_t(first * c.rowBytes())))
                    << compression << " strip " << s;
            }
            TIFFClose(tif);
        }
        ASSERT_EQ(tiff.close(), kTiffOk);
    }
}

TEST_F(TiffLibtiffCrossTest, LibtiffCorpusReadsTheSameOrIsRefused)
{
    for (const TiffCase& c : tifftest::corpusCases()) {
        const auto path = file(c.name() + ".tif");
        ASSERT_TRUE(tifftest::libtiffWrite(path, c, tifftest::makePixels(c))) << c.name();
        // libtiff writes LZW with predictor 2 at 16 bits but our reader turns it down, so the
        // refusal is the right answer there. Elsewhere the two readers must agree; the generated
        // pixels themselves are not compared.
        const bool refused = c.compression == kTiffCompressionLzw && c.predictor == 2 && c.bits == 16;
        EXPECT_EQ(tifftest::crossCheck(path, 5), refused ? "refused 15" : "same") << c.name();
    }
}

} // namespace
} // namespace vortal
