#pragma once

// BMP files written byte by byte from the format's description, independent of the engine's reader: the
// inputs of the file-source tests, the seeds of its fuzz target and the benchmark's input.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace vortal::test {

/// The fields of a BMP file's two headers, every one settable so that a test can break any rule.
struct BmpLayout
{
    int32_t width = 5;
    int32_t height = 3; ///< > 0 bottom-up, < 0 top-down
    uint16_t bitCount = 24;
    uint32_t compression = 0;
    int32_t xPelsPerMeter = 11811; ///< 300 dpi
    int32_t yPelsPerMeter = 11811;
    uint32_t coloursUsed = 0;
    uint32_t infoSize = 40;
    uint16_t type = 0x4D42;
    int64_t pixelOffset = -1; ///< -1: right after the headers and the palette
    int64_t fileSize = -1;    ///< -1: the real size
    uint32_t gap = 0;         ///< bytes between the palette and the pixels

    int64_t rowBytes() const { return (int64_t{bitCount} * width + 31) / 32 * 4; }
    int32_t rows() const { return height < 0 ? -height : height; }
};

/// Blue, green, red of pixel (x, y) of the picture, y counted from the top.
using BmpPixel = std::function<void(int32_t x, int32_t y, uint8_t bgr[3])>;

/// A pattern in which neighbouring pixels, rows and channels differ.
inline void bmpPattern(int32_t x, int32_t y, uint8_t bgr[3])
{
    bgr[0] = static_cast<uint8_t>(x * 7 + y * 3);
    bgr[1] = static_cast<uint8_t>(x * 5 + y * 11 + 1);
    bgr[2] = static_cast<uint8_t>(x + y * 13 + 2);
}

inline void putLe(std::string& out, size_t at, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out[at + size_t(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

/// The whole file. Rows are stored in file order (bottom row first when bottom-up), padding bytes 0xEE.
inline std::string makeBmp(const BmpLayout& layout, const BmpPixel& pixel = bmpPattern)
{
    const int64_t palette = 4 * int64_t{layout.coloursUsed};
    const int64_t offset = layout.pixelOffset >= 0 ? layout.pixelOffset : 54 + palette + layout.gap;
    const int64_t rowBytes = layout.rowBytes();
    const int64_t pixelBytes = layout.bitCount == 24 && layout.width > 0 ? rowBytes * layout.rows() : 0;
    std::string out(size_t(std::max<int64_t>(offset, 54) + pixelBytes), '\0');
    putLe(out, 0, layout.type, 2);
    putLe(out, 2, uint64_t(layout.fileSize >= 0 ? layout.fileSize : int64_t(out.size())), 4);
    putLe(out, 10, uint64_t(offset), 4);
    putLe(out, 14, layout.infoSize, 4);
    putLe(out, 18, uint32_t(layout.width), 4);
    putLe(out, 22, uint32_t(layout.height), 4);
    putLe(out, 26, 1, 2);
    putLe(out, 28, layout.bitCount, 2);
    putLe(out, 30, layout.compression, 4);
    putLe(out, 34, uint64_t(pixelBytes), 4);
    putLe(out, 38, uint32_t(layout.xPelsPerMeter), 4);
    putLe(out, 42, uint32_t(layout.yPelsPerMeter), 4);
    putLe(out, 46, layout.coloursUsed, 4);
    if (pixelBytes > 0) {
        const int32_t rows = layout.rows();
        for (int32_t fileRow = 0; fileRow < rows; ++fileRow) {
            const int32_t y = layout.height > 0 ? rows - 1 - fileRow : fileRow;
            char* row = out.data() + offset + fileRow * rowBytes;
            std::memset(row, 0xEE, size_t(rowBytes));
            for (int32_t x = 0; x < layout.width; ++x) {
                uint8_t bgr[3];
                pixel(x, y, bgr);
                std::memcpy(row + 3 * x, bgr, 3);
            }
        }
    }
    return out;
}

/// The picture top-down, 3 x width bytes a row, as a reader must deliver it.
inline std::vector<uint8_t> bmpPicture(const BmpLayout& layout, const BmpPixel& pixel = bmpPattern)
{
    std::vector<uint8_t> picture(size_t(3) * size_t(layout.width) * size_t(layout.rows()));
    for (int32_t y = 0; y < layout.rows(); ++y)
        for (int32_t x = 0; x < layout.width; ++x)
            pixel(x, y, &picture[(size_t(y) * size_t(layout.width) + size_t(x)) * 3]);
    return picture;
}

} // namespace vortal::test
