// Fuzz target of the TIFF writer: a file of random layout (byte order, compression, bits, 1 to 10 samples,
// width, rows per strip, predictor, resolutions) written with random pixels, in rows handed over in
// random groups, then read back by our reader (in other random groups) and by libtiff, which must both
// give the pixels written, bit for bit, and the resolutions stored. A layout the writer refuses is no
// finding; a file it accepts and either reader cannot read is.

#include "pipeline/files/tiff/TtiffFile.h"
#include "tools/TiffOracle.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fuzzer/FuzzedDataProvider.h>
#include <random>
#include <string>
#include <tiffio.h>
#include <vector>

namespace {

using vortal::TtiffFile;

constexpr uint16_t kCompressions[] = {vortal::kTiffCompressionNone, vortal::kTiffCompressionMh,
                                      vortal::kTiffCompressionLzw, vortal::kTiffCompressionPackBits};
constexpr uint16_t kBits[] = {1, 2, 4, 8, 16};
constexpr uint32_t kMaxWidth = 400;
constexpr uint32_t kMaxHeight = 48;

const std::filesystem::path& filePath()
{
    static const std::filesystem::path path = [] {
        std::random_device random;
        return std::filesystem::temp_directory_path() /
               ("vortal-fuzz-tiff-writer-" + std::to_string(random()) + ".tif");
    }();
    return path;
}

[[noreturn]] void fail(const std::string& what, const vortal::tifftest::TiffCase& c)
{
    std::fprintf(stderr, "TIFF writer round trip: %s (%s)\n", what.c_str(), c.name().c_str());
    std::abort();
}

/// Clears the bits past the last pixel of each row, which no reader keeps.
void clearPadding(std::vector<uint8_t>& pixels, const vortal::tifftest::TiffCase& c)
{
    const uint32_t used = (uint32_t(c.bits) * c.samples * c.width) % 8;
    if (used == 0)
        return;
    for (uint32_t y = 0; y < c.height; ++y)
        pixels[(y + 1) * c.rowBytes() - 1] &= uint8_t(0xFF << (8 - used));
}

/// True when a resolution read back is the one stored, within float rounding.
bool sameResolution(float read, uint32_t numerator, uint32_t denominator)
{
    const double stored = double(numerator) / double(denominator);
    return std::fabs(double(read) - stored) <= std::max(stored * 1e-5, 1e-6);
}

/// True when libtiff reads back its own writing of the same image as written. Where it does not, it is no
/// judge of ours. Its modified-Huffman decoder, for one, pretends to have bits past the end of a strip and
/// then drops real ones when it aligns to the next byte, so the last row of a strip that ends in a short
/// black run, in a strip of two short rows, reads as white; and it refuses rows of alternating single
/// pixels ("Buffer overflow"). It misreads its own files alike.
bool libtiffReadsItsOwn(const vortal::tifftest::TiffCase& c, const std::vector<uint8_t>& pixels,
                        const std::filesystem::path& path)
{
    const std::filesystem::path own = path.string() + ".libtiff.tif";
    const bool same = vortal::tifftest::libtiffWrite(own, c, pixels) &&
                      vortal::tifftest::libtiffRead(own).pixels == pixels;
    std::error_code ignored;
    std::filesystem::remove(own, ignored);
    return same;
}

/// The stored resolution as libtiff reads it.
bool libtiffResolutions(const std::filesystem::path& path, float& x, float& y)
{
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr)
        return false;
    const bool got =
        TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) == 1 && TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y) == 1;
    TIFFClose(tif);
    return got;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    vortal::tifftest::TiffCase c;
    c.byteOrder = input.ConsumeBool() ? vortal::kTiffBigEndian : vortal::kTiffLittleEndian;
    c.compression = input.PickValueInArray(kCompressions);
    c.bits = input.PickValueInArray(kBits);
    c.samples = input.ConsumeIntegralInRange<uint16_t>(1, 10);
    c.predictor = input.ConsumeIntegralInRange<uint16_t>(0, 7) == 0 ? 2 : 1;
    c.width = input.ConsumeIntegralInRange<uint32_t>(1, kMaxWidth);
    c.height = input.ConsumeIntegralInRange<uint32_t>(1, kMaxHeight);
    c.rowsPerStrip = input.ConsumeIntegralInRange<uint32_t>(0, c.height + 2);
    c.photometric = c.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    const uint32_t xNumerator = input.ConsumeIntegralInRange<uint32_t>(1, 100000);
    const uint32_t xDenominator = input.ConsumeIntegralInRange<uint32_t>(1, 1000);
    const uint32_t yNumerator = input.ConsumeIntegralInRange<uint32_t>(1, 100000);
    const uint32_t yDenominator = input.ConsumeIntegralInRange<uint32_t>(1, 1000);
    const uint32_t groupSeed = input.ConsumeIntegral<uint32_t>();

    // Pixels: the rest of the input, repeated over the image (a short input still gives a whole image).
    std::vector<uint8_t> pixels(c.rowBytes() * c.height);
    const std::vector<uint8_t> fill = input.ConsumeRemainingBytes<uint8_t>();
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = fill.empty() ? uint8_t(i * 37 / 5) : uint8_t(fill[i % fill.size()] + i / fill.size());
    clearPadding(pixels, c);

    const std::filesystem::path& path = filePath();
    std::minstd_rand groups(groupSeed);
    const auto nextGroup = [&](uint32_t left) {
        return std::min<uint32_t>(left, 1 + groups() % std::max<uint32_t>(1, c.height));
    };
    {
        TtiffFile tiff(path, c.byteOrder, vortal::TiffOpenMode::kCreate);
        if (!tiff.isOpen())
            return 0;
        tiff.setImageWidth(int32_t(c.width));
        tiff.setImageLength(int32_t(c.height));
        tiff.setBitsPerSample(c.bits);
        tiff.setSamplesPerPixel(c.samples);
        tiff.setRowsPerStrip(int32_t(c.rowsPerStrip));
        tiff.setCompression(c.compression);
        tiff.setPredictor(c.predictor);
        tiff.setPhotometric(c.photometric);
        tiff.setXResolution(xNumerator, xDenominator);
        tiff.setYResolution(yNumerator, yDenominator);
        if (!tiff.writeDirectory())
            return 0; // a layout the codec does not write
        const std::span<const uint8_t> bytes(pixels);
        for (uint32_t y = 0; y < c.height;) {
            const uint32_t n = nextGroup(c.height - y);
            if (!tiff.writeRows(bytes.subspan(size_t(y) * c.rowBytes(), size_t(n) * c.rowBytes()), int32_t(y),
                                int32_t(n)))
                fail("writeRows failed, status " + std::to_string(int(tiff.status())), c);
            y += n;
        }
        if (tiff.close() != vortal::kTiffOk)
            fail("close failed", c);
    }

    // Ours, in other groups.
    {
        TtiffFile ours(path, vortal::kTiffLittleEndian, vortal::TiffOpenMode::kReadOnly);
        if (!ours.isOpen())
            fail("our reader refuses the file, status " + std::to_string(int(ours.status())), c);
        if (ours.imageWidth() != int32_t(c.width) || ours.imageLength() != int32_t(c.height) ||
            ours.samplesPerPixel() != c.samples || ours.bitsPerSample() != c.bits ||
            size_t(ours.rowBytes()) != c.rowBytes())
            fail("our reader sees another layout", c);
        std::vector<uint8_t> back(pixels.size());
        for (uint32_t y = 0; y < c.height;) {
            const uint32_t n = nextGroup(c.height - y);
            if (!ours.readRows(std::span(back).subspan(size_t(y) * c.rowBytes(), size_t(n) * c.rowBytes()),
                               int32_t(y), int32_t(n)))
                fail("our reader fails at row " + std::to_string(y), c);
            y += n;
        }
        if (back != pixels)
            fail("our reader gives other pixels", c);
        // Ours hands resolutions out with 0.5 added, so that truncating rounds them.
        if (!sameResolution(ours.xResolution() - 0.5f, xNumerator, xDenominator) ||
            !sameResolution(ours.yResolution() - 0.5f, yNumerator, yDenominator))
            fail("our reader gives other resolutions", c);
    }

    // libtiff.
    const vortal::tifftest::LibtiffImage theirs = vortal::tifftest::libtiffRead(path);
    if (!theirs.ok) {
        if (libtiffReadsItsOwn(c, pixels, path))
            fail("libtiff cannot read the file", c);
        return 0;
    }
    if (theirs.width != c.width || theirs.height != c.height || theirs.samples != c.samples ||
        theirs.bits != c.bits)
        fail("libtiff sees another layout", c);
    if (theirs.pixels != pixels && libtiffReadsItsOwn(c, pixels, path))
        fail("libtiff gives other pixels", c);
    float x = 0;
    float y = 0;
    if (!libtiffResolutions(path, x, y) || !sameResolution(x, xNumerator, xDenominator) ||
        !sameResolution(y, yNumerator, yDenominator))
        fail("libtiff gives other resolutions", c);
    return 0;
}
