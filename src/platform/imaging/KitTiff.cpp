/*
 * Saves and loads TIFF images with libtiff, whose file access is routed through callbacks onto a
 * FileLayer. A TiffClient carries the open files, the position, the size and the last I/O error,
 * and libtiff keeps a pointer to it, so it must outlive the TIFF handle. Saving sets the tags,
 * converts and writes the rows in order, then writes the directory and closes. Loading checks the
 * tags against a short list of layouts before it fills a bitmap. Both use the client's error to
 * tell a failed read or write from a format problem.
 */
#include "platform/imaging/KitCodecs.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>

namespace vortal::kit {
namespace {

/// libtiff's client I/O over a FileLayer file.
struct TiffClient
{
    LayerFile file;   ///< writes (and reads, when the file is only read)
    LayerFile reader; ///< reads of a file being appended to: the layer opens files one way
    LayerFile& readFile() { return reader.isOpen() ? reader : file; }
    // One position serves reads and writes alike, even when they go to two open files, because
    // libtiff works with a single file pointer.
    uint64_t position = 0;
    uint64_t size = 0;
    // The callbacks never set this back to 0, so a failure is still visible after libtiff has
    // returned.
    int error = 0;
};

// Reads at the tracked position. At the end of the file the count may be smaller than asked for,
// which is no error here; libtiff judges the short count itself.
tsize_t readProc(thandle_t handle, tdata_t data, tsize_t bytes)
{
    auto* c = static_cast<TiffClient*>(handle);
    const FileLayer::Moved moved =
        c->readFile().readAll(std::span(static_cast<std::byte*>(data), static_cast<size_t>(bytes)), c->position);
    if (moved.error != 0) {
        c->error = moved.error;
        return -1;
    }
    c->position += moved.bytes;
    return static_cast<tsize_t>(moved.bytes);
}

tsize_t writeProc(thandle_t handle, tdata_t data, tsize_t bytes)
{
    auto* c = static_cast<TiffClient*>(handle);
    const FileLayer::Moved moved = c->file.writeAll(
        std::span(static_cast<const std::byte*>(data), static_cast<size_t>(bytes)), c->position);
    if (moved.error != 0) {
        c->error = moved.error;
        return -1;
    }
    c->position += moved.bytes;
    // Only a write past the end makes the file larger. With size 1000, 8 bytes written at 4 leave
    // it at 1000, while 50 bytes written at 1000 make it 1050.
    c->size = std::max(c->size, c->position);
    return static_cast<tsize_t>(moved.bytes);
}

// Only moves the tracked position; no file is touched until the next read or write. SEEK_END
// relies on the size that openTiff sets and writeProc keeps up to date.
toff_t seekProc(thandle_t handle, toff_t offset, int whence)
{
    auto* c = static_cast<TiffClient*>(handle);
    switch (whence) {
    case SEEK_SET: c->position = offset; break;
    case SEEK_CUR: c->position += offset; break;
    case SEEK_END: c->position = c->size + offset; break;
    default: return static_cast<toff_t>(-1);
    }
    return c->position;
}

int closeProc(thandle_t handle)
{
    auto* c = static_cast<TiffClient*>(handle);
    (void)c->reader.close();
    const int error = c->file.close();
    // An earlier read or write error is kept, since it is nearer to the cause than a failing
    // close. TIFFClose returns nothing, so this field is how saveTiff learns of a close that
    // failed.
    if (c->error == 0)
        c->error = error;
    return error == 0 ? 0 : -1;
}

toff_t sizeProc(thandle_t handle)
{
    return static_cast<TiffClient*>(handle)->size;
}

// Answering 0 tells libtiff that the file cannot be memory-mapped, so it reads through readProc
// instead.
int mapProc(thandle_t, tdata_t*, toff_t*)
{
    return 0;
}

void unmapProc(thandle_t, tdata_t, toff_t) {}

/// libtiff's messages for this file: answered here (a failure shows in the result), so that nothing is
/// printed and no process-wide handler is changed.
int quietHandler(TIFF* /*tiff*/, void* /*user*/, const char* /*module*/, const char* /*format*/, va_list /*args*/)
{
    return 1;
}

struct TiffCloser
{
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

/// Opens the file through the layer for libtiff: "w" writes it anew, "a" adds a page, "r" reads.
std::unique_ptr<TIFF, TiffCloser> openTiff(const FileLayer& layer, const std::filesystem::path& path,
                                           const char* mode, TiffClient& client, int32_t& result)
{
    const bool reading = mode[0] == 'r';
    const FilePlace place = FilePlace::of(path);
    // The size is taken before the file is opened. It counts for reading and appending; a file
    // written anew starts at 0.
    const FileLayer::Entry entry = layer.inspect(place.folder, place.name);
    int error = 0;
    client.file = LayerFile::open(layer, place.folder, place.name,
                                  reading ? FileLayer::Access::kRead
                                          : (mode[0] == 'a' ? FileLayer::Access::kWrite
                                                            : FileLayer::Access::kWriteReplace),
                                  error);
    if (!client.file.isOpen()) {
        result = kKitFileOpen;
        return nullptr;
    }
    client.size = mode[0] == 'w' ? 0 : entry.size;
    // Appending also reads: libtiff goes through the header and the chain of directories to link
    // the new page in.
    if (mode[0] == 'a') {
        client.reader = LayerFile::open(layer, place.folder, place.name, FileLayer::Access::kRead, error);
        if (!client.reader.isOpen()) {
            result = kKitFileOpen;
            return nullptr;
        }
    }
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) {
        result = kKitNoMemory;
        return nullptr;
    }
    TIFFOpenOptionsSetErrorHandlerExtR(options, quietHandler, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, quietHandler, nullptr);
    TIFF* tiff = TIFFClientOpenExt(path.c_str(), mode, &client, readProc, writeProc, seekProc, closeProc, sizeProc,
                                   mapProc, unmapProc, options);
    // The options are needed only for the open call, since libtiff copies the handlers into the
    // TIFF handle.
    TIFFOpenOptionsFree(options);
    // The result is set only on failure, so callers pass it in as kKitOk.
    if (tiff == nullptr)
        result = client.error != 0 ? kKitFileWrite : kKitFormat;
    return std::unique_ptr<TIFF, TiffCloser>(tiff);
}

} // namespace

int32_t saveTiff(const SaveJob& job)
{
    RowReader& rows = job.rows;
    // A page is added to a file that holds some; an empty file is written anew.
    const bool append = (job.flags & kKitSaveAppend) != 0 && existingSize(job.layer, job.path) > 0;
    const bool cmyk = job.format == kKitTiffCmyk;
    const bool lzw = job.format == kKitTiffLzw;
    // From here on this is the layout written to the file, which for CMYK can differ from the one
    // the reader delivers: 16-bit rows fall to their 8-bit kind, and indexed rows become RGB.
    RowKind kind = rows.kind();
    if (cmyk && (kind == RowKind::kGrey16 || kind == RowKind::kRgb16))
        kind = rows.kind8();
    if (cmyk && kind == RowKind::kIndexed8)
        kind = RowKind::kRgb8;

    if (append) {
        // An existing file that libtiff cannot read is damaged: refuse it rather than write over it.
        TiffClient probe;
        // The probe and its handle live only in this block, so the read handle is closed before
        // the file is opened for appending.
        int32_t result = kKitOk;
        auto existing = openTiff(job.layer, job.path, "r", probe, result);
        if (!existing)
            return result == kKitFileOpen ? kKitFileOpen : kKitFormat;
    }
    // Declared before the handle and so destroyed after it: on an early return TIFFClose still
    // calls closeProc with this client.
    TiffClient client;
    int32_t result = kKitOk;
    auto tiff = openTiff(job.layer, job.path, append ? "a" : "w", client, result);
    if (!tiff)
        return result;

    const uint32_t width = static_cast<uint32_t>(rows.width());
    const uint32_t height = static_cast<uint32_t>(rows.height());
    uint16_t samples = 1;
    uint16_t bits = 8;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    switch (kind) {
    case RowKind::kBilevel:
        bits = 1;
        photometric = cmyk ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
        break;
    case RowKind::kGrey8: photometric = cmyk ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK; break;
    case RowKind::kGrey16: bits = 16; break;
    case RowKind::kIndexed8: photometric = PHOTOMETRIC_PALETTE; break;
    case RowKind::kRgb8:
        samples = cmyk ? 4 : 3;
        photometric = cmyk ? PHOTOMETRIC_SEPARATED : PHOTOMETRIC_RGB;
        break;
    case RowKind::kRgb16:
        samples = 3;
        bits = 16;
        photometric = PHOTOMETRIC_RGB;
        break;
    }
    TIFF* t = tiff.get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    if (cmyk && samples == 4)
        TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK);
    // The predictor stores differences between neighbouring samples. That helps with tones but not
    // with palette indices or packed bits, so those kinds go without it.
    const bool tone = kind == RowKind::kGrey8 || kind == RowKind::kGrey16 || kind == RowKind::kRgb8 ||
                      kind == RowKind::kRgb16;
    // Compression must be set before the predictor, because libtiff knows the predictor tag only
    // once the LZW codec is chosen.
    TIFFSetField(t, TIFFTAG_COMPRESSION, lzw ? COMPRESSION_LZW : COMPRESSION_NONE);
    if (lzw && tone)
        TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    if (job.bitmap.xDpi > 0 && job.bitmap.yDpi > 0) {
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<float>(job.bitmap.xDpi));
        TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<float>(job.bitmap.yDpi));
    }
    // Rounds up to whole bytes: a bilevel row of 10 pixels takes (10 + 7) / 8 = 2 bytes.
    const uint32_t rowBytes = (width * samples * bits + 7) / 8;
    // Aims at strips of about 64 KiB. Rows of 3000 bytes give 65536 / 3000 = 21 rows a strip; a
    // row longer than 64 KiB would give 0, so the outer max makes it 1.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, std::max<uint32_t>(1, (64 * 1024) / std::max<uint32_t>(rowBytes, 1)));
    std::vector<uint16_t> red, green, blue;
    if (kind == RowKind::kIndexed8) {
        red.assign(256, 0);
        green.assign(256, 0);
        blue.assign(256, 0);
        const std::vector<uint8_t>& p = rows.paletteRgb();
        // TIFF colour maps hold 16-bit values. Multiplying by 257 spreads the whole range, 255 to
        // 65535 and 128 to 32896, and loadTiff's shift by 8 gives the same byte back. The reader's
        // palette must hold 768 bytes.
        for (int i = 0; i < 256; ++i) {
            red[i] = static_cast<uint16_t>(p[i * 3] * 257);
            green[i] = static_cast<uint16_t>(p[i * 3 + 1] * 257);
            blue[i] = static_cast<uint16_t>(p[i * 3 + 2] * 257);
        }
        TIFFSetField(t, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    }
    if (append)
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);

    // Rows are copied here before writing because libtiff's predictor changes the scanline buffer
    // in place.
    std::vector<uint8_t> line(rowBytes);
    for (uint32_t y = 0; y < height; ++y) {
        const int32_t got = rows.next();
        if (got != kKitOk)
            return got; // the unique_ptr closes the file; the caller removes it
        std::span<const uint8_t> src = rows.row();
        if (cmyk) {
            if (kind == RowKind::kRgb8) {
                src = rows.rowRgb8();
                // Each ink is the complement of its colour and black stays 0: red 200, green 30,
                // blue 0 becomes 55, 225, 255, 0.
                for (uint32_t x = 0; x < width; ++x) {
                    line[x * 4] = static_cast<uint8_t>(255 - src[x * 3]);
                    line[x * 4 + 1] = static_cast<uint8_t>(255 - src[x * 3 + 1]);
                    line[x * 4 + 2] = static_cast<uint8_t>(255 - src[x * 3 + 2]);
                    line[x * 4 + 3] = 0;
                }
            } else if (kind == RowKind::kBilevel) { // 1 = white in, MinIsWhite out
                src = rows.row();
                for (uint32_t i = 0; i < rowBytes; ++i)
                    line[i] = static_cast<uint8_t>(~src[i]);
            } else { // grey comes inverted already (the separated family's rows): stored as it is
                src = rows.row8();
                std::memcpy(line.data(), src.data(), rowBytes);
            }
        } else {
            std::memcpy(line.data(), src.data(), rowBytes);
        }
        if (TIFFWriteScanline(t, line.data(), y, 0) < 0)
            return client.error != 0 ? kKitFileWrite : kKitFormat;
    }
    // Written explicitly so that a failure can be reported; left to TIFFClose, it would go
    // unnoticed unless an I/O error was recorded.
    if (!TIFFWriteDirectory(t))
        return client.error != 0 ? kKitFileWrite : kKitFormat;
    // Closed by hand so that closeProc has run before the error is read. The unique_ptr would
    // close only after the return value had been worked out.
    TIFF* raw = tiff.release();
    TIFFClose(raw);
    return client.error != 0 ? kKitFileWrite : kKitOk;
}

int32_t loadTiff(const FileLayer& layer, const std::filesystem::path& path, KitBitmap& bitmap, KitFileInfo& info)
{
    TiffClient client;
    int32_t result = kKitOk;
    auto tiff = openTiff(layer, path, "r", client, result);
    if (!tiff)
        return result;
    TIFF* t = tiff.get();
    uint32_t width = 0, height = 0;
    // These starting values matter for photometric, which is read without a libtiff default: a
    // file that lacks the tag is taken as min-is-black.
    uint16_t samples = 1, bits = 1, photometric = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    // The width limit keeps the bits of a row within 32 bits even at 48 bits per pixel.
    if (width == 0 || height == 0 || width > INT32_MAX / 48 || height > INT32_MAX || planar != PLANARCONFIG_CONTIG)
        return kKitFormat;
    int32_t bpp = 0;
    if (samples == 1 && (bits == 1 || bits == 8) &&
        (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE ||
         photometric == PHOTOMETRIC_PALETTE))
        bpp = bits;
    else if (samples == 1 && bits == 16 && photometric == PHOTOMETRIC_MINISBLACK)
        bpp = 16;
    else if (samples == 3 && (bits == 8 || bits == 16) && photometric == PHOTOMETRIC_RGB)
        bpp = bits * 3;
    else
        return kKitFormat;
    bitmap = KitBitmap{};
    bitmap.width = static_cast<int32_t>(width);
    bitmap.height = static_cast<int32_t>(height);
    bitmap.bitsPerPixel = bpp;
    // Pads rows to whole 32-bit words: 10 pixels of 24 bits are 240 bits, and (240 + 31) / 32 * 4
    // = 32 bytes for 30 bytes of data. The 64-bit product keeps the sum from overflowing.
    bitmap.bytesPerLine = static_cast<int32_t>((int64_t{bpp} * width + 31) / 32 * 4);
    bitmap.sampleMode = bpp == 16 ? 2 : 0;
    float xres = 0, yres = 0;
    if (TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres) && TIFFGetField(t, TIFFTAG_YRESOLUTION, &yres)) {
        bitmap.xDpi = static_cast<int32_t>(xres + 0.5F);
        bitmap.yDpi = static_cast<int32_t>(yres + 0.5F);
    }
    if (bpp == 1 || bpp == 8) {
        const int entries = bpp == 1 ? 2 : 256;
        bitmap.loadedPalette.resize(static_cast<size_t>(entries));
        uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        const bool mapped = photometric == PHOTOMETRIC_PALETTE && TIFFGetField(t, TIFFTAG_COLORMAP, &r, &g, &b);
        for (int i = 0; i < entries; ++i) {
            KitPaletteEntry& e = bitmap.loadedPalette[static_cast<size_t>(i)];
            if (mapped) {
                e.red = static_cast<uint8_t>(r[i] >> 8);
                e.green = static_cast<uint8_t>(g[i] >> 8);
                e.blue = static_cast<uint8_t>(b[i] >> 8);
            } else {
                // Pixels stay as stored and the palette carries their meaning. In a 1-bit file
                // entry 1 is 255, or 0 when the file is min-is-white.
                const int v = bpp == 1 ? i * 255 : i;
                const uint8_t grey = static_cast<uint8_t>(photometric == PHOTOMETRIC_MINISWHITE ? 255 - v : v);
                e.red = e.green = e.blue = grey;
            }
        }
        // Points into the bitmap's own vector, so resizing loadedPalette later would leave this
        // pointer dangling.
        bitmap.palette = bitmap.loadedPalette.data();
        bitmap.paletteEntries = entries;
    }
    bitmap.pixels.assign(static_cast<size_t>(bitmap.bytesPerLine) * height, 0);
    // libtiff writes a whole scanline into each row, so a scanline longer than the padded row
    // would run into the next one, or past the buffer on the last.
    const tmsize_t scanline = TIFFScanlineSize(t);
    if (scanline <= 0 || scanline > bitmap.bytesPerLine)
        return kKitFormat;
    for (uint32_t y = 0; y < height; ++y)
        if (TIFFReadScanline(t, bitmap.pixels.data() + static_cast<size_t>(y) * bitmap.bytesPerLine, y, 0) < 0) {
            // Cleared so that the caller does not get a half-read picture.
            bitmap = KitBitmap{};
            return client.error != 0 ? kKitFileWrite : kKitFormat;
        }
    info = KitFileInfo{kKitTiff, bitmap.width, bitmap.height, bpp, static_cast<int32_t>(TIFFNumberOfDirectories(t))};
    return kKitOk;
}

} // namespace vortal::kit
