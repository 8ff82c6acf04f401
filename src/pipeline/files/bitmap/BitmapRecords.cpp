/*
 * Turns the bitmap structs into exact file bytes, field by field, so that neither struct padding
 * nor the host's byte order reaches the output. Both serialise overloads pass one running offset
 * through put, so the order of the calls is the layout. packInfo builds on the info header
 * overload and appends the palette.
 */
#include "pipeline/files/bitmap/BitmapRecords.h"

#include <type_traits>

namespace vortal {

namespace {

/// Writes value little-endian into the bytes at offset, advancing it.
template <typename T>
void put(std::span<uint8_t> out, size_t& offset, T value)
{
    using Unsigned = std::make_unsigned_t<T>;
    // Working on the unsigned bit pattern makes the shift bring in zeros for negative values too:
    // a height of -2 is written as FE FF FF FF.
    auto bits = static_cast<Unsigned>(value);
    for (size_t i = 0; i < sizeof(T); ++i, bits = static_cast<Unsigned>(bits >> 8))
        out[offset + i] = static_cast<uint8_t>(bits & 0xFFu);
    offset += sizeof(T);
}

} // namespace

void serialise(const BitmapInfoHeader& h, std::span<uint8_t, kInfoHeaderBytes> out)
{
    size_t at = 0;
    put(out, at, h.biSize);
    put(out, at, h.biWidth);
    put(out, at, h.biHeight);
    put(out, at, h.biPlanes);
    put(out, at, h.biBitCount);
    put(out, at, h.biCompression);
    put(out, at, h.biSizeImage);
    put(out, at, h.biXPelsPerMeter);
    put(out, at, h.biYPelsPerMeter);
    put(out, at, h.biClrUsed);
    put(out, at, h.biClrImportant);
}

void serialise(const BitmapFileHeader& h, std::span<uint8_t, kFileHeaderBytes> out)
{
    size_t at = 0;
    put(out, at, h.bfType);
    // Lands at offset 2, right after the 2-byte type.
    put(out, at, h.bfSize);
    put(out, at, h.bfReserved1);
    put(out, at, h.bfReserved2);
    put(out, at, h.bfOffBits);
}

std::vector<uint8_t> packInfo(const BitmapInfoHeader& header, std::span<const RgbQuad> palette)
{
    std::vector<uint8_t> bytes(kInfoHeaderBytes + kPaletteEntryBytes * palette.size());
    serialise(header, std::span<uint8_t, kInfoHeaderBytes>(bytes.data(), kInfoHeaderBytes));
    size_t at = kInfoHeaderBytes;
    for (const RgbQuad& q : palette) {
        bytes[at++] = q.blue;
        bytes[at++] = q.green;
        bytes[at++] = q.red;
        bytes[at++] = q.reserved;
    }
    return bytes;
}

} // namespace vortal
