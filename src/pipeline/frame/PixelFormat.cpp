/*
 * Answers size and conversion questions about pixel formats from two constant tables. The first,
 * indexed by format code, gives each format its sample layout, its stride rule and its group; the
 * second, indexed by family and group, gives the format that a family wants instead. The line-size
 * functions and formatInFamily all go through findFormat, which turns an unknown code into a null
 * row, and nothing here keeps mutable state.
 */
#include "pipeline/frame/PixelFormat.h"

#include <array>

namespace vortal {

namespace {

/// How the stride of a line follows from its width w.
enum class Stride : uint8_t
{
    kNone,       ///< no layout
    kPixels,     ///< bytes per pixel x w
    kPixelsPad4, ///< pad4(bytes per pixel x w)
    kNibbles,    ///< (w + 1) / 2
    kNibblesPad, ///< (4w + 31) / 32 x 4
    kBits,       ///< ceil(w / 8)
    kBitsPad4,   ///< pad4(ceil(w / 8))
};

/// Columns of the family table: the groups of formats that a family maps alike.
enum Group : uint8_t
{
    kGroupColour,   ///< 0-9 except 3
    kGroupRgbi32,   ///< 3: colour, but kept by the 16-bit working family
    kGroupRgbi64,   ///< 11
    kGroupGrey,     ///< 12, 16-19
    kGroupGreyPad,  ///< 13: kept by every family
    kGroupFourBit,  ///< 14, 15
    kGroupIndexed,  ///< 20, 21
    kGroupLineArt,  ///< 22, 23
    kGroupHalftone, ///< 24, 25
    kGroupNone,     ///< 10, 26: kept by every family
    // Equal to kGroupNone on purpose: the family table has no column for that group, so
    // formatInFamily must return before it uses the group as an index.
    kGroupCount = kGroupNone,
};

// One row per format code. The position in kFormats is the code itself, so rows must stay in the
// order of the PixelFormat values.
struct FormatRow
{
    PixelLayout layout;
    Stride stride;
    Group group;
};

// The fields are samples, bits per sample, bits per pixel, bytes per pixel and bytes per sample.
// The bit counts are the significant ones, so kRgb10 has 30 bits per pixel but occupies 6 bytes.
constexpr PixelLayout kRgb8{3, 8, 24, 3, 1};
constexpr PixelLayout kRgbi8{4, 8, 32, 4, 1};
constexpr PixelLayout kRgb10{3, 10, 30, 6, 2};
constexpr PixelLayout kRgb12{3, 12, 36, 6, 2};
constexpr PixelLayout kRgb16{3, 16, 48, 6, 2};
constexpr PixelLayout kRgbi16{4, 16, 64, 8, 2};
constexpr PixelLayout kGrey8{1, 8, 8, 1, 1};
// For formats below 8 bits the byte counts are rounded up to 1. Line sizes therefore come from the
// nibble and bit rules, not from bytesPerPixel.
constexpr PixelLayout kGrey4{1, 4, 4, 1, 1};
constexpr PixelLayout kGrey10{1, 10, 10, 2, 2};
constexpr PixelLayout kGrey12{1, 12, 12, 2, 2};
constexpr PixelLayout kGrey16{1, 16, 16, 2, 2};
constexpr PixelLayout kBit1{1, 1, 1, 1, 1};
constexpr PixelLayout kNoLayout{};

/// The pixel formats, indexed by code.
constexpr std::array<FormatRow, kPixelFormatCount> kFormats{{
    {kRgb8, Stride::kPixels, kGroupColour},       // 0 kFmtRgb24
    {kRgb8, Stride::kPixelsPad4, kGroupColour},   // 1 kFmtRgb24Padded
    {kRgb8, Stride::kPixels, kGroupColour},       // 2 kFmtBgr24
    {kRgbi8, Stride::kPixels, kGroupRgbi32},      // 3 kFmtRgbi32
    {kRgbi8, Stride::kPixels, kGroupColour},      // 4 kFmtXrgb32
    {kRgb10, Stride::kPixels, kGroupColour},      // 5 kFmtRgb30
    {kRgb8, Stride::kPixels, kGroupColour},       // 6 kFmtRgb24Gamma
    {kRgb8, Stride::kPixels, kGroupColour},       // 7 kFmtBgr24Gamma
    {kRgb12, Stride::kPixels, kGroupColour},      // 8 kFmtRgb36
    {kRgb16, Stride::kPixels, kGroupColour},      // 9 kFmtRgb48
    {kNoLayout, Stride::kNone, kGroupNone},       // 10 kFmtUnused10
    {kRgbi16, Stride::kPixels, kGroupRgbi64},     // 11 kFmtRgbi64
    {kGrey8, Stride::kPixels, kGroupGrey},        // 12 kFmtGray8
    {kGrey8, Stride::kPixelsPad4, kGroupGreyPad}, // 13 kFmtGray8Padded
    {kGrey4, Stride::kNibbles, kGroupFourBit},    // 14 kFmtGray4
    {kGrey4, Stride::kNibblesPad, kGroupFourBit}, // 15 kFmtGray4Padded
    {kGrey10, Stride::kPixels, kGroupGrey},       // 16 kFmtGray10
    {kGrey12, Stride::kPixels, kGroupGrey},       // 17 kFmtGray12
    {kGrey16, Stride::kPixels, kGroupGrey},       // 18 kFmtGray16
    {kGrey8, Stride::kPixels, kGroupGrey},        // 19 kFmtGray8Gamma
    {kGrey8, Stride::kPixels, kGroupIndexed},     // 20 kFmtIndexed8
    {kGrey8, Stride::kPixelsPad4, kGroupIndexed}, // 21 kFmtIndexed8Padded
    {kBit1, Stride::kBits, kGroupLineArt},        // 22 kFmtLineArt1
    {kBit1, Stride::kBitsPad4, kGroupLineArt},    // 23 kFmtLineArt1Padded
    {kBit1, Stride::kBits, kGroupHalftone},       // 24 kFmtHalftone1
    {kBit1, Stride::kBitsPad4, kGroupHalftone},   // 25 kFmtHalftone1Padded
    {kNoLayout, Stride::kNone, kGroupNone},       // 26 kFmtYcc24
}};

// Lies outside the valid codes 0 to 26, so it cannot be mistaken for a target format.
constexpr uint32_t kKeep = UINT32_MAX;
// Families below this one have no row, so the row index is the family less 2: family 9 is row 7.
constexpr uint32_t kFirstMappingFamily = kFamilyWork16;
constexpr uint32_t kLastFamily = kFamilyDeepB;

using FamilyRow = std::array<uint32_t, kGroupCount>;

/// The families 2-10, by group column: colour, rgbi32, rgbi64, grey, padded grey, 4-bit, indexed, line art,
/// halftone.
constexpr std::array<FamilyRow, kLastFamily - kFirstMappingFamily + 1> kFamilies{{
    {kFmtRgb48, kKeep, kKeep, kFmtGray16, kKeep, kFmtGray4, kFmtIndexed8, kFmtLineArt1, kFmtHalftone1}, // 2
    {kFmtXrgb32, kFmtXrgb32, kFmtXrgb32, kFmtGray8Padded, kKeep, kFmtGray4Padded, kFmtIndexed8Padded,
     kFmtLineArt1Padded, kFmtHalftone1}, // 3
    {kFmtRgb24Padded, kFmtRgb24Padded, kFmtRgb24Padded, kFmtGray8Padded, kKeep, kFmtGray4Padded,
     kFmtIndexed8Padded, kFmtLineArt1Padded, kFmtHalftone1Padded}, // 4
    {kFmtRgb24, kFmtRgb24, kFmtRgb24, kFmtGray8, kKeep, kFmtGray4, kFmtIndexed8, kFmtLineArt1,
     kFmtHalftone1}, // 5
    {kFmtRgb24, kFmtRgb24, kFmtRgb24, kFmtGray8, kKeep, kFmtGray4, kFmtIndexed8, kFmtLineArt1,
     kFmtHalftone1}, // 6
    {kFmtRgb24, kFmtRgb24, kFmtRgb24, kFmtGray8, kKeep, kFmtGray4, kFmtIndexed8, kFmtLineArt1,
     kFmtHalftone1}, // 7
    {kFmtRgb48, kFmtRgb48, kKeep, kFmtGray16, kKeep, kFmtGray4, kFmtIndexed8, kFmtLineArt1,
     kFmtHalftone1},                                                                                 // 8
    {kFmtRgb24, kFmtRgb24, kFmtRgb24, kFmtGray8, kKeep, kFmtGray8, kFmtRgb24, kFmtGray8, kFmtGray8}, // 9
    {kFmtRgb48, kFmtRgb48, kKeep, kFmtGray16, kKeep, kFmtGray4, kFmtIndexed8, kFmtLineArt1,
     kFmtHalftone1}, // 10
}};

constexpr int64_t kRowAlignment = 4;
constexpr int64_t kPixelsPerByte1Bit = 8;

// Rounds a non-negative byte count up to a multiple of 4: 15 gives 16, and 16 stays 16.
constexpr int64_t pad4(int64_t n)
{
    return n % kRowAlignment == 0 ? n : n + kRowAlignment - n % kRowAlignment;
}
// Adds the rounding after the division, so that no sum can overflow near the top of the range: 17
// pixels give 2 + 1 = 3 bytes.
constexpr int64_t ceilDiv8(int64_t n)
{
    return n / kPixelsPerByte1Bit + (n % kPixelsPerByte1Bit != 0 ? 1 : 0);
}

// The pointer leads into the constant table, so it stays valid and nobody frees it.
const FormatRow* findFormat(uint32_t format)
{
    return format < kPixelFormatCount ? &kFormats[format] : nullptr;
}

} // namespace

std::optional<PixelLayout> pixelLayout(uint32_t format)
{
    const FormatRow* row = findFormat(format);
    // Codes 10 and 26 do have a table row, so the null test alone would let their all-zero layout
    // out as a real one.
    if (row == nullptr || row->stride == Stride::kNone)
        return std::nullopt;
    return row->layout;
}

int64_t lineStride(uint32_t format, int64_t width)
{
    const FormatRow* row = findFormat(format);
    if (row == nullptr || width <= 0)
        return 0;
    const int64_t w = width;
    switch (row->stride) {
    case Stride::kNone:
        return 0;
    case Stride::kPixels:
        return row->layout.bytesPerPixel * w;
    case Stride::kPixelsPad4:
        // Five pixels of kFmtRgb24Padded take 15 bytes and are padded to 16.
        return pad4(row->layout.bytesPerPixel * w);
    case Stride::kNibbles:
        // An odd last pixel takes a whole byte: 5 pixels give 3.
        return (w + 1) / 2;
    case Stride::kNibblesPad:
        // Rounds the bits of the line up to whole 32-bit words: 9 pixels are 36 bits, (36 + 31) /
        // 32 = 2 words, 8 bytes.
        return (w * 4 + 31) / 32 * 4;
    case Stride::kBits:
        return ceilDiv8(w);
    case Stride::kBitsPad4:
        // Whole bytes come first, then the padding: 33 pixels need 5 bytes and get a stride of 8.
        return pad4(ceilDiv8(w));
    }
    return 0;
}

// Treats each padded rule like its unpadded partner, so the result differs from lineStride by
// exactly the padding: five pixels of kFmtRgb24Padded give 15 here and 16 there.
int64_t linePixelBytes(uint32_t format, int64_t width)
{
    const FormatRow* row = findFormat(format);
    if (row == nullptr || width <= 0)
        return 0;
    switch (row->stride) {
    case Stride::kNone:
        return 0;
    case Stride::kPixels:
    case Stride::kPixelsPad4:
        return row->layout.bytesPerPixel * width;
    case Stride::kNibbles:
    case Stride::kNibblesPad:
        return (width + 1) / 2;
    case Stride::kBits:
    case Stride::kBitsPad4:
        return ceilDiv8(width);
    }
    return 0;
}

uint32_t formatInFamily(uint32_t family, uint32_t format)
{
    const FormatRow* row = findFormat(format);
    // These tests also guard the table lookup below, since neither kGroupNone nor a family outside
    // 2 to 10 has a place in it.
    if (row == nullptr || row->group == kGroupNone || family < kFirstMappingFamily || family > kLastFamily)
        return format;
    // Family 3 with kFmtGray16 reads row 1, column kGroupGrey, and gives kFmtGray8Padded.
    const uint32_t mapped = kFamilies[family - kFirstMappingFamily][row->group];
    // Family 2 holds kKeep for kFmtRgbi32, so that format comes back unchanged and its infrared
    // sample is not lost.
    return mapped == kKeep ? format : mapped;
}

} // namespace vortal
