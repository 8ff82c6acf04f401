/*
 * Writes a bitmap as a GIF with one image and one global colour map, pulling the rows from the
 * job's RowReader one at a time and sending giflib's output through an OutputFile. The map is
 * settled first, from the 8-bit kind of the rows; each row then becomes a line of indices that
 * must agree with that map. giflib's calls report only success or failure, so the OutputFile is
 * asked afterwards whether a write was the cause.
 */
#include "platform/imaging/KitCodecs.h"

#include <gif_lib.h>

namespace vortal::kit {
namespace {

constexpr int kCubeSteps = 6;

struct GifState
{
    OutputFile* out;
};

// A count lower than the one asked for, here 0, tells giflib that the write failed, and the call
// in progress then gives GIF_ERROR.
int gifWrite(GifFileType* gif, const GifByteType* data, int bytes)
{
    auto* state = static_cast<GifState*>(gif->UserData);
    return state->out->write(data, static_cast<size_t>(bytes)) ? bytes : 0;
}

/// The nearest step of the 6-level cube to an 8-bit sample: levels 0, 51, ..., 255.
uint8_t cubeStep(uint8_t v)
{
    // Adding 25, about half a step, rounds to the nearest level: 25 gives 50 / 51 = 0, 26 gives 51
    // / 51 = 1 and 255 gives 280 / 51 = 5.
    return static_cast<uint8_t>((v + 25) / 51);
}

} // namespace

int32_t saveGif(const SaveJob& job)
{
    OutputFile out(job.layer);
    if (const int32_t opened = out.open(job.path, false); opened != kKitOk)
        return opened;
    RowReader& rows = job.rows;
    const RowKind kind = rows.kind8();
    const int width = rows.width();

    // The colour map: bi-level black and white, grey a ramp, indexed the palette, colour the 6x6x6 cube.
    int entries = 256;
    std::vector<GifColorType> colours(256);
    switch (kind) {
    case RowKind::kBilevel:
        entries = 2;
        colours[1] = {255, 255, 255};
        break;
    case RowKind::kGrey8:
        for (int i = 0; i < 256; ++i)
            colours[static_cast<size_t>(i)] = {static_cast<GifByteType>(i), static_cast<GifByteType>(i),
                                               static_cast<GifByteType>(i)};
        break;
    case RowKind::kIndexed8:
        for (int i = 0; i < 256; ++i)
            colours[static_cast<size_t>(i)] = {rows.paletteRgb()[i * 3], rows.paletteRgb()[i * 3 + 1],
                                               rows.paletteRgb()[i * 3 + 2]};
        break;
    default:
        // Fills 216 entries; the other 40 stay black and no pixel refers to them. Entry 157
        // becomes 204, 102, 51.
        for (int i = 0; i < kCubeSteps * kCubeSteps * kCubeSteps; ++i)
            colours[static_cast<size_t>(i)] = {static_cast<GifByteType>(i / 36 * 51),
                                               static_cast<GifByteType>(i / 6 % 6 * 51),
                                               static_cast<GifByteType>(i % 6 * 51)};
        break;
    }
    ColorMapObject* map = GifMakeMapObject(entries, colours.data());
    if (map == nullptr) {
        (void)out.finish();
        return kKitNoMemory;
    }
    GifState state{&out};
    int error = 0;
    GifFileType* gif = EGifOpen(&state, gifWrite, &error);
    if (gif == nullptr) {
        GifFreeMapObject(map);
        (void)out.finish();
        return kKitNoMemory;
    }
    int32_t result = kKitOk;
    EGifSetGifVersion(gif, true);
    if (EGifPutScreenDesc(gif, width, rows.height(), map->BitsPerPixel, 0, map) == GIF_ERROR ||
        EGifPutImageDesc(gif, 0, 0, width, rows.height(), false, nullptr) == GIF_ERROR)
        result = out.failed() ? kKitFileWrite : kKitFormat;
    std::vector<GifPixelType> line(static_cast<size_t>(width));
    for (int32_t y = 0; result == kKitOk && y < rows.height(); ++y) {
        result = rows.next();
        if (result != kKitOk)
            break;
        if (kind == RowKind::kBilevel) {
            const std::span<const uint8_t> bits = rows.row();
            for (int x = 0; x < width; ++x)
                line[static_cast<size_t>(x)] = (bits[static_cast<size_t>(x / 8)] >> (7 - x % 8)) & 1;
        } else if (kind == RowKind::kRgb8) {
            // Index arithmetic must mirror the cube built above: red 200, green 100, blue 30 give
            // steps 4, 2, 1, so 4 * 36 + 2 * 6 + 1 = 157.
            const std::span<const uint8_t> rgb = rows.row8();
            for (int x = 0; x < width; ++x)
                line[static_cast<size_t>(x)] = static_cast<GifPixelType>(
                    cubeStep(rgb[x * 3]) * 36 + cubeStep(rgb[x * 3 + 1]) * 6 + cubeStep(rgb[x * 3 + 2]));
        } else {
            const std::span<const uint8_t> samples = rows.row8();
            std::copy(samples.begin(), samples.end(), line.begin());
        }
        if (EGifPutLine(gif, line.data(), width) == GIF_ERROR)
            result = out.failed() ? kKitFileWrite : kKitFormat;
    }
    // Closing writes the end of the GIF through gifWrite, so it has to come before `out.finish()`.
    // An error from the rows takes precedence over one met here.
    if (EGifCloseFile(gif, &error) == GIF_ERROR && result == kKitOk)
        result = out.failed() ? kKitFileWrite : kKitFormat;
    GifFreeMapObject(map);
    const int32_t finished = out.finish();
    return result != kKitOk ? result : finished;
}

} // namespace vortal::kit
