/*
 * Turns small pixel maps into BMP headers and palettes and compares the result with hand-computed
 * values. Most tests build a map with makeMap and pass it to headerOf, which fills a CDibHeader;
 * they then read either the packed bytes at fixed offsets or the accessors. The byte tests pin
 * down what lands in a file, the format tests how bit depth, stride and palette size follow from
 * the pixel format. MemoryDib adds real rows, because a CDibHeader describes a bitmap without
 * holding pixels.
 */
#include "pipeline/files/bitmap/CDibHeader.h"

#include "pipeline/frame/TimageMap.h"
#include "stages/colour/tables/Tpalette256.h"

#include <array>
#include <gtest/gtest.h>
#include <vector>

namespace vortal {
namespace {

// Readers of the bytes as the BMP format defines them: little-endian fields at fixed offsets.
uint32_t u32At(const std::vector<uint8_t>& b, size_t at)
{
    // The checked at() throws on a header that is too short, so the test fails instead of reading
    // past the vector. Each byte is widened to uint32_t before the shift, since a byte promoted to
    // int and shifted by 24 could run into the sign bit.
    return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 |
           uint32_t(b.at(at + 3)) << 24;
}
int32_t i32At(const std::vector<uint8_t>& b, size_t at)
{
    return static_cast<int32_t>(u32At(b, at));
}
uint16_t u16At(const std::vector<uint8_t>& b, size_t at)
{
    return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8);
}

// The doubled vertical resolution makes a mix-up visible: at the default 300 dpi a header that
// used it would show 23622 pixels per metre instead of 11811.
TimageMap makeMap(uint32_t format, int32_t width, int32_t height, uint32_t dpi = 300)
{
    TimageMap map;
    map.setFormat(format);
    map.setWidth(width);
    map.setHeight(height);
    map.setXResolution(dpi);
    map.setYResolution(dpi * 2); // the vertical resolution must take no part
    return map;
}

// EXPECT rather than ASSERT, because an ASSERT cannot return from a function that yields a value.
// Callers often pass a temporary map, which is gone by the time they inspect the header, so the
// header must hold its own data.
CDibHeader headerOf(const TimageMap& map)
{
    CDibHeader dib;
    EXPECT_TRUE(dib.setFromMap(map));
    return dib;
}

TEST(CDibHeaderBytes, ColourHeaderMatchesTheFormatsLayout)
{
    // 100 x 10 pixels of 24-bit colour at 300 dpi: rows of 300 bytes, no palette.
    const std::vector<uint8_t> b = headerOf(makeMap(kFmtRgb24Padded, 100, 10)).packed();
    ASSERT_EQ(b.size(), 40u);
    EXPECT_EQ(u32At(b, 0), 40u);    // biSize
    EXPECT_EQ(i32At(b, 4), 100);    // biWidth
    EXPECT_EQ(i32At(b, 8), 10);     // biHeight, positive: bottom-up
    EXPECT_EQ(u16At(b, 12), 1u);    // biPlanes
    EXPECT_EQ(u16At(b, 14), 24u);   // biBitCount
    EXPECT_EQ(u32At(b, 16), 0u);    // biCompression BI_RGB
    EXPECT_EQ(u32At(b, 20), 3000u); // biSizeImage = 300 x 10
    EXPECT_EQ(i32At(b, 24), 11811); // biXPelsPerMeter = (int)(300 x 39.37 + 0.5)
    EXPECT_EQ(i32At(b, 28), 11811); // biYPelsPerMeter from the horizontal resolution
    EXPECT_EQ(u32At(b, 32), 0u);    // biClrUsed: nothing follows
    EXPECT_EQ(u32At(b, 36), 0u);    // biClrImportant
    // Byte by byte, the first field and the width as they stand.
    EXPECT_EQ(b[0], 0x28);
    EXPECT_EQ(b[4], 0x64);
    EXPECT_EQ(b[5], 0x00);
}

TEST(CDibHeaderBytes, IndexedPaletteFollowsTheHeaderAsRgbQuads)
{
    // Declared before the map, which is given its address, so the list outlives the map.
    Tpalette256 list;
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(list.append(static_cast<uint16_t>(10 * i), static_cast<uint16_t>(20 + i),
                                static_cast<uint16_t>(200 - i)));
    // Entry 3 was appended with red 30. Cut to its low byte, 0x1234 becomes 0x34; scaling from 16
    // to 8 bits would give 0x12.
    list.entry(3).red = 0x1234; // only the low byte is written
    TimageMap map = makeMap(kFmtIndexed8Padded, 5, 3, 72);
    map.setPalette(&list);

    const std::vector<uint8_t> b = headerOf(map).packed();
    // The palette takes its full 256 entries, 1024 bytes, although the list holds 10.
    ASSERT_EQ(b.size(), 40u + 4u * 256u);
    EXPECT_EQ(u16At(b, 14), 8u);
    EXPECT_EQ(u32At(b, 20), 24u);  // rows of 5 bytes padded to 8, 3 rows
    EXPECT_EQ(i32At(b, 24), 2835); // 72 x 39.37 = 2834.64
    EXPECT_EQ(u32At(b, 32), 256u);
    EXPECT_EQ(u32At(b, 36), 256u);
    for (int i = 0; i < 256; ++i) {
        const size_t at = 40 + 4 * static_cast<size_t>(i);
        const int red = i == 3 ? 0x34 : 10 * i;
        // Quads are stored blue, green, red, zero. Entry 4 starts at byte 56 and reads 196, 24,
        // 40, 0. Entries from 10 on lie past the list's end and must be zero, so the out-of-range
        // reds computed for them are never compared.
        const std::array<int, 4> want =
            i < 10 ? std::array<int, 4>{200 - i, 20 + i, red, 0} : std::array<int, 4>{0, 0, 0, 0};
        for (size_t k = 0; k < 4; ++k)
            ASSERT_EQ(b[at + k], want[k]) << "entry " << i << " byte " << k;
    }
}

TEST(CDibHeaderBytes, FileHeaderCountsTheBytesBeforeTheRows)
{
    struct Case
    {
        uint32_t format;
        int32_t width, height;
        // offBits is 14 bytes of file header, 40 of info header and 4 for each palette entry;
        // fileSize adds the stored row bytes times the height. For 33 one-bit pixels, 5 bytes pad
        // to 8, so two rows give 62 + 16 = 78.
        uint32_t offBits, fileSize;
    };
    const Case cases[] = {
        {kFmtRgb24Padded, 100, 10, 54, 54 + 3000},
        {kFmtIndexed8Padded, 5, 3, 54 + 1024, 54 + 1024 + 8 * 3},
        {kFmtLineArt1Padded, 33, 2, 54 + 8, 54 + 8 + 8 * 2}, // 33 bits: two 32-bit words a row
        {kFmtGray4Padded, 9, 4, 54 + 64, 54 + 64 + 8 * 4},
        {kFmtRgb48, 3, 2, 54, 54 + 18 * 2}, // unpadded 48-bit rows
    };
    for (const Case& c : cases) {
        const TimageMap map = makeMap(c.format, c.width, c.height);
        BitmapFileHeader file;
        BitmapInfoHeader info;
        // The caller sizes the palette beforehand; for the formats without one the vector is
        // empty.
        std::vector<RgbQuad> palette(static_cast<size_t>(CDibBase::paletteEntriesFor(map)));
        ASSERT_TRUE(CDibBase::fillFileHeader(map, file, info, palette, nullptr));
        std::vector<uint8_t> b(14);
        // A span of fixed extent needs a length equal to that extent, so the vector must hold
        // exactly 14 bytes.
        serialise(file, std::span<uint8_t, 14>(b.data(), 14));
        EXPECT_EQ(b[0], 'B');
        EXPECT_EQ(b[1], 'M');
        EXPECT_EQ(u32At(b, 2), c.fileSize) << "format " << c.format;
        EXPECT_EQ(u16At(b, 6), 0u);
        EXPECT_EQ(u16At(b, 8), 0u);
        EXPECT_EQ(u32At(b, 10), c.offBits) << "format " << c.format;
        // Ties the two headers together: with 256 colours, 256 x 4 + 54 = 1078 is where the rows
        // must start.
        EXPECT_EQ(info.biClrUsed * 4 + 54, c.offBits);
    }
}

TEST(CDibHeaderFormats, PaletteRowsAndSizesByFormat)
{
    struct Case
    {
        uint32_t format;
        int32_t width;
        uint16_t bits;
        uint32_t entries;
        // Stride is the distance between rows in memory and can differ from sizeImage / 2. Three
        // kFmtGray16 pixels have a stride of 6, while the size counts rows padded to 8, giving 16.
        // Row addresses must therefore come from the stride, not from biSizeImage.
        int64_t stride;
        uint32_t sizeImage; // for a height of 2
    };
    // Widths are chosen so that padding shows: 9 one-bit pixels need 2 bytes and get 4, 9 four-bit
    // pixels need 5 and get 8. Formats such as kFmtGray8 get a padded stride here too.
    const Case cases[] = {
        {kFmtRgb24Padded, 3, 24, 0, 12, 24}, {kFmtXrgb32, 3, 32, 0, 12, 24},
        {kFmtRgb48, 3, 48, 0, 18, 40}, // reported with padded 20-byte rows
        {kFmtGray16, 3, 16, 0, 6, 16},       {kFmtGray8Padded, 5, 8, 256, 8, 16},
        {kFmtGray8, 5, 8, 256, 8, 16},       {kFmtIndexed8, 5, 8, 256, 8, 16},
        {kFmtGray4Padded, 9, 4, 16, 8, 16},  {kFmtGray4, 9, 4, 16, 8, 16},
        {kFmtLineArt1Padded, 9, 1, 2, 4, 8}, {kFmtLineArt1, 9, 1, 2, 4, 8},
        {kFmtHalftone1, 40, 1, 2, 8, 16},    {kFmtHalftone1Padded, 1, 1, 2, 4, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format);
        const CDibHeader dib = headerOf(makeMap(c.format, c.width, 2));
        EXPECT_EQ(dib.bitCount(), c.bits);
        EXPECT_EQ(dib.infoHeader()->biClrUsed, c.entries);
        EXPECT_EQ(dib.paletteEntries().size(), c.entries);
        EXPECT_EQ(dib.stride(), c.stride);
        EXPECT_EQ(dib.infoHeader()->biSizeImage, c.sizeImage);
        EXPECT_EQ(dib.palette() == nullptr, c.entries == 0);
    }
}

TEST(CDibHeaderFormats, AnnouncedPaletteIsAlwaysTheOneWritten)
{
    // What a reader of the header takes as the palette (biClrUsed, or 1 << bits when 0) must be exactly
    // the entries that follow it, for every format, so that nobody reads past the packed header.
    for (uint32_t format = 0; format < kPixelFormatCount; ++format) {
        // setFromMap refuses a format without a layout, which headerOf would record as a failure.
        if (!pixelLayout(format))
            continue;
        for (const int32_t width : {1, 7, 64}) {
            const CDibHeader dib = headerOf(makeMap(format, width, 3));
            SCOPED_TRACE(testing::Message() << "format " << format << " width " << width);
            // The left side is what the header announces, the right side what the object holds.
            EXPECT_EQ(dib.paletteSize(), dib.paletteEntries().size());
            EXPECT_EQ(dib.packed().size(), 40 + 4 * dib.paletteSize());
            EXPECT_EQ(static_cast<int64_t>(dib.paletteSize()),
                      static_cast<int64_t>(CDibBase::paletteEntriesFor(makeMap(format, width, 3))));
        }
    }
}

TEST(CDibHeaderPalettes, StandardFillings)
{
    Tpalette256 list;
    ASSERT_TRUE(list.append(10, 20, 30));

    // 16 entries without a list: the ramp 0, 17, ..., 255.
    const CDibHeader grey4 = headerOf(makeMap(kFmtGray4Padded, 4, 1));
    ASSERT_EQ(grey4.paletteEntries().size(), 16u);
    // The step is 255 / 15 = 17, so entry 15 ends exactly at 255.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(grey4.paletteEntries()[static_cast<size_t>(i)],
                  (RgbQuad{uint8_t(17 * i), uint8_t(17 * i), uint8_t(17 * i), 0}));

    // 256 entries without a list: 0, 1, ..., 255.
    const CDibHeader grey8 = headerOf(makeMap(kFmtGray8Padded, 4, 1));
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(grey8.paletteEntries()[static_cast<size_t>(i)],
                  (RgbQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0}));

    // 1 bit: black and white, whatever list the map carries.
    TimageMap bilevel = makeMap(kFmtLineArt1Padded, 4, 1);
    // If the list were used, entry 0 would be {30, 20, 10, 0} instead of black.
    bilevel.setPalette(&list);
    const CDibHeader bw = headerOf(bilevel);
    ASSERT_EQ(bw.paletteEntries().size(), 2u);
    EXPECT_EQ(bw.paletteEntries()[0], (RgbQuad{0, 0, 0, 0}));
    EXPECT_EQ(bw.paletteEntries()[1], (RgbQuad{255, 255, 255, 0}));

    // 16 entries from a list: its colours, then zeros.
    TimageMap listed = makeMap(kFmtGray4Padded, 4, 1);
    listed.setPalette(&list);
    const CDibHeader fromList = headerOf(listed);
    EXPECT_EQ(fromList.paletteEntries()[0], (RgbQuad{30, 20, 10, 0}));
    // A list replaces the grey ramp altogether: entry 1 is zero, not 17.
    for (size_t i = 1; i < 16; ++i)
        EXPECT_EQ(fromList.paletteEntries()[i], RgbQuad{});
}

TEST(CDibHeaderFormats, ResolutionToPixelsPerMetre)
{
    const struct
    {
        uint32_t dpi;
        int32_t ppm;
    } cases[] = {{0, 0}, {72, 2835}, {96, 3780}, {300, 11811}, {600, 23622}, {1200, 47244}};
    // The product is rounded to the nearest integer: 96 x 39.37 = 3779.52 becomes 3780, and 0
    // stays 0.
    for (const auto& c : cases) {
        const CDibHeader dib = headerOf(makeMap(kFmtRgb24Padded, 2, 2, c.dpi));
        EXPECT_EQ(dib.infoHeader()->biXPelsPerMeter, c.ppm) << c.dpi;
        EXPECT_EQ(dib.infoHeader()->biYPelsPerMeter, c.ppm) << c.dpi;
    }
}

TEST(CDibHeaderFormats, MapWithoutLayoutGivesNoHeader)
{
    // Starts from a filled header with a palette, so the first refused map shows that a failure
    // clears the old contents. The later formats meet a header that is already empty.
    CDibHeader dib = headerOf(makeMap(kFmtIndexed8Padded, 4, 4));
    for (const uint32_t format : {uint32_t(kFmtUnused10), uint32_t(kFmtYcc24), 99u}) {
        TimageMap map;
        map.setFormat(format);
        EXPECT_FALSE(dib.setFromMap(map));
        EXPECT_EQ(dib.infoHeader()->biSize, 0u);
        EXPECT_EQ(dib.palette(), nullptr);
    }
}

TEST(CDibHeaderFormats, CopiesOwnTheirPalette)
{
    CDibHeader original = headerOf(makeMap(kFmtGray8Padded, 4, 4));
    const CDibHeader copy = original;
    // Refilling the original with a format that has no palette would empty the copy's colours as
    // well if the two shared storage.
    ASSERT_TRUE(original.setFromMap(makeMap(kFmtRgb24Padded, 8, 8)));
    EXPECT_EQ(copy.width(), 4);
    ASSERT_EQ(copy.paletteEntries().size(), 256u);
    EXPECT_EQ(copy.paletteEntries()[255], (RgbQuad{255, 255, 255, 0}));
    EXPECT_NE(copy.palette(), original.palette());
}

/// A bitmap with pixel rows in memory, to check the bottom-up row addressing.
class MemoryDib : public CDibBase
{
public:
    // The inherited stride() and height() can learn the dimensions only through infoHeader(). That
    // works here because m_header is initialised before the body runs, and a virtual call in the
    // body reaches this class's override.
    explicit MemoryDib(const BitmapInfoHeader& header) : m_header(header)
    {
        // A negative height counts as no rows; without the clamp the product would turn into a
        // huge size in the cast.
        m_rows.resize(static_cast<size_t>(stride() * std::max(height(), 0)));
    }
    uint8_t* bits() override { return m_rows.data(); }
    const BitmapInfoHeader* infoHeader() const override { return &m_header; }
    const RgbQuad* palette() const override { return nullptr; }

private:
    BitmapInfoHeader m_header;
    std::vector<uint8_t> m_rows;
};

TEST(CDibBaseRows, TopRowIsStoredLast)
{
    BitmapInfoHeader h;
    ASSERT_TRUE(CDibBase::fillInfoHeader(makeMap(kFmtRgb24Padded, 3, 4), h, {}, nullptr));
    MemoryDib dib(h);
    ASSERT_EQ(dib.stride(), 12); // 9 bytes padded to 12
    // Row 0 is at bits() + 36 and row 3 at bits() itself; numbers outside 0 to 3 give null.
    for (int32_t row = 0; row < 4; ++row)
        EXPECT_EQ(dib.rowAddress(row), dib.bits() + (3 - row) * 12) << row;
    EXPECT_EQ(dib.rowAddress(-1), nullptr);
    EXPECT_EQ(dib.rowAddress(4), nullptr);

    CDibHeader description = headerOf(makeMap(kFmtRgb24Padded, 3, 4));
    EXPECT_EQ(description.rowAddress(0), nullptr); // no pixels in a description
}

TEST(CDibBaseRows, PaletteSizeOfForeignHeaders)
{
    // A non-zero clrUsed wins at any depth listed, as in 24 bits with 3 colours. Otherwise depths
    // 1, 4 and 8 give 1 << bits, and the deeper ones give 0. Depth 0 must also give 0, not 1 << 0
    // = 1.
    const struct
    {
        uint16_t bits;
        uint32_t clrUsed;
        uint32_t size;
    } cases[] = {{1, 0, 2}, {4, 0, 16}, {8, 0, 256}, {8, 7, 7},
                 {0, 0, 0}, {24, 0, 0}, {24, 3, 3},  {16, 0, 0}};
    for (const auto& c : cases) {
        BitmapInfoHeader h;
        h.biBitCount = c.bits;
        h.biClrUsed = c.clrUsed;
        EXPECT_EQ(MemoryDib(h).paletteSize(), c.size) << c.bits << " bits, clrUsed " << c.clrUsed;
    }
}

} // namespace
} // namespace vortal
