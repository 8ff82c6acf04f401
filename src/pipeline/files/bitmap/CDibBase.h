#pragma once

#include "pipeline/files/bitmap/BitmapRecords.h"

#include <cstdint>
#include <span>

namespace vortal {

class TimageMap;
class Tpalette256;

/// A device-independent bitmap: a BITMAPINFOHEADER, a palette and pixel rows stored bottom-up. The base
/// holds no data; it reads the header through `infoHeader` and offers the rules that derive a header and a
/// palette from an image description.
///
/// Rows are padded to whole 32-bit words, except for bit counts 16 and 48 (16-bit grey and 48-bit colour),
/// whose rows are bit count / 8 x width bytes without padding. The palette written for a map always has
/// exactly `paletteEntriesFor(map)` entries, and the header's biClrUsed says that count, so that the
/// header, the palette and the offset of the rows agree.
class CDibBase
{
public:
    virtual ~CDibBase() = default;

    /// The address of row `row`, row 0 being the top row: bits + (height - row - 1) x stride. Null when
    /// there are no pixel rows or the row lies outside 0..height - 1.
    virtual uint8_t* rowAddress(int32_t row);
    /// The pixel rows, bottom row first; null when the bitmap has none in memory.
    virtual uint8_t* bits() = 0;
    /// The header; never null for a constructed bitmap.
    virtual const BitmapInfoHeader* infoHeader() const = 0;
    /// The first palette entry, or null when there is no palette.
    virtual const RgbQuad* palette() const = 0;

    int32_t width() const;
    int32_t height() const;
    uint16_t bitCount() const;
    /// Bytes per row of the header's width and bit count.
    int64_t stride() const;
    /// Palette entries the header announces: biClrUsed when not 0, else 1 << biBitCount for bit counts 1
    /// to 8, else 0.
    uint32_t paletteSize() const;

    /// Bytes per row for a bit count and width (see the class comment); 0 for a width of 0 or below.
    static int64_t strideFor(uint32_t bitCount, int64_t width);
    /// Palette entries of a bitmap of the map's pixel format: 256 for the 8-bit grey and indexed formats,
    /// 16 for 4-bit grey, 2 for the 1-bit formats, 0 for every other format (16-bit formats included).
    static int32_t paletteEntriesFor(const TimageMap& map);
    /// Fills `palette` with the map's palette (its first paletteEntriesFor(map) entries): black and white
    /// for 2 entries; for 16 and 256 entries the colours of `list` (the low byte of each colour field, the
    /// entries past its count zero) or, without a list, a grey ramp. Reserved bytes are 0. False, and
    /// nothing written, when `palette` is shorter than the map's palette.
    static bool fillPalette(const TimageMap& map, std::span<RgbQuad> palette, const Tpalette256* list);
    /// Fills the header from the map (size, bits, resolution and palette count), then the palette when
    /// `palette` is not empty. False, and nothing filled, for a map without a pixel layout or a non-empty
    /// `palette` shorter than the map's palette.
    static bool fillInfoHeader(const TimageMap& map, BitmapInfoHeader& header, std::span<RgbQuad> palette,
                               const Tpalette256* list);
    /// Fills the header and palette as `fillInfoHeader`, then the file header of a BMP file made of the
    /// file header, the info header, the palette and height x stride bytes of rows.
    static bool fillFileHeader(const TimageMap& map, BitmapFileHeader& fileHeader, BitmapInfoHeader& header,
                               std::span<RgbQuad> palette, const Tpalette256* list);
};

} // namespace vortal
