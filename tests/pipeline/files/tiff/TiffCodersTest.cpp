// The strip coders: exact code streams of the encoders, and malformed data stopped inside the row and the
// code table.

#include "pipeline/files/tiff/TiffTestFiles.h"
#include "pipeline/files/tiff/TtiffFile.h"
#include "tools/TiffOracle.h"

#include <gtest/gtest.h>

namespace vortal {
namespace {

using tifftest::BitStream;
using tifftest::TiffBuilder;

// Tests the strip coders against libtiff and against bytes written out by hand. Encoder output is
// compared either as raw strip bytes, fetched through libtiff without decoding, or as pixels that
// libtiff decodes. For the decoders, strips are put together code by code, wrapped in a small file
// and read into a buffer with guard bytes behind it, so a wrong status and a write beyond the rows
// both show. The last test checks that unsupported settings are turned down on writing and on
// reading.
class TiffCodersTest : public tifftest::TiffFolder
{
protected:
    /// Writes one image with our writer and returns libtiff's raw bytes of strip 0.
    std::vector<uint8_t> rawStripOfOurFile(uint16_t compression, int32_t width,
                                           const std::vector<uint8_t>& row)
    {
        // These checks are EXPECTs because gtest's ASSERT macros return without a value, which a
        // function returning a vector can't do; hence also the null test by hand. The image has
        // one row, so strip 0 holds the whole code stream.
        const auto path = file("raw.tif");
        {
            TtiffFile tiff(path, kTiffLittleEndian, TiffOpenMode::kCreate);
            tiff.setImageWidth(width);
            tiff.setImageLength(1);
            tiff.setBitsPerSample(compression == kTiffCompressionMh ? 1 : 8);
            tiff.setCompression(compression);
            EXPECT_TRUE(tiff.writeDirectory());
            EXPECT_TRUE(tiff.writeRows(row, 0, 1));
            EXPECT_EQ(tiff.close(), kTiffOk);
        }
        tifftest::quietLibtiff();
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        EXPECT_NE(tif, nullptr);
        if (tif == nullptr)
            return {};
        std::vector<uint8_t> raw(static_cast<size_t>(TIFFRawStripSize(tif, 0)));
        EXPECT_EQ(TIFFReadRawStrip(tif, 0, raw.data(), tmsize_t(raw.size())), tmsize_t(raw.size()));
        TIFFClose(tif);
        return raw;
    }
};

// A PackBits header n below zero repeats the next byte 1 - n times, so 0x81 (-127) gives 128 and
// 0xB9 (-71) gives 72, together 200. A Modified Huffman row starts with a white run, which is why
// the black row opens with the code for zero white pixels.
TEST_F(TiffCodersTest, EncodersWriteTheExpectedCodeStreams)
{
    // 200 equal bytes: the runs (-127, b) and (-71, b).
    EXPECT_EQ(rawStripOfOurFile(kTiffCompressionPackBits, 200, std::vector<uint8_t>(200, 0x5A)),
              (std::vector<uint8_t>{0x81, 0x5A, 0xB9, 0x5A}));
    // Equal pairs are runs, other bytes literals.
    EXPECT_EQ(rawStripOfOurFile(kTiffCompressionPackBits, 6, {1, 2, 3, 3, 4, 5}),
              (std::vector<uint8_t>{0x01, 1, 2, 0xFF, 3, 0x01, 4, 5}));
    // 2600 white pixels: make-up 2560 (000000011111) then white 40 (00101001), padded to a byte.
    EXPECT_EQ(rawStripOfOurFile(kTiffCompressionMh, 2600, std::vector<uint8_t>(325, 0x00)),
              (std::vector<uint8_t>{0x01, 0xF2, 0x90}));
    // 2600 black pixels: white 0 (00110101), make-up 2560, black 40 (000001101100).
    EXPECT_EQ(rawStripOfOurFile(kTiffCompressionMh, 2600, std::vector<uint8_t>(325, 0xFF)),
              (std::vector<uint8_t>{0x35, 0x01, 0xF0, 0x6C}));
}

TEST_F(TiffCodersTest, ModifiedHuffmanRunsOfEveryLengthRoundTripThroughLibtiff)
{
    // Rows of alternating runs 0..2700 long cover every terminating and make-up code of both colours.
    const int32_t width = 2800;
    const size_t rowBytes = (width + 7) / 8;
    std::vector<uint8_t> pixels;
    int32_t rows = 0;
    // Row 0 gets white 0, black 13, white 104, black 741, then a white run of 2500 cut to the 1942
    // pixels that are left. A run of 0 just switches the colour and is followed by one of 13, so x
    // moves on and the loop ends.
    for (int32_t first = 0; first < 2700; first += 37, ++rows) {
        std::vector<uint8_t> row(rowBytes, 0);
        int32_t x = 0;
        bool black = (rows % 2) != 0;
        for (int32_t run = first; x < width; run = (run * 7 + 13) % 2700, black = !black) {
            for (int32_t i = 0; i < run && x < width; ++i, ++x)
                if (black)
                    row[size_t(x) / 8] |= uint8_t(0x80 >> (x % 8));
        }
        pixels.insert(pixels.end(), row.begin(), row.end());
    }
    const auto path = file("mh.tif");
    {
        TtiffFile tiff(path, kTiffBigEndian, TiffOpenMode::kCreate);
        tiff.setImageWidth(width);
        tiff.setImageLength(rows);
        tiff.setBitsPerSample(1);
        tiff.setRowsPerStrip(5);
        tiff.setCompression(kTiffCompressionMh);
        ASSERT_TRUE(tiff.writeDirectory());
        ASSERT_TRUE(tiff.writeRows(pixels, 0, rows));
        ASSERT_EQ(tiff.close(), kTiffOk);
    }
    const tifftest::LibtiffImage theirs = tifftest::libtiffRead(path);
    ASSERT_TRUE(theirs.ok);
    EXPECT_EQ(theirs.pixels, pixels);
    EXPECT_EQ(tifftest::crossCheck(path, 3), "same");
}

struct MalformedCase
{
    const char* name;
    uint16_t compression;
    int32_t width;
    int32_t height;
    std::vector<uint8_t> strip;
    TiffStatus expected;
    std::vector<uint8_t> rows; ///< what a successful read gives
};

/// LZW codes with the widths a decoder expects; `adds` tells whether each code adds a table entry.
std::vector<uint8_t> lzwStream(const std::vector<uint32_t>& codes)
{
    BitStream bits;
    uint32_t nextFree = 258;
    bool afterClear = true;
    for (uint32_t code : codes) {
        // The width grows one code early, as TIFF's LZW wants: once 511 is the next free entry,
        // codes take 10 bits. It is picked before the code itself is counted.
        const uint32_t width = nextFree <= 510 ? 9 : nextFree <= 1022 ? 10 : nextFree <= 2046 ? 11 : 12;
        bits.put(code, width);
        if (code == 256) {
            nextFree = 258;
            afterClear = true;
        } else if (afterClear) {
            // The first code after a clear has no predecessor to form a string with, so it adds
            // nothing: 256, 65, 66 leaves nextFree at 259.
            afterClear = false;
        } else {
            ++nextFree;
        }
    }
    return bits.bytes();
}

// Entries 258 to 4095 are 3838 strings, one for each code after the first. {256, 65} and 3838 more
// 65s therefore fill the table exactly, and code 4095 then stands for two bytes: 1 + 3838 + 2 =
// 3841 pixels. With 3841 further 65s the table runs out before the row of 3842 is full.
std::vector<uint32_t> repeated(std::vector<uint32_t> head, uint32_t code, size_t times,
                               std::vector<uint32_t> tail)
{
    head.insert(head.end(), times, code);
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

TEST_F(TiffCodersTest, MalformedStripsGiveAStatusAndStayInsideTheRow)
{
    // The header 0xFB asks for 6 copies in a row of 4, and 0x38 starts with the white code 00111,
    // a run of 10 in a row of 8. After 256 and 65 the next free entry is 258, so 300 names nothing
    // a decoder could know; 258 straight after a clear has no previous string to extend. In the
    // two-row case 258 is the pair 65, 66, and its first use ends row 0 and begins row 1.
    const std::vector<MalformedCase> cases = {
        {"packbits-run-past-row", kTiffCompressionPackBits, 4, 1, {0xFB, 7}, kTiffBadData, {}},
        {"packbits-literal-past-row",
         kTiffCompressionPackBits,
         4,
         1,
         {0x05, 1, 2, 3, 4, 5, 6},
         kTiffBadData,
         {}},
        {"packbits-truncated", kTiffCompressionPackBits, 4, 1, {0x03, 1, 2}, kTiffReadFailed, {}},
        {"packbits-nop", kTiffCompressionPackBits, 3, 1, {0x80, 0xFE, 9}, kTiffOk, {9, 9, 9}},
        {"mh-run-past-row", kTiffCompressionMh, 8, 1, {0x38, 0x00}, kTiffBadData, {}},
        {"mh-no-code", kTiffCompressionMh, 8, 1, {0x00, 0x00, 0x00}, kTiffBadData, {}},
        {"mh-row", kTiffCompressionMh, 8, 1, {0xB6}, kTiffOk, {0x0F}}, // white 4 (1011), black 4 (011)
        {"lzw-code-past-next-free",
         kTiffCompressionLzw,
         4,
         1,
         lzwStream({256, 65, 300, 257}),
         kTiffBadData,
         {}},
        {"lzw-string-code-after-clear",
         kTiffCompressionLzw,
         4,
         1,
         lzwStream({256, 258, 257}),
         kTiffBadData,
         {}},
        {"lzw-no-leading-clear", kTiffCompressionLzw, 2, 1, lzwStream({65, 66, 257}), kTiffOk, {65, 66}},
        {"lzw-early-end", kTiffCompressionLzw, 4, 1, lzwStream({256, 65, 257}), kTiffReadFailed, {}},
        {"lzw-string-across-rows",
         kTiffCompressionLzw,
         3,
         2,
         lzwStream({256, 65, 66, 258, 258, 257}),
         kTiffOk,
         {65, 66, 65, 66, 65, 66}},
        {"lzw-table-overflow",
         kTiffCompressionLzw,
         3842,
         1,
         lzwStream(repeated({256, 65}, 65, 3840, {65, 257})),
         kTiffBadData,
         {}},
        {"lzw-code-4095", kTiffCompressionLzw, 3841, 1, lzwStream(repeated({256, 65}, 65, 3838, {4095, 257})),
         kTiffOk, std::vector<uint8_t>(3841, 65)},
    };
    for (const MalformedCase& c : cases) {
        TiffBuilder t;
        const uint32_t at = t.addData(c.strip);
        t.image(uint32_t(c.width), uint32_t(c.height), c.compression == kTiffCompressionMh ? 1 : 8, 1,
                c.compression, at, uint32_t(c.strip.size()));
        t.finish();
        tifftest::writeFile(file(c.name), t.bytes());
        TtiffFile tiff(file(c.name));
        ASSERT_TRUE(tiff.isOpen()) << c.name;
        const size_t bytes = size_t(tiff.rowBytes()) * size_t(c.height);
        // readRows gets a span without the last 16 bytes; they keep 0xEE unless a decoder writes
        // beyond the rows.
        std::vector<uint8_t> buffer(bytes + 16, 0xEE);
        const bool ok = tiff.readRows(std::span(buffer).first(bytes), 0, c.height);
        EXPECT_EQ(ok ? kTiffOk : tiff.status(), c.expected) << c.name;
        EXPECT_TRUE(std::all_of(buffer.begin() + std::ptrdiff_t(bytes), buffer.end(), [](uint8_t v) {
            return v == 0xEE;
        })) << c.name;
        if (ok) {
            EXPECT_TRUE(std::equal(c.rows.begin(), c.rows.end(), buffer.begin())) << c.name;
        }
        if (ok && c.height > 1) { // a read that starts inside the strip decodes from the strip's start
            // Row 1 of the two-row case is 66, 65, 66; its first byte is the second half of a
            // string begun in row 0.
            std::vector<uint8_t> last(tiff.rowBytes());
            ASSERT_TRUE(tiff.readRows(last, c.height - 1, 1)) << c.name;
            EXPECT_TRUE(std::equal(last.begin(), last.end(), c.rows.end() - std::ptrdiff_t(last.size())))
                << c.name;
        }
    }
}

TEST_F(TiffCodersTest, UnsupportedPredictorsAreRefused)
{
    struct Case
    {
        uint16_t compression, predictor, bits;
        bool writes;
    };
    // The first entry is the one accepted combination. The last two keep predictor 1, so they are
    // refused for the bit depth or the compression and not for the predictor.
    const Case cases[] = {
        {kTiffCompressionLzw, 2, 8, true},  {kTiffCompressionLzw, 2, 16, false},
        {kTiffCompressionLzw, 3, 8, false}, {kTiffCompressionPackBits, 2, 8, false},
        {kTiffCompressionMh, 1, 8, false},  {7, 1, 8, false},
    };
    for (const Case& c : cases) {
        TtiffFile tiff(file("p.tif"), kTiffLittleEndian, TiffOpenMode::kCreate);
        tiff.setImageWidth(4);
        tiff.setImageLength(2);
        tiff.setBitsPerSample(c.bits);
        tiff.setCompression(c.compression);
        tiff.setPredictor(c.predictor);
        EXPECT_EQ(tiff.writeDirectory(), c.writes) << c.compression << "/" << c.predictor << "/" << c.bits;
        if (!c.writes) {
            EXPECT_EQ(tiff.status(), kTiffUnsupported);
        }
    }
    // Reading: LZW with predictor 2 at 16 bits, as libtiff writes it.
    tifftest::TiffCase c;
    c.compression = kTiffCompressionLzw;
    c.predictor = 2;
    c.bits = 16;
    ASSERT_TRUE(tifftest::libtiffWrite(file("p16.tif"), c, tifftest::makePixels(c)));
    EXPECT_EQ(tifftest::crossCheck(file("p16.tif")), "refused 15");
}

} // namespace
} // namespace vortal
