#pragma once

#include <cstdint>
#include <optional>

namespace vortal {

/// Pixel-format codes: the layouts of a line that an image description can name.
enum PixelFormat : uint32_t
{
    kFmtRgb24 = 0,            ///< red, green, blue, 8 bits each
    kFmtRgb24Padded = 1,      ///< as 0, lines padded to 4 bytes
    kFmtBgr24 = 2,            ///< blue, green, red
    kFmtRgbi32 = 3,           ///< red, green, blue, infrared, 8 bits each
    kFmtXrgb32 = 4,           ///< an unused byte, then red, green, blue
    kFmtRgb30 = 5,            ///< 10 significant bits in 16-bit samples
    kFmtRgb24Gamma = 6,       ///< gamma-encoded device data, red first
    kFmtBgr24Gamma = 7,       ///< gamma-encoded device data, blue first
    kFmtRgb36 = 8,            ///< 12 significant bits in 16-bit samples
    kFmtRgb48 = 9,            ///< 16-bit red, green, blue
    kFmtUnused10 = 10,        ///< no layout: describes nothing
    kFmtRgbi64 = 11,          ///< 16-bit red, green, blue, infrared
    kFmtGray8 = 12,           ///< 8-bit grey
    kFmtGray8Padded = 13,     ///< 8-bit grey, lines padded to 4 bytes
    kFmtGray4 = 14,           ///< 4-bit grey, two pixels a byte
    kFmtGray4Padded = 15,     ///< 4-bit grey, lines padded to 4 bytes
    kFmtGray10 = 16,          ///< 10 significant bits in 16-bit samples
    kFmtGray12 = 17,          ///< 12 significant bits in 16-bit samples
    kFmtGray16 = 18,          ///< 16-bit grey
    kFmtGray8Gamma = 19,      ///< gamma-encoded 8-bit grey device data
    kFmtIndexed8 = 20,        ///< 8-bit palette indices
    kFmtIndexed8Padded = 21,  ///< 8-bit palette indices, lines padded to 4 bytes
    kFmtLineArt1 = 22,        ///< thresholded bi-level, eight pixels a byte
    kFmtLineArt1Padded = 23,  ///< as 22, lines padded to 4 bytes
    kFmtHalftone1 = 24,       ///< dithered bi-level, eight pixels a byte
    kFmtHalftone1Padded = 25, ///< as 24, lines padded to 4 bytes
    kFmtYcc24 = 26,           ///< device Y, Cb, Cr data: no layout of its own
};

/// The number of pixel-format codes (0 .. kPixelFormatCount - 1).
inline constexpr uint32_t kPixelFormatCount = 27;

/// Format families: rules that map every format to the equivalent layout a consumer wants.
enum FormatFamily : uint32_t
{
    kFamilyNative = 1,        ///< leaves the format alone
    kFamilyWork16 = 2,        ///< 16-bit working data
    kFamilyPadded32 = 3,      ///< 32-bit colour, padded lines
    kFamilyDib = 4,           ///< device-independent bitmap rows (4-byte padded)
    kFamilyPacked8 = 5,       ///< packed 8-bit data
    kFamilyPacked8b = 6,      ///< as 5
    kFamilyPacked8c = 7,      ///< as 5
    kFamilyDeep = 8,          ///< 16-bit colour and grey
    kFamilyColourOrGray8 = 9, ///< 8-bit RGB or 8-bit grey only
    kFamilyDeepB = 10,        ///< as 8
};

/// The derived sizes of one pixel format.
struct PixelLayout
{
    uint32_t samples = 0;
    uint32_t bitsPerSample = 0;
    uint32_t bitsPerPixel = 0;
    int32_t bytesPerPixel = 0;
    uint32_t bytesPerSample = 0;
};

/// The layout of a format; none for codes 10, 26 and unknown codes, which describe no layout.
std::optional<PixelLayout> pixelLayout(uint32_t format);

/// Bytes from one line to the next (the stride) for width pixels; 0 for a width of 0 or below and for
/// codes without a layout. 64-bit, so that no width overflows.
int64_t lineStride(uint32_t format, int64_t width);

/// Bytes that the pixels of one line occupy, without the padding; 0 for codes without a layout.
int64_t linePixelBytes(uint32_t format, int64_t width);

/// The family's equivalent of a format. Family 1, unknown families, and codes 10, 26 and above keep the
/// format.
uint32_t formatInFamily(uint32_t family, uint32_t format);

} // namespace vortal
