#pragma once

#include "platform/os/ReadOnlyFile.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

namespace vortal {

/// A reader of uncompressed 24-bit BMP files (a 14-byte BITMAPFILEHEADER, a 40-byte BITMAPINFOHEADER, rows
/// of blue, green, red padded to 4 bytes, bottom-up or top-down).
///
/// The constructor opens the file and reads both headers; `isValid` says whether the file is one this reader
/// can deliver. Every size is taken in 64 bits and checked against the file's real size, so that a valid file
/// can never make a read go outside it: a file is valid when
/// - it is at least as long as both headers and bfSize names its length;
/// - bfType is "BM", biSize is 40, biBitCount is 24 and biCompression is 0 (BI_RGB);
/// - the width is above 0 and the height neither 0 nor INT32_MIN;
/// - bfOffBits lies past both headers and the palette, and bfOffBits + |height| x row size lies inside the file.
/// An invalid file is closed at once.
class BmpFileReader
{
public:
    /// The text of every refusal.
    static constexpr const char* kBadFileText = "Bad BMP file (must be valid 24-bit BMP file).";
    static constexpr size_t kFileHeaderBytes = 14;
    static constexpr size_t kInfoHeaderBytes = 40;
    static constexpr size_t kHeaderBytes = kFileHeaderBytes + kInfoHeaderBytes;

    explicit BmpFileReader(const std::filesystem::path& path);
    BmpFileReader(const BmpFileReader&) = delete;
    BmpFileReader& operator=(const BmpFileReader&) = delete;

    bool isOpen() const { return m_file != nullptr && m_file->isOpen(); }
    bool isValid() const { return m_valid; }

    int32_t width() const { return m_width; }
    /// The absolute value of the height field.
    int32_t height() const { return m_height; }
    bool isBottomUp() const { return m_bottomUp; }
    uint16_t bitCount() const { return m_bitCount; }
    /// Bytes of one stored row: (bit count x width + 31) / 32 x 4.
    int64_t bytesPerRow() const;
    /// Colours used, or 1 << bit count when that is 0 and the bit count is below 9.
    int64_t paletteEntries() const;
    /// Byte offset of image row `row` (row 0 the top of the picture).
    uint64_t rowOffset(int32_t row) const;
    /// The resolutions in dots per inch: (pixels per metre + 5) x 254 / 10000 + 0.5, truncated; 72 when the
    /// field is 0 or gives a value outside 1 .. 9600.
    uint32_t xDpi() const { return dpiOf(m_xPelsPerMeter); }
    uint32_t yDpi() const { return dpiOf(m_yPelsPerMeter); }

    /// Reads image rows first .. first + count - 1 (top-down) into `destination`, each 3 x width bytes of
    /// pixels at `stride` bytes apart. The rows are read from the file in one scattered read, straight into
    /// their places. False, with nothing
    /// promised about the destination, when the file is not open and valid, the rows lie outside the
    /// image, the destination is too small or the read fails.
    bool readRows(int32_t first, int32_t count, std::span<uint8_t> destination, int64_t stride);
    void close();

    /// The dpi of a pixels-per-metre field as `xDpi` computes it.
    static uint32_t dpiOf(int32_t pelsPerMeter);

private:
    bool validate();

    std::unique_ptr<ReadOnlyFile> m_file;
    /// The pieces of one scattered read (kept from request to request) and the bytes that take the padding.
    std::vector<std::span<uint8_t>> m_pieces;
    std::array<uint8_t, 4> m_padding{};
    std::array<uint8_t, kHeaderBytes> m_headers{};
    bool m_valid = false;
    uint16_t m_type = 0;
    uint32_t m_fileSizeField = 0;
    uint32_t m_pixelOffset = 0;
    uint32_t m_infoSize = 0;
    int32_t m_widthField = 0;
    int32_t m_heightField = 0;
    uint16_t m_bitCount = 0;
    uint32_t m_compression = 0;
    int32_t m_xPelsPerMeter = 0;
    int32_t m_yPelsPerMeter = 0;
    uint32_t m_coloursUsed = 0;
    int32_t m_width = 0;
    int32_t m_height = 0;
    bool m_bottomUp = false;
};

} // namespace vortal
