/*
 * Writes one image to a PNG file through libpng, with the job's output file standing in for
 * libpng's own stdio. savePng sets up header, palette and resolution, then pulls one row at a time
 * and hands it on. Failures in libpng, in the writer and in the row source all end in one setjmp
 * block, which reads PngState to tell which of them stopped the save.
 */
#include "platform/imaging/KitCodecs.h"

#include <csetjmp>
#include <png.h>

namespace vortal::kit {
namespace {

struct PngState
{
    OutputFile* out;
    // Changes between setjmp and longjmp, so it is volatile: a plain local's value could be
    // indeterminate after the jump.
    volatile int32_t pulled = kKitOk;
    bool writeFailed = false;
};

void pngWrite(png_structp png, png_bytep data, png_size_t bytes)
{
    auto* state = static_cast<PngState*>(png_get_io_ptr(png));
    if (!state->out->write(data, bytes)) {
        state->writeFailed = true;
        png_error(png, "write failed");
    }
}

// Empty but needed: given a null flush function, libpng falls back to its stdio one, which would
// take the PngState pointer for a FILE.
void pngFlush(png_structp /*png*/) {}

// libpng requires that an error handler does not return, so this jumps back to the setjmp in
// savePng.
void pngError(png_structp png, png_const_charp /*message*/)
{
    png_longjmp(png, 1);
}

void pngWarning(png_structp /*png*/, png_const_charp /*message*/) {}

} // namespace

int32_t savePng(const SaveJob& job)
{
    OutputFile out(job.layer);
    if (const int32_t opened = out.open(job.path, false); opened != kKitOk)
        return opened;
    RowReader& rows = job.rows;
    PngState state{&out};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, pngError, pngWarning);
    if (png == nullptr)
        return kKitNoMemory;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return kKitNoMemory;
    }
    std::vector<uint8_t> swapped;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        (void)out.finish();
        // The row source's code is looked at first, so a -100 from rows.next() comes back as -100
        // and not as a format error.
        if (state.pulled != kKitOk)
            return state.pulled;
        return state.writeFailed ? kKitFileWrite : kKitFormat;
    }
    png_set_write_fn(png, &state, pngWrite, pngFlush);
    png_set_compression_level(png, job.options.zipLevel);
    int colour = PNG_COLOR_TYPE_GRAY;
    int depth = 8;
    switch (rows.kind()) {
    case RowKind::kBilevel: depth = 1; break;
    case RowKind::kGrey8: break;
    case RowKind::kGrey16: depth = 16; break;
    case RowKind::kIndexed8: colour = PNG_COLOR_TYPE_PALETTE; break;
    case RowKind::kRgb8: colour = PNG_COLOR_TYPE_RGB; break;
    case RowKind::kRgb16:
        colour = PNG_COLOR_TYPE_RGB;
        depth = 16;
        break;
    }
    png_set_IHDR(png, info, static_cast<png_uint_32>(rows.width()), static_cast<png_uint_32>(rows.height()), depth,
                 colour, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    if (colour == PNG_COLOR_TYPE_PALETTE) {
        // A count of 0 stands for a full table, so paletteRgb() must then hold 256 * 3 = 768
        // bytes.
        const int entries = rows.paletteEntries() > 0 ? rows.paletteEntries() : 256;
        palette.resize(static_cast<size_t>(entries));
        for (int i = 0; i < entries; ++i)
            palette[static_cast<size_t>(i)] = {rows.paletteRgb()[i * 3], rows.paletteRgb()[i * 3 + 1],
                                               rows.paletteRgb()[i * 3 + 2]};
        png_set_PLTE(png, info, palette.data(), entries);
    }
    if (job.bitmap.xDpi > 0 && job.bitmap.yDpi > 0)
        png_set_pHYs(png, info, static_cast<png_uint_32>(dpiToPerMetre(job.bitmap.xDpi)),
                     static_cast<png_uint_32>(dpiToPerMetre(job.bitmap.yDpi)), PNG_RESOLUTION_METER);
    png_write_info(png, info);
    for (int32_t y = 0; y < rows.height(); ++y) {
        state.pulled = rows.next();
        if (state.pulled != kKitOk)
            png_error(png, "line callback stopped");
        std::span<const uint8_t> line = rows.row();
        if (depth == 16) { // PNG samples are big-endian
            // The swap works on a copy and leaves the reader's row as it was: a little-endian
            // 0x1234 lies in memory as 34 12 and is written as 12 34.
            swapped.assign(line.begin(), line.end());
            for (size_t i = 0; i + 1 < swapped.size(); i += 2)
                std::swap(swapped[i], swapped[i + 1]);
            line = swapped;
        }
        png_write_row(png, const_cast<png_bytep>(line.data()));
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out.finish();
}

} // namespace vortal::kit
