/*
 * Makes TIFF test files with libtiff and checks the engine's reader against libtiff's reading of
 * the same file. A TiffCase describes one layout; makePixels turns it into repeatable bytes,
 * libtiffWrite stores them, and corpusCases lists the layouts worth writing. On the reading side
 * crossCheck decodes a file with TtiffFile, then with libtiffRead, and compares layout and rows.
 * The two sides meet only through files on disk, so the comparison is between two decoders and not
 * with the pixels first written. It relies on both giving interleaved rows with 16-bit samples in
 * host order.
 */
#pragma once

// libtiff as the independent reader and writer of TIFF files, for the tests, the cross-check tool and the
// benchmark. Nothing here goes into the library.

#include "pipeline/files/tiff/TtiffFile.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <tiffio.h>
#include <vector>

namespace vortal::tifftest {

/// One kind of TIFF file: layout, compression and size.
struct TiffCase
{
    uint16_t byteOrder = kTiffLittleEndian;
    uint16_t compression = kTiffCompressionNone;
    // 1 is no prediction; 2 stores each sample as the difference from the one to its left.
    uint16_t predictor = 1;
    uint16_t bits = 8;
    uint16_t samples = 1;
    uint32_t width = 17;
    uint32_t height = 11;
    uint32_t rowsPerStrip = 0; ///< 0: one strip
    // 1 keeps the samples of a pixel together, 2 stores one plane per sample. The pixel buffers in
    // memory are interleaved in both cases.
    uint16_t planar = 1;
    uint16_t photometric = 1;

    // Every field goes into the name, because the corpus uses it as the file name and two cases
    // with equal names would overwrite each other. The defaults end in
    // "-b8-s1-w17-h11-r0-pl1-ph1".
    std::string name() const
    {
        return std::string(byteOrder == kTiffBigEndian ? "mm" : "ii") + "-c" + std::to_string(compression) +
               "-p" + std::to_string(predictor) + "-b" + std::to_string(bits) + "-s" +
               std::to_string(samples) + "-w" + std::to_string(width) + "-h" + std::to_string(height) + "-r" +
               std::to_string(rowsPerStrip) + "-pl" + std::to_string(planar) + "-ph" +
               std::to_string(photometric);
    }
    // Rounds up to whole bytes: 45 pixels of 1 bit give (45 + 7) / 8 = 6 bytes, the last with 3
    // padding bits. The size_t cast keeps the product out of narrower arithmetic.
    size_t rowBytes() const { return (size_t(bits) * samples * width + 7) / 8; }
};

/// Deterministic pixels with runs, gradients and noise, interleaved, 16-bit samples in host order.
inline std::vector<uint8_t> makePixels(const TiffCase& c, uint32_t seed = 1)
{
    std::vector<uint8_t> pixels(c.rowBytes() * c.height);
    // Unsigned arithmetic wraps by definition, so the same seed gives the same bytes on every
    // platform.
    uint32_t state = seed * 2654435761u + 12345u;
    for (uint32_t y = 0; y < c.height; ++y) {
        uint8_t* row = pixels.data() + y * c.rowBytes();
        for (size_t i = 0; i < c.rowBytes(); ++i) {
            // Advances for every byte, also outside the noise, so a noise byte depends only on the
            // seed and its position.
            state = state * 1103515245u + 12345u;
            // Splits a row into up to seven bands and moves the pattern on by one region every
            // three rows. With 17-byte rows, byte 10 of row 3 gives 70 / 17 + 3 / 3 = 5, and 5 % 4
            // = 1 is the gradient.
            const uint32_t region = (i * 7 / std::max<size_t>(c.rowBytes(), 1) + y / 3) % 4;
            uint8_t v = 0;
            switch (region) {
            case 0:
                v = static_cast<uint8_t>(y * 5);
                break; // flat runs
            case 1:
                v = static_cast<uint8_t>(i + y);
                break; // gradient
            case 2:
                // The top byte is used because the low bits of such a generator repeat after short
                // periods.
                v = static_cast<uint8_t>(state >> 24);
                break; // noise
            default:
                v = static_cast<uint8_t>((i / 5) % 2 ? 0xFF : 0x00);
                break; // bars
            }
            row[i] = v;
        }
    }
    return pixels;
}

inline void quietLibtiff()
{
    // The handlers belong to the whole process, not to one file. With them off, a failure shows
    // only in the return values.
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
}

/// Sets the fields of the case's layout on a file libtiff writes.
inline void libtiffSetFields(TIFF* tif, const TiffCase& c)
{
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, c.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, c.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, c.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, c.samples);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, c.compression);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, c.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, c.planar);
    // Zero rows would not be a valid strip height, so the case's 0 becomes the full height, which
    // makes one strip.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, c.rowsPerStrip == 0 ? c.height : c.rowsPerStrip);
    // RGB accounts for three samples, so the fourth must be declared as an extra one. Four samples
    // of PHOTOMETRIC_SEPARATED are all colours and need no such field.
    if (c.samples == 4 && c.photometric == PHOTOMETRIC_RGB) {
        const uint16_t extra[] = {EXTRASAMPLE_UNSPECIFIED};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    // libtiff knows this field only once a codec that supports it is chosen, so it must follow the
    // compression field above.
    if (c.predictor != 1)
        TIFFSetField(tif, TIFFTAG_PREDICTOR, c.predictor);
}

/// Writes pixels (interleaved, host order) with libtiff in the case's layout.
inline bool libtiffWrite(const std::filesystem::path& path, const TiffCase& c,
                         const std::vector<uint8_t>& pixels)
{
    quietLibtiff();
    // "b" and "l" fix the byte order of the file whatever the host's is; libtiff swaps 16-bit
    // samples itself, so callers pass host order.
    TIFF* tif = TIFFOpen(path.c_str(), c.byteOrder == kTiffBigEndian ? "wb" : "wl");
    if (tif == nullptr)
        return false;
    libtiffSetFields(tif, c);
    bool ok = true;
    // Planes are written one after another, each from row 0 down, since compressed strips must be
    // filled in order. A single sample has just one plane and takes the simple path.
    if (c.planar == PLANARCONFIG_SEPARATE && c.samples > 1) {
        // Whole bytes per sample are required on this path, so bits must be 8 or a multiple of it.
        const size_t sampleBytes = c.bits / 8;
        std::vector<uint8_t> line(size_t(c.width) * sampleBytes);
        for (uint16_t s = 0; s < c.samples && ok; ++s)
            for (uint32_t y = 0; y < c.height && ok; ++y) {
                // Picks sample s out of each interleaved pixel: with 3 samples of 8 bits, x 2 and
                // s 1 come from byte 2 * 3 + 1 = 7.
                const uint8_t* row = pixels.data() + y * c.rowBytes();
                for (uint32_t x = 0; x < c.width; ++x)
                    std::memcpy(&line[x * sampleBytes], row + (size_t(x) * c.samples + s) * sampleBytes,
                                sampleBytes);
                ok = TIFFWriteScanline(tif, line.data(), y, s) == 1;
            }
    } else {
        // TIFFWriteScanline may change the buffer it is given, by swapping bytes or applying the
        // predictor, so it gets a copy and the caller's pixels stay intact.
        std::vector<uint8_t> line(c.rowBytes());
        for (uint32_t y = 0; y < c.height && ok; ++y) {
            std::memcpy(line.data(), pixels.data() + y * c.rowBytes(), line.size());
            ok = TIFFWriteScanline(tif, line.data(), y, 0) == 1;
        }
    }
    TIFFClose(tif);
    return ok;
}

/// A picture as libtiff reads it: samples interleaved, 16-bit samples in host order.
struct LibtiffImage
{
    // Stays false on each early return and after a failed row; the other fields may be partly
    // filled by then, so check this first.
    bool ok = false;
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, samples = 0;
    size_t rowBytes = 0;
    std::vector<uint8_t> pixels;
};

// Reads strips row by row and interleaves separate planes, so both planar layouts come out in the
// same form.
inline LibtiffImage libtiffRead(const std::filesystem::path& path)
{
    quietLibtiff();
    LibtiffImage image;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr)
        return image;
    uint16_t planar = 1;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &image.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &image.height);
    // The defaulted calls supply the TIFF default when a file leaves the tag out, for example 1
    // bit and 1 sample.
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &image.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &image.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    image.rowBytes = (size_t(image.bits) * image.samples * image.width + 7) / 8;
    const uint64_t total = uint64_t(image.rowBytes) * image.height;
    // Checked before the buffer is allocated, as the sizes come straight from the file. Exactly 2
    // GiB still passes; tiled files have no scanlines to read.
    if (TIFFIsTiled(tif) || total > (uint64_t{1} << 31) || image.bits == 0) {
        TIFFClose(tif);
        return image;
    }
    image.pixels.assign(static_cast<size_t>(total), 0);
    bool ok = true;
    if (planar == PLANARCONFIG_SEPARATE && image.samples > 1) {
        const size_t sampleBytes = image.bits / 8;
        std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize64(tif)));
        // Samples that are not whole bytes cannot be interleaved by memcpy, so the loops are
        // skipped and the image is returned as not ok.
        ok = image.bits % 8 == 0;
        for (uint16_t s = 0; s < image.samples && ok; ++s)
            for (uint32_t y = 0; y < image.height && ok; ++y) {
                ok = TIFFReadScanline(tif, line.data(), y, s) == 1;
                uint8_t* row = image.pixels.data() + y * image.rowBytes;
                for (uint32_t x = 0; x < image.width && ok; ++x)
                    std::memcpy(row + (size_t(x) * image.samples + s) * sampleBytes, &line[x * sampleBytes],
                                sampleBytes);
            }
    } else {
        // The larger of the two sizes, so that neither libtiff's write into the line nor the copy
        // of rowBytes out of it runs past the end.
        std::vector<uint8_t> line(
            std::max<size_t>(static_cast<size_t>(TIFFScanlineSize64(tif)), image.rowBytes));
        for (uint32_t y = 0; y < image.height && ok; ++y) {
            ok = TIFFReadScanline(tif, line.data(), y, 0) == 1;
            std::memcpy(image.pixels.data() + y * image.rowBytes, line.data(), image.rowBytes);
        }
    }
    TIFFClose(tif);
    image.ok = ok;
    return image;
}

/// Compares our reader with libtiff on one file: "same", "refused <status>" or "differs <what>".
/// Ours reads in groups of rows that do not line up with strips, as the scan-from-file source does.
inline std::string crossCheck(const std::filesystem::path& path, int32_t group = 7)
{
    TtiffFile ours(path, kTiffLittleEndian, TiffOpenMode::kReadOnly);
    // A refusal is an answer of its own, not a difference: libtiff is not asked about a file that
    // ours turns down, and the cross-check tool does not count it as differing.
    if (!ours.isOpen())
        return "refused " + std::to_string(int(ours.status()));
    const uint64_t total = uint64_t(ours.rowBytes()) * uint64_t(ours.imageLength());
    if (total > (uint64_t{1} << 31))
        return "refused too-large";
    std::vector<uint8_t> pixels(static_cast<size_t>(total));
    const size_t rowBytes = static_cast<size_t>(ours.rowBytes());
    // With 13 rows and a group of 7 this reads rows 0 to 6, then the 6 that are left. The group
    // must be positive for the loop to advance.
    for (int32_t y = 0; y < ours.imageLength(); y += group) {
        const int32_t n = std::min(group, ours.imageLength() - y);
        if (!ours.readRows(std::span<uint8_t>(pixels).subspan(size_t(y) * rowBytes, size_t(n) * rowBytes), y,
                           n))
            return "refused " + std::to_string(int(ours.status()));
    }
    const LibtiffImage theirs = libtiffRead(path);
    if (!theirs.ok)
        return "differs libtiff cannot read what ours reads";
    // Must come before the row loop, which steps through both buffers with our rowBytes and so
    // needs equal sizes and sample layouts.
    if (theirs.width != uint32_t(ours.imageWidth()) || theirs.height != uint32_t(ours.imageLength()) ||
        theirs.samples != ours.samplesPerPixel() || theirs.bits != ours.bitsPerSample())
        return "differs layout";
    // Whole bytes are compared, so the padding bits at the end of a 1-bit row have to match too.
    // The first differing row, counted from 0, ends the check.
    for (size_t y = 0; y < theirs.height; ++y)
        if (std::memcmp(pixels.data() + y * rowBytes, theirs.pixels.data() + y * rowBytes, rowBytes) != 0)
            return "differs pixels in row " + std::to_string(y);
    return "same";
}

/// An 8-bit RGB LZW image.
inline TiffCase lzwRgbCase(uint16_t order, uint16_t predictor, uint32_t width, uint32_t height,
                           uint32_t rowsPerStrip)
{
    // Bits and planar keep their defaults, 8 and interleaved.
    TiffCase c;
    c.byteOrder = order;
    c.compression = kTiffCompressionLzw;
    c.predictor = predictor;
    c.samples = 3;
    c.width = width;
    c.height = height;
    c.rowsPerStrip = rowsPerStrip;
    c.photometric = PHOTOMETRIC_RGB;
    return c;
}

/// The corpus that libtiff writes for the cross-check: every compression ours reads, both byte orders,
/// several strip heights and odd widths, and layouts that ours refuses.
inline std::vector<TiffCase> corpusCases()
{
    std::vector<TiffCase> cases;
    // At the 13 rows used below, these give one strip, 13 strips of one row, and strips of 4, 4, 4
    // and 1 rows.
    const uint32_t stripHeights[] = {0, 1, 4};
    for (uint16_t order : {kTiffLittleEndian, kTiffBigEndian})
        for (uint32_t rows : stripHeights) {
            // Order and strip height are taken from the loops around it; the calls vary the rest.
            const auto add = [&](uint16_t compression, uint16_t predictor, uint16_t bits, uint16_t samples,
                                 uint32_t width, uint16_t photometric, uint16_t planar = 1) {
                TiffCase c;
                c.byteOrder = order;
                c.compression = compression;
                c.predictor = predictor;
                c.bits = bits;
                c.samples = samples;
                c.width = width;
                c.height = 13;
                c.rowsPerStrip = rows;
                c.photometric = photometric;
                c.planar = planar;
                cases.push_back(c);
            };
            for (uint16_t compression :
                 {kTiffCompressionNone, kTiffCompressionLzw, kTiffCompressionPackBits}) {
                add(compression, 1, 8, 1, 37, PHOTOMETRIC_MINISBLACK);
                add(compression, 1, 8, 3, 21, PHOTOMETRIC_RGB);
                add(compression, 1, 16, 1, 19, PHOTOMETRIC_MINISBLACK);
                add(compression, 1, 16, 3, 9, PHOTOMETRIC_RGB);
                add(compression, 1, 1, 1, 45, PHOTOMETRIC_MINISWHITE);
                add(compression, 1, 8, 3, 23, PHOTOMETRIC_RGB, PLANARCONFIG_SEPARATE);
            }
            add(kTiffCompressionLzw, 2, 8, 1, 33, PHOTOMETRIC_MINISBLACK);
            add(kTiffCompressionLzw, 2, 8, 3, 15, PHOTOMETRIC_RGB);
            add(kTiffCompressionLzw, 2, 8, 4, 15, PHOTOMETRIC_SEPARATED);
            add(kTiffCompressionLzw, 2, 16, 1, 15, PHOTOMETRIC_MINISBLACK); // refused: status 15
            add(kTiffCompressionMh, 1, 1, 1, 45, PHOTOMETRIC_MINISWHITE);
            add(kTiffCompressionMh, 1, 1, 1, 131, PHOTOMETRIC_MINISBLACK);
        }
    // LZW strips long enough to fill the code table several times: code widths up to 12 bits and the
    // writer's Clear before the table is full.
    for (uint16_t order : {kTiffLittleEndian, kTiffBigEndian})
        for (uint16_t predictor : {1, 2})
            cases.push_back(lzwRgbCase(order, predictor, 211, 67, 0));
    // 24 layouts for each of 2 orders and 3 strip heights, plus the 4 long strips, make 148 cases.
    return cases;
}

} // namespace vortal::tifftest
