#include "pipeline/files/bitmap/CDibBase.h"

#include "core/base/Saturate.h"
#include "pipeline/frame/TimageMap.h"
#include "stages/colour/tables/Tpalette256.h"

#include <algorithm>
#include <array>

namespace vortal {

namespace {

constexpr uint32_t kBitsPerRowWord = 32;
constexpr int64_t kBytesPerRowWord = 4;
constexpr uint32_t kBitsPerByte = 8;
/// Bit counts whose rows are stored without padding.
constexpr uint32_t kUnpaddedGrey16 = 16;
constexpr uint32_t kUnpaddedColour48 = 48;
/// Largest bit count that has a palette.
constexpr uint32_t kMaxIndexedBits = 8;
/// Inches per metre, as the resolution fields are derived: pixels per metre = dpi x 39.37, rounded.
constexpr double kInchesPerMetre = 39.37;
constexpr uint8_t kWhite8 = 255;

constexpr int32_t kPalette256 = 256;
constexpr int32_t kPalette16 = 16;
constexpr int32_t kPalette2 = 2;

/// Palette entries per pixel format code. Every format of 1 to 8 bits per pixel has a palette, so that
/// no 8-, 4- or 1-bit bitmap announces colours it does not carry; formats of more bits have none.
constexpr std::array<int32_t, kPixelFormatCount> kPaletteEntries = [] {
    std::array<int32_t, kPixelFormatCount> entries{};
    for (const uint32_t f : {kFmtGray8, kFmtGray8Padded, kFmtGray8Gamma, kFmtIndexed8, kFmtIndexed8Padded})
        entries[f] = kPalette256;
    for (const uint32_t f : {kFmtGray4, kFmtGray4Padded})
        entries[f] = kPalette16;
    for (const uint32_t f : {kFmtLineArt1, kFmtLineArt1Padded, kFmtHalftone1, kFmtHalftone1Padded})
        entries[f] = kPalette2;
    return entries;
}();

/// Rows padded to whole 32-bit words: ((bits x width + 31) / 32) x 4 bytes.
int64_t paddedRowBytes(uint32_t bitCount, int64_t width)
{
    return (static_cast<int64_t>(bitCount) * width + (kBitsPerRowWord - 1)) / kBitsPerRowWord *
           kBytesPerRowWord;
}

void fillBlackWhite(std::span<RgbQuad> palette)
{
    palette[0] = RgbQuad{};
    palette[1] = RgbQuad{kWhite8, kWhite8, kWhite8, 0};
}

/// A ramp of n greys from 0 to 255 in steps of 255 / (n - 1): 17 for 16 entries, 1 for 256.
void fillGreyRamp(std::span<RgbQuad> palette)
{
    const size_t step = kWhite8 / (palette.size() - 1);
    for (size_t i = 0; i < palette.size(); ++i) {
        const auto v = static_cast<uint8_t>(i * step);
        palette[i] = RgbQuad{v, v, v, 0};
    }
}

/// The list's colours, low byte of each field; entries past its count are zero.
void fillFromList(std::span<RgbQuad> palette, const Tpalette256& list)
{
    const size_t used =
        std::min<size_t>(palette.size(), static_cast<size_t>(std::max<int16_t>(list.count(), 0)));
    for (size_t i = 0; i < palette.size(); ++i) {
        if (i >= used) {
            palette[i] = RgbQuad{};
            continue;
        }
        const PaletteEntry& e = list.entry(static_cast<int32_t>(i));
        palette[i] = RgbQuad{static_cast<uint8_t>(e.blue), static_cast<uint8_t>(e.green),
                             static_cast<uint8_t>(e.red), 0};
    }
}

} // namespace

uint8_t* CDibBase::rowAddress(int32_t row)
{
    uint8_t* rows = bits();
    const int32_t h = height();
    if (rows == nullptr || row < 0 || row >= h)
        return nullptr;
    return rows + static_cast<int64_t>(h - row - 1) * stride();
}

int32_t CDibBase::width() const
{
    const BitmapInfoHeader* h = infoHeader();
    return h != nullptr ? h->biWidth : 0;
}

int32_t CDibBase::height() const
{
    const BitmapInfoHeader* h = infoHeader();
    return h != nullptr ? h->biHeight : 0;
}

uint16_t CDibBase::bitCount() const
{
    const BitmapInfoHeader* h = infoHeader();
    return h != nullptr ? h->biBitCount : 0;
}

int64_t CDibBase::stride() const
{
    return strideFor(bitCount(), width());
}

uint32_t CDibBase::paletteSize() const
{
    const BitmapInfoHeader* h = infoHeader();
    if (h == nullptr)
        return 0;
    if (h->biClrUsed != 0)
        return h->biClrUsed;
    if (h->biBitCount >= 1 && h->biBitCount <= kMaxIndexedBits)
        return 1u << h->biBitCount;
    return 0;
}

int64_t CDibBase::strideFor(uint32_t bitCount, int64_t width)
{
    if (width <= 0)
        return 0;
    if (bitCount == kUnpaddedGrey16 || bitCount == kUnpaddedColour48)
        return static_cast<int64_t>(bitCount / kBitsPerByte) * width;
    return paddedRowBytes(bitCount, width);
}

int32_t CDibBase::paletteEntriesFor(const TimageMap& map)
{
    return map.format() < kPixelFormatCount ? kPaletteEntries[map.format()] : 0;
}

bool CDibBase::fillPalette(const TimageMap& map, std::span<RgbQuad> palette, const Tpalette256* list)
{
    const auto entries = static_cast<size_t>(paletteEntriesFor(map));
    if (palette.size() < entries)
        return false;
    const std::span<RgbQuad> used = palette.first(entries);
    if (entries == kPalette2)
        fillBlackWhite(used);
    else if (entries != 0 && list != nullptr)
        fillFromList(used, *list);
    else if (entries != 0)
        fillGreyRamp(used);
    return true;
}

bool CDibBase::fillInfoHeader(const TimageMap& map, BitmapInfoHeader& header, std::span<RgbQuad> palette,
                              const Tpalette256* list)
{
    const int32_t entries = paletteEntriesFor(map);
    if (!pixelLayout(map.format()) || (!palette.empty() && palette.size() < static_cast<size_t>(entries)))
        return false;

    const uint32_t bits = map.bitsPerPixel();
    const int32_t ppm = roundAddHalf<int32_t>(static_cast<double>(map.xResolution()) * kInchesPerMetre);
    header = BitmapInfoHeader{};
    header.biSize = kInfoHeaderBytes;
    header.biWidth = map.width();
    header.biHeight = map.height();
    header.biPlanes = 1;
    header.biBitCount = saturateCast<uint16_t>(bits);
    header.biCompression = kBiRgb;
    // Reported with rows padded to 32-bit words for every bit count, 16 and 48 included.
    header.biSizeImage = saturateCast<uint32_t>(paddedRowBytes(bits, std::max(map.width(), 0)) *
                                                std::max<int64_t>(map.height(), 0));
    header.biXPelsPerMeter = ppm;
    header.biYPelsPerMeter = ppm; // the horizontal resolution serves both axes
    header.biClrUsed = static_cast<uint32_t>(entries);
    header.biClrImportant = static_cast<uint32_t>(entries);
    return palette.empty() || fillPalette(map, palette, list);
}

bool CDibBase::fillFileHeader(const TimageMap& map, BitmapFileHeader& fileHeader, BitmapInfoHeader& header,
                              std::span<RgbQuad> palette, const Tpalette256* list)
{
    if (!fillInfoHeader(map, header, palette, list))
        return false;
    const int64_t offBits = static_cast<int64_t>(kFileHeaderBytes + kInfoHeaderBytes) +
                            static_cast<int64_t>(kPaletteEntryBytes) * paletteEntriesFor(map);
    const int64_t rowBytes = strideFor(header.biBitCount, header.biWidth) * std::max(header.biHeight, 0);
    fileHeader = BitmapFileHeader{};
    fileHeader.bfType = kBmpFileType;
    fileHeader.bfSize = saturateCast<uint32_t>(offBits + rowBytes);
    fileHeader.bfOffBits = static_cast<uint32_t>(offBits);
    return true;
}

} // namespace vortal
