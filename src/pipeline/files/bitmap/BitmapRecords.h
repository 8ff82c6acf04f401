#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vortal {

/// The records of a device-independent bitmap and of a BMP file, with named fields in the order and widths
/// of the format. In memory they are ordinary structs; `serialise` and `packInfo` produce the exact bytes
/// (little-endian, no padding) that reach the client and the files.

/// Bytes of a BITMAPINFOHEADER.
inline constexpr size_t kInfoHeaderBytes = 40;
/// Bytes of a BITMAPFILEHEADER.
inline constexpr size_t kFileHeaderBytes = 14;
/// Bytes of one palette entry (RGBQUAD).
inline constexpr size_t kPaletteEntryBytes = 4;
/// bfType of a BMP file: the letters "BM".
inline constexpr uint16_t kBmpFileType = 0x4D42;
/// biCompression of uncompressed rows (BI_RGB).
inline constexpr uint32_t kBiRgb = 0;

/// BITMAPINFOHEADER. Byte offsets: biSize 0, biWidth 4, biHeight 8, biPlanes 12, biBitCount 14,
/// biCompression 16, biSizeImage 20, biXPelsPerMeter 24, biYPelsPerMeter 28, biClrUsed 32,
/// biClrImportant 36.
struct BitmapInfoHeader
{
    uint32_t biSize = 0;
    int32_t biWidth = 0;
    int32_t biHeight = 0; ///< positive: rows are stored bottom-up
    uint16_t biPlanes = 0;
    uint16_t biBitCount = 0;
    uint32_t biCompression = 0;
    uint32_t biSizeImage = 0;
    int32_t biXPelsPerMeter = 0;
    int32_t biYPelsPerMeter = 0;
    uint32_t biClrUsed = 0; ///< palette entries that follow the header; 0 when none are written
    uint32_t biClrImportant = 0;
};

/// RGBQUAD: one palette entry, blue first.
struct RgbQuad
{
    uint8_t blue = 0;
    uint8_t green = 0;
    uint8_t red = 0;
    uint8_t reserved = 0;

    friend bool operator==(const RgbQuad&, const RgbQuad&) = default;
};
static_assert(sizeof(RgbQuad) == kPaletteEntryBytes);

/// BITMAPFILEHEADER. Byte offsets: bfType 0, bfSize 2, bfReserved1 6, bfReserved2 8, bfOffBits 10.
struct BitmapFileHeader
{
    uint16_t bfType = 0;
    uint32_t bfSize = 0;
    uint16_t bfReserved1 = 0;
    uint16_t bfReserved2 = 0;
    uint32_t bfOffBits = 0; ///< offset of the first pixel row from the start of the file
};

/// The 40 bytes of the header, little-endian.
void serialise(const BitmapInfoHeader& header, std::span<uint8_t, kInfoHeaderBytes> out);
/// The 14 bytes of the file header, little-endian.
void serialise(const BitmapFileHeader& header, std::span<uint8_t, kFileHeaderBytes> out);
/// The packed bitmap information: the 40-byte header followed by the palette entries, 4 bytes each
/// (blue, green, red, reserved): 40 + 4 x palette.size() bytes.
std::vector<uint8_t> packInfo(const BitmapInfoHeader& header, std::span<const RgbQuad> palette);

} // namespace vortal
