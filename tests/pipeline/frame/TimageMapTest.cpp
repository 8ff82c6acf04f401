/*
 * Checks how a TimageMap derives its line geometry from format and width, and how a family
 * replaces a format by an equivalent one. Strides are compared both with fixed tables and with
 * expectedStride, which works them out from the bit counts. The family tests go through setFamily,
 * setFormat and formatInFamily, since a map has to end up with the same format whichever setter
 * comes last. The remaining tests cover the defaults, extreme widths, codes without a layout and
 * what equality takes into account.
 */
#include "pipeline/frame/TimageMap.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <set>

namespace vortal {
namespace {

constexpr uint32_t kCodesWithoutLayout[] = {kFmtUnused10, kFmtYcc24};

// Codes at or beyond kPixelFormatCount have no layout, nor do the two codes of
// kCodesWithoutLayout; a change to that list has to be made here too.
bool hasLayout(uint32_t code)
{
    return code < kPixelFormatCount && code != kFmtUnused10 && code != kFmtYcc24;
}

// Lists the formats whose lines are filled up to a multiple of 4 bytes; a new padded format must
// be added, or expectedStride will be too small for it.
bool isPaddedCode(uint32_t code)
{
    return code == kFmtRgb24Padded || code == kFmtGray8Padded || code == kFmtGray4Padded ||
           code == kFmtIndexed8Padded || code == kFmtLineArt1Padded || code == kFmtHalftone1Padded;
}

/// Independent stride: bits of storage per pixel (whole bytes for 8 bits and more, the packed bit count
/// below that), rounded up to bytes, then to 4 bytes for the padded codes.
int64_t expectedStride(uint32_t code, int64_t width, int64_t* pixelBytes)
{
    TimageMap probe;
    probe.setFormat(code);
    // From 8 bits up the stored bytes count, not the used bits, because a sample of more than 8
    // bits occupies two whole bytes.
    const int64_t storageBits = probe.bitsPerPixel() < 8 ? probe.bitsPerPixel() : probe.bytesPerPixel() * 8;
    // Rounds up to whole bytes: 5 pixels of 4 bits are 20 bits, and (20 + 7) / 8 = 3.
    const int64_t bytes = (width * storageBits + 7) / 8;
    *pixelBytes = bytes;
    // Rounds up to 4 bytes: 3 becomes (3 + 3) / 4 * 4 = 4, while 4 stays 4.
    return isPaddedCode(code) ? (bytes + 3) / 4 * 4 : bytes;
}

TEST(TimageMap, NewMapDefaults)
{
    const TimageMap map;
    EXPECT_EQ(map.format(), kFmtGray8);
    EXPECT_EQ(map.family(), kFamilyNative);
    EXPECT_EQ(map.samples(), 1u);
    EXPECT_EQ(map.bitsPerSample(), 8u);
    EXPECT_EQ(map.bitsPerPixel(), 8u);
    EXPECT_EQ(map.bytesPerPixel(), 1);
    EXPECT_EQ(map.bytesPerSample(), 1u);
    // The width starts at 0, so a new map has an empty line although its pixel size is already
    // set.
    EXPECT_EQ(map.bytesPerLine(), 0);
    EXPECT_EQ(map.paddingBytes(), 0);
    EXPECT_EQ(map.width(), 0);
    EXPECT_EQ(map.height(), 0);
    EXPECT_EQ(map.level(), 2u);
    // 1.0 is what a map without a sharpen scale returns; only hasSharpenScale tells that none was
    // set.
    EXPECT_EQ(map.sharpenScale(), 1.0);
    EXPECT_FALSE(map.hasSharpenScale());
    EXPECT_TRUE(map.blackIsZero());
    EXPECT_EQ(map.palette(), nullptr);
}

TEST(TimageMap, StrideTableCases)
{
    struct Case
    {
        uint32_t format;
        int32_t width;
        int64_t bytesPerLine;
        int16_t padding;
    };
    // Each row gives format, width, stride and padding. For kFmtHalftone1Padded at width 33, 33
    // bits need 5 bytes, which are filled up to 8, leaving 3 of padding. Width 0 gives no padding
    // either, even for a padded format.
    const Case cases[] = {
        {kFmtGray4, 5, 3, 0},          {kFmtGray4Padded, 5, 4, 1},    {kFmtLineArt1, 5, 1, 0},
        {kFmtLineArt1Padded, 5, 4, 3}, {kFmtRgb24Padded, 3, 12, 3},   {kFmtRgb24, 3, 9, 0},
        {kFmtHalftone1, 8, 1, 0},      {kFmtHalftone1, 9, 2, 0},      {kFmtHalftone1Padded, 33, 8, 3},
        {kFmtGray4Padded, 8, 4, 0},    {kFmtGray4Padded, 9, 8, 3},    {kFmtRgbi64, 7, 56, 0},
        {kFmtRgb48, 1, 6, 0},          {kFmtGray8Padded, 1, 4, 3},    {kFmtIndexed8Padded, 4, 4, 0},
        {kFmtGray16, 0, 0, 0},         {kFmtLineArt1Padded, 0, 0, 0},
    };
    for (const Case& c : cases) {
        TimageMap map;
        map.setFormat(c.format);
        map.setWidth(c.width);
        SCOPED_TRACE(testing::Message() << "format " << c.format << " width " << c.width);
        EXPECT_EQ(map.bytesPerLine(), c.bytesPerLine);
        EXPECT_EQ(map.paddingBytes(), c.padding);
    }
}

TEST(TimageMap, StrideOfEveryFormatMatchesBitCount)
{
    for (uint32_t code = 0; code < kPixelFormatCount; ++code) {
        if (!hasLayout(code))
            continue;
        // The widths lie on and beside multiples of 8 and 4, where rounding to bytes and to padded
        // lines changes its result.
        for (int32_t width : {0, 1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 31, 33, 101, 1023, 4097}) {
            TimageMap map;
            map.setFormat(code);
            map.setWidth(width);
            int64_t pixelBytes = 0;
            const int64_t stride = expectedStride(code, width, &pixelBytes);
            ASSERT_EQ(map.bytesPerLine(), stride) << "format " << code << " width " << width;
            ASSERT_EQ(map.paddingBytes(), stride - pixelBytes) << "format " << code << " width " << width;
            ASSERT_GE(map.bitsPerPixel(), map.bitsPerSample());
            ASSERT_EQ(map.bitsPerPixel(), map.samples() * map.bitsPerSample());
            ASSERT_EQ(map.bytesPerSample(), map.bitsPerSample() > 8 ? 2u : 1u);
        }
    }
}

TEST(TimageMap, LargeAndNegativeWidths)
{
    TimageMap map;
    map.setFormat(kFmtRgbi64);
    map.setWidth(INT32_MAX);
    EXPECT_EQ(map.bytesPerLine(), int64_t{INT32_MAX} * 8) << "64-bit, no wrap";
    // Changing the format recomputes the stride from the width already set. The pixel bytes,
    // 6,442,450,941, are rounded up to 6,442,450,944, beyond 32 bits.
    map.setFormat(kFmtRgb24Padded);
    EXPECT_EQ(map.bytesPerLine(), (int64_t{INT32_MAX} * 3 + 3) / 4 * 4);
    // A negative width counts as an empty line and does not give a negative stride.
    map.setWidth(-5);
    EXPECT_EQ(map.bytesPerLine(), 0);
    EXPECT_EQ(map.paddingBytes(), 0);
    map.setHeight(0);
    EXPECT_EQ(map.height(), 0);
}

TEST(TimageMap, FamilyTableCases)
{
    struct Case
    {
        uint32_t format;
        uint32_t family;
        uint32_t result;
    };
    // Each row gives the format set first, the family applied to it and the resulting format. The
    // last rows are the ones where nothing changes: family 0 and family 11 keep the format, and so
    // does kFamilyWork16 for code 30.
    const Case cases[] = {
        {kFmtRgb24, kFamilyWork16, kFmtRgb48},
        {kFmtRgbi32, kFamilyWork16, kFmtRgbi32},
        {kFmtIndexed8Padded, kFamilyWork16, kFmtIndexed8},
        {kFmtIndexed8, kFamilyColourOrGray8, kFmtRgb24},
        {kFmtLineArt1, kFamilyColourOrGray8, kFmtGray8},
        {kFmtHalftone1Padded, kFamilyColourOrGray8, kFmtGray8},
        {kFmtGray4Padded, kFamilyColourOrGray8, kFmtGray8},
        {kFmtRgbi64, kFamilyColourOrGray8, kFmtRgb24},
        {kFmtRgbi32, kFamilyDeep, kFmtRgb48},
        {kFmtRgbi64, kFamilyDeep, kFmtRgbi64},
        {kFmtRgbi64, kFamilyPadded32, kFmtXrgb32},
        {kFmtHalftone1Padded, kFamilyPadded32, kFmtHalftone1},
        {kFmtHalftone1, kFamilyDib, kFmtHalftone1Padded},
        {kFmtGray16, kFamilyDib, kFmtGray8Padded},
        {kFmtBgr24Gamma, kFamilyDib, kFmtRgb24Padded},
        {kFmtGray12, kFamilyPacked8b, kFmtGray8},
        {kFmtRgb30, kFamilyPacked8c, kFmtRgb24},
        {kFmtGray8Gamma, kFamilyDeepB, kFmtGray16},
        {kFmtRgb48, kFamilyNative, kFmtRgb48},
        {kFmtRgb48, 0, kFmtRgb48},
        {kFmtRgb48, 11, kFmtRgb48},
        {30, kFamilyWork16, 30},
    };
    for (const Case& c : cases) {
        TimageMap map;
        map.setFormat(c.format);
        map.setFamily(c.family);
        EXPECT_EQ(map.format(), c.result) << "format " << c.format << " family " << c.family;
    }
    TimageMap rgb;
    rgb.setFormat(kFmtRgb24);
    rgb.setFamily(kFamilyWork16);
    // Changing the family updates the geometry along with the code: kFmtRgb24 becomes kFmtRgb48,
    // with 6 bytes per pixel.
    EXPECT_EQ(rgb.bytesPerPixel(), 6);
}

TEST(TimageMap, PaddedGreyAndLayoutlessCodesAreKept)
{
    for (uint32_t family = 0; family <= 11; ++family) {
        TimageMap grey;
        // Stays padded even under kFamilyWork16, which does turn kFmtIndexed8Padded into
        // kFmtIndexed8.
        grey.setFormat(kFmtGray8Padded);
        grey.setFamily(family);
        EXPECT_EQ(grey.format(), kFmtGray8Padded) << family;
    }
    for (uint32_t code : kCodesWithoutLayout) {
        TimageMap map;
        map.setFormat(kFmtRgb48);
        map.setWidth(10);
        // The code is stored, but the line keeps the kFmtRgb48 geometry set before: 10 pixels of 6
        // bytes.
        map.setFormat(code);
        EXPECT_EQ(map.bytesPerLine(), 60) << "the geometry stays";
        EXPECT_EQ(map.bytesPerPixel(), 6);
        EXPECT_EQ(map.samples(), 3u);
        EXPECT_EQ(map.paddingBytes(), 0);
        map.setFamily(kFamilyDib);
        EXPECT_EQ(map.format(), code);
        // Without a layout the stride is not recomputed, so it stays at 60 where kFmtRgb48 would
        // give 120.
        map.setWidth(20);
        EXPECT_EQ(map.bytesPerLine(), 60);
    }
}

TEST(TimageMap, FamiliesAreIdempotentAndStayInTheirTargetSet)
{
    for (uint32_t family = kFamilyNative; family <= kFamilyDeepB; ++family) {
        // Collects what the family can yield over all known codes; the map's own result is then
        // looked up in it.
        std::set<uint32_t> targets;
        for (uint32_t code = 0; code < kPixelFormatCount; ++code)
            targets.insert(formatInFamily(family, code));
        for (uint32_t code = 0; code < kPixelFormatCount; ++code) {
            const uint32_t once = formatInFamily(family, code);
            // Mapping a result again must not change it, or setting the same format or family
            // twice would drift to another format.
            ASSERT_EQ(formatInFamily(family, once), once) << "family " << family << " code " << code;
            // A map under the family stores the same equivalent, one of the family's target set.
            TimageMap map;
            // The family is set before the format here, the reverse of the order in
            // FamilyTableCases.
            map.setFamily(family);
            map.setFormat(code);
            ASSERT_EQ(map.format(), once);
            ASSERT_TRUE(targets.contains(map.format()));
        }
    }
    // Families 5, 6, 7 map alike, and so do 8 and 10.
    for (uint32_t code = 0; code < kPixelFormatCount + 2; ++code) {
        // The loop runs two codes past kPixelFormatCount, so the families must also agree on
        // unknown codes.
        EXPECT_EQ(formatInFamily(kFamilyPacked8, code), formatInFamily(kFamilyPacked8b, code));
        EXPECT_EQ(formatInFamily(kFamilyPacked8, code), formatInFamily(kFamilyPacked8c, code));
        EXPECT_EQ(formatInFamily(kFamilyDeep, code), formatInFamily(kFamilyDeepB, code));
        EXPECT_EQ(formatInFamily(kFamilyNative, code), code);
    }
}

TEST(TimageMap, SettingAFormatUnderAFamilyStoresTheEquivalent)
{
    TimageMap map;
    map.setFamily(kFamilyWork16);
    map.setWidth(3);
    map.setFormat(kFmtRgb24);
    EXPECT_EQ(map.format(), kFmtRgb48);
    // The stride follows the stored format, not the one asked for: 3 pixels of 6 bytes are 18, not
    // 9.
    EXPECT_EQ(map.bytesPerLine(), 18);
    map.setFamily(kFamilyDib);
    EXPECT_EQ(map.format(), kFmtRgb24Padded);
    // 3 pixels of 3 bytes are 9, filled up to 12.
    EXPECT_EQ(map.bytesPerLine(), 12);
}

TEST(TimageMap, EqualityIgnoresResolutionAndLevel)
{
    TimageMap a;
    a.setFormat(kFmtRgb48);
    a.setWidth(10);
    a.setHeight(20);
    TimageMap b = a;
    b.setXResolution(300);
    b.setYResolution(600);
    b.setLevel(0);
    b.setSharpenScale(2.0);
    // Resolution, level, sharpen scale and percentage now all differ from a, so the equality below
    // shows that none of them is compared.
    b.setPercentX(100);
    EXPECT_EQ(a, b);
    b.setHeight(21);
    EXPECT_NE(a, b);
    TimageMap c = a;
    // kFmtRgb48 is its own equivalent in this family, so the format stays the same and the family
    // alone makes the maps unequal.
    c.setFamily(kFamilyWork16);
    EXPECT_NE(a, c) << "the family takes part";
}

} // namespace
} // namespace vortal
