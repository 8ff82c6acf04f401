/*
 * Writes a bitmap as PCX: a 128-byte header, run-length coded rows and, for one-plane 8-bit
 * images, a 256-colour palette at the end. Each row is pulled from the RowReader, split into
 * colour planes and coded plane by plane into a buffer that is written once per row. Write errors
 * are kept by the OutputFile and come back from its `finish()`, while an error from the rows is
 * returned directly.
 */
#include "platform/imaging/KitCodecs.h"

#include <array>
#include <cstring>

namespace vortal::kit {
namespace {

constexpr size_t kPcxHeaderBytes = 128;
constexpr uint8_t kPcxMaker = 10;
constexpr uint8_t kPcxVersion = 5;
constexpr uint8_t kPcxRle = 1;
constexpr uint8_t kPaletteMark = 12;
constexpr uint8_t kMaxRun = 63;

// Low byte first, as PCX stores its numbers: 639 is 0x027F and becomes 7F 02.
void put16(uint8_t* p, int32_t v)
{
    p[0] = static_cast<uint8_t>(v & 0xFF);
    p[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}

/// PCX run-length code of one plane line: runs of up to 63 bytes as 0xC0 | count then the byte; a single
/// byte below 0xC0 stands alone.
void encodeRle(std::span<const uint8_t> plane, std::vector<uint8_t>& out)
{
    // Seventy bytes of 5 become FF 05 C7 05, a run of 63 and one of 7. A single 0xC5 becomes C1
    // C5, because unprefixed it would be read as a run count.
    size_t i = 0;
    while (i < plane.size()) {
        const uint8_t value = plane[i];
        size_t run = 1;
        while (i + run < plane.size() && plane[i + run] == value && run < kMaxRun)
            ++run;
        if (run > 1 || value >= 0xC0)
            out.push_back(static_cast<uint8_t>(0xC0 | run));
        out.push_back(value);
        i += run;
    }
}

} // namespace

int32_t savePcx(const SaveJob& job)
{
    RowReader& rows = job.rows;
    const RowKind kind = rows.kind8();
    const int32_t width = rows.width();
    const int32_t height = rows.height();
    // The header has 16 bits for each size. Checking before the open leaves the existing file
    // untouched when the image is refused.
    if (width > 0xFFFF || height > 0xFFFF)
        return kKitFormat;
    OutputFile out(job.layer);
    if (const int32_t opened = out.open(job.path, false); opened != kKitOk)
        return opened;

    const int planes = kind == RowKind::kRgb8 ? 3 : 1;
    const int bits = kind == RowKind::kBilevel ? 1 : 8;
    int32_t bytesPerPlane = bits == 1 ? (width + 7) / 8 : width;
    // A 1-bit row of 100 pixels needs 13 bytes and gets 14; an 8-bit row of 101 gets 102.
    bytesPerPlane += bytesPerPlane % 2; // even, as the format asks
    std::array<uint8_t, kPcxHeaderBytes> header{};
    header[0] = kPcxMaker;
    header[1] = kPcxVersion;
    header[2] = kPcxRle;
    header[3] = static_cast<uint8_t>(bits);
    // The header holds the last column and row, not the size, so 640 pixels are stored as 639.
    put16(&header[8], width - 1);
    put16(&header[10], height - 1);
    put16(&header[12], job.bitmap.xDpi);
    put16(&header[14], job.bitmap.yDpi);
    if (bits == 1) { // the 16-colour header palette: black, white
        std::memset(&header[16 + 3], 255, 3);
    }
    header[65] = static_cast<uint8_t>(planes);
    put16(&header[66], bytesPerPlane);
    put16(&header[68], kind == RowKind::kGrey8 ? 2 : 1);
    out.write(header.data(), header.size());

    std::vector<uint8_t> plane(static_cast<size_t>(bytesPerPlane));
    std::vector<uint8_t> coded;
    for (int32_t y = 0; y < height; ++y) {
        const int32_t pulled = rows.next();
        if (pulled != kKitOk) {
            (void)out.finish();
            return pulled;
        }
        coded.clear();
        const std::span<const uint8_t> line = kind == RowKind::kBilevel ? rows.row() : rows.row8();
        for (int p = 0; p < planes; ++p) {
            // Clears the padding byte, which the copy below does not reach, and what the previous
            // plane left. Coding each plane by itself keeps runs from crossing a plane or row
            // boundary.
            std::fill(plane.begin(), plane.end(), 0);
            if (planes == 1)
                std::memcpy(plane.data(), line.data(), line.size());
            else
                for (int32_t x = 0; x < width; ++x)
                    plane[static_cast<size_t>(x)] = line[static_cast<size_t>(x * 3 + p)];
            encodeRle(plane, coded);
        }
        if (!out.write(coded.data(), coded.size()))
            break;
    }
    if (bits == 8 && planes == 1) { // the 256-colour palette after the rows
        std::vector<uint8_t> palette(1 + 768);
        palette[0] = kPaletteMark;
        // Grey rows have no palette of their own, so they get a ramp in which entry i is i, i, i.
        for (int i = 0; i < 256; ++i)
            for (int c = 0; c < 3; ++c)
                palette[static_cast<size_t>(1 + i * 3 + c)] =
                    kind == RowKind::kIndexed8 ? rows.paletteRgb()[static_cast<size_t>(i * 3 + c)]
                                               : static_cast<uint8_t>(i);
        out.write(palette.data(), palette.size());
    }
    return out.finish();
}

} // namespace vortal::kit
