/*
 * Builds small TIFF and BMP files in a scratch folder, opens them with the two file sources and
 * compares the delivered rows and the values on the hub with what went into the file. A source
 * reads its file's description, and the medium named in media.ini, while it is constructed, so
 * settings and file have to be in place first. Rows then follow through init, getImage and term.
 * The later tests go one level up: they write the scan switch and path into the settings file and
 * let TfileSrc, or the scanner pipe, pick the source.
 */
#include "core/base/EngineServices.h"
#include "core/base/FixedPoint.h"
#include "core/base/MessageIds.h"
#include "core/base/TpixelRect.h"
#include "device/file/BmpFileReader.h"
#include "device/file/TBmpFileSource.h"
#include "device/file/TTIFFileSource.h"
#include "device/file/TfileSrc.h"
#include "device/hardware/DevicePointers.h"
#include "device/hardware/DeviceTestHub.h"
#include "pipeline/pipes/cScannerPipeSource.h"
#include "platform/driver/DriverFactory.h"
#include "support/BmpBuilder.h"
#include "support/ChainRunner.h"
#include "support/LogScratch.h"
#include "support/TestHub.h"
#include "tools/TiffOracle.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vortal::test {
namespace {

using tifftest::TiffCase;

// Replaces the whole file, so cases can reuse one name in a loop. Binary mode keeps newline bytes
// in pixel data as they are, and streaming a std::string writes its full size, including zero
// bytes.
void writeBytes(const std::filesystem::path& file, const std::string& bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

/// What a whole run of a source delivered, pulled in requests of `chunk` lines.
ChainRun runSource(Transform& source, int32_t chunk)
{
    // A fault is reported with EXPECT, so the caller still gets the run and goes on to compare
    // whatever bytes arrived.
    ChainRun run = pullChain(source, chunk);
    EXPECT_TRUE(run.ok()) << run.fault;
    return run;
}

/// A test settings file and a hub with the values the sources put.
class FileSource : public LogScratch
{
protected:
    FileSource()
    {
        // These two ids belong to the board because the sources put into them instead of
        // publishing them. The tests therefore read them with board.value. The starting 7 is
        // neither of the results 0 and 1 that the media test expects, so a source that left the
        // value alone would be noticed.
        board.publish(kIMfinalResolution, 0);
        board.publish(kIMhwDustAndScratchEnable, 7);
    }

    std::filesystem::path file(const std::string& name) const { return m_scratch.path() / name; }

    /// "media.ini" beside the settings file with the given lines of its section.
    void mediaIni(const std::string& lines) const
    {
        // The file is replaced as a whole, so no key of an earlier case survives; empty lines
        // leave a section without keys, which exercises the defaults.
        m_scratch.replaceFile(m_scratch.path() / "media.ini", "[media type]\n" + lines);
    }

    /// A TIFF written by libtiff, with resolution tags when unit is not 0.
    std::filesystem::path libtiffFile(const TiffCase& c, const std::vector<uint8_t>& pixels,
                                      uint16_t unit = 0, float xRes = 0, float yRes = 0,
                                      const std::string& name = "in.tif") const
    {
        // Every call with the same name overwrites the same file, so a source built on an earlier
        // one should be finished with it first.
        const std::filesystem::path path = file(name);
        if (unit == 0) {
            EXPECT_TRUE(tifftest::libtiffWrite(path, c, pixels));
            return path;
        }
        // With a resolution unit the file is written by hand through libtiff. The mode "wl"
        // creates it in little-endian order, and the tags have to be set before the first scanline
        // is written.
        tifftest::quietLibtiff();
        TIFF* tif = TIFFOpen(path.c_str(), "wl");
        EXPECT_NE(tif, nullptr);
        tifftest::libtiffSetFields(tif, c);
        if (unit != 0) {
            TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, unit);
            TIFFSetField(tif, TIFFTAG_XRESOLUTION, xRes);
            TIFFSetField(tif, TIFFTAG_YRESOLUTION, yRes);
        }
        // TIFFWriteScanline takes a non-const buffer that libtiff may alter while encoding, so
        // each row is copied and the caller's pixels stay usable for the comparison. The loop
        // writes sample plane 0 only, so a case with a resolution unit has to keep its samples
        // interleaved.
        std::vector<uint8_t> line(c.rowBytes());
        for (uint32_t y = 0; y < c.height; ++y) {
            std::memcpy(line.data(), pixels.data() + y * c.rowBytes(), line.size());
            EXPECT_EQ(TIFFWriteScanline(tif, line.data(), y, 0), 1);
        }
        // Closing writes the directory, without which the file could not be opened for reading.
        TIFFClose(tif);
        return path;
    }

    // Declared before posts, whose initialiser takes the hub from it; swapping the two would use
    // the board before it is constructed.
    TestHub board;
    PostLog posts{board.hub(), {kIMscanDataStart, kIMareaWidthInches, kIMareaHeightInches}};
};

// --- TIFF -------------------------------------------------------------------------------------------------

TEST_F(FileSource, EachTiffLayoutIsDeliveredAsLibtiffWroteItInAnyRequestSize)
{
    struct Case
    {
        TiffCase tiff;
        uint32_t format;
    };
    // Builds a 37 x 29 picture. Photometric 1 is grey with black as zero and 2 is RGB. The 29 rows
    // do not divide evenly into the strip heights used below: 5 rows per strip leave a last strip
    // of 4, 4 leave 1, and 3 leave 2, so the short final strip is covered too.
    const auto layout = [](uint16_t bits, uint16_t samples, uint16_t compression = 1, uint16_t planar = 1,
                           uint32_t rowsPerStrip = 0, uint16_t predictor = 1) {
        TiffCase c;
        c.bits = bits;
        c.samples = samples;
        c.compression = compression;
        c.planar = planar;
        c.rowsPerStrip = rowsPerStrip;
        c.predictor = predictor;
        c.photometric = samples == 1 ? 1 : 2;
        c.width = 37;
        c.height = 29;
        return c;
    };
    // The first five rows vary depth and sample count only. The last three keep a known format and
    // vary the storage: LZW with the horizontal predictor, PackBits, and separate sample planes,
    // whose rows must still come out equal to the input pixels.
    const Case cases[] = {
        {layout(8, 1), kFmtGray8},
        {layout(8, 3), kFmtRgb24},
        {layout(16, 1), kFmtGray16},
        {layout(16, 3), kFmtRgb48},
        {layout(16, 4), kFmtRgbi64},
        {layout(8, 3, kTiffCompressionLzw, 1, 5, 2), kFmtRgb24},
        {layout(16, 3, kTiffCompressionPackBits, 1, 4), kFmtRgb48},
        {layout(8, 3, 1, 2, 3), kFmtRgb24},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.tiff.name());
        const std::vector<uint8_t> pixels = tifftest::makePixels(k.tiff, 3);
        const std::filesystem::path path = libtiffFile(k.tiff, pixels);
        // One source serves all four request sizes below, so each later run also shows that the
        // earlier one left the source able to start again from row 0.
        TTIFFileSource source(board.hub(), path);
        EXPECT_EQ(source.getOutputMap().format(), k.format);
        EXPECT_EQ(source.getOutputMap().width(), 37);
        EXPECT_EQ(source.getOutputMap().height(), 29);
        EXPECT_EQ(board.CoGetValue(kIMdeepPixel), k.tiff.bits == 16 ? 1 : 0);
        EXPECT_EQ(board.CoGetValue(kIMhwBitDepth), k.tiff.bits);
        EXPECT_EQ(board.CoGetValue(kIMhwColorCapable), k.tiff.samples > 2 ? 1 : 0);
        // Of the 29 rows, requests of 6 give four full deliveries and a last one of 5, 29 takes
        // the picture in one go, and 1000 asks for more than the file has.
        for (const int32_t chunk : {1, 6, 29, 1000}) {
            SCOPED_TRACE(chunk);
            const ChainRun run = runSource(source, chunk);
            EXPECT_EQ(run.lines, 29);
            // Comparing inside EXPECT_TRUE keeps a mismatch from printing both pixel vectors in
            // full.
            EXPECT_TRUE(run.bytes == pixels) << "rows differ from libtiff's input";
        }
    }
}

TEST_F(FileSource, ATiffTheSourceCannotDescribeIsRefusedAtOpenWithItsReason)
{
    struct Case
    {
        const char* name;
        uint16_t bits, samples, photometric, compression;
        bool tiled;
        const char* reason;
    };
    // The reason is a fragment looked for in the exception text. A file may break several rules,
    // and the fragment fixes which is reported: the CMYK file has both an unsupported sample count
    // and photometric 5, and the count is what the text must name.
    const Case cases[] = {
        {"8-bit RGBA", 8, 4, 2, 1, false, "4 samples of 8 bits"},
        {"1-bit", 1, 1, 1, 1, false, "1 samples of 1 bits"},
        {"16-bit grey and alpha", 16, 2, 1, 1, false, "2 samples of 16 bits"},
        {"palette", 8, 1, 3, 1, false, "palette"},
        {"white is zero", 8, 1, 0, 1, false, "photometric interpretation 0"},
        {"CMYK", 8, 4, 5, 1, false, "4 samples"},
        {"YCbCr", 8, 3, 6, 1, false, "photometric interpretation 6"},
        {"deflate", 8, 3, 2, 8, false, "compression 8"},
        {"tiled", 8, 3, 2, 1, true, "tiled"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::filesystem::path path = file("bad.tif");
        tifftest::quietLibtiff();
        TIFF* tif = TIFFOpen(path.c_str(), "wl");
        ASSERT_NE(tif, nullptr);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 16);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 16);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, k.bits);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, k.samples);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, k.photometric);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, k.compression);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, 1);
        // Grey has one colour sample and RGB three, so a second or fourth sample has to be
        // declared as an extra one. CMYK uses all four samples for colour and gets no such tag.
        if (k.samples == 2 || (k.samples == 4 && k.photometric == 2)) {
            const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
        }
        // A palette image needs its colour map. libtiff reads 2 to the power of the bit depth
        // entries for each of red, green and blue, here 256, so the depth must be set before this
        // tag; one zeroed table serves all three.
        if (k.photometric == 3) {
            std::vector<uint16_t> map(256, 0);
            TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
        }
        // 16 x 16 pixels at 8 bytes each make 2048 bytes, more than any case needs: the largest,
        // four samples of 8 bits or two of 16, take 1024.
        std::vector<uint8_t> bytes(size_t(16) * 16 * 8, 0x55);
        if (k.tiled) {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
            // The tile has the size of the picture, so a single tile of 768 bytes completes the
            // file.
            ASSERT_GE(TIFFWriteEncodedTile(tif, 0, bytes.data(), 16 * 16 * 3), 0);
        } else {
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
            // One strip holds all 16 rows. The division by 8 comes last so that the 1-bit case
            // works out: 16 * 16 * 1 * 1 / 8 is 32 bytes.
            ASSERT_GE(TIFFWriteEncodedStrip(tif, 0, bytes.data(), tmsize_t(16) * 16 * k.samples * k.bits / 8),
                      0);
        }
        TIFFClose(tif);
        // ADD_FAILURE records the failure without throwing, so a source that opens by mistake does
        // not end up in the catch block. An exception of another type is not caught here and fails
        // the test as well.
        try {
            TTIFFileSource source(board.hub(), path);
            ADD_FAILURE() << "opened";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(k.reason), std::string::npos) << error.what();
        }
        EXPECT_FALSE(board.CoHasPublisher(kIMhwBitDepth)) << "a refused source publishes nothing";
    }
}

TEST_F(FileSource, ATiffResolutionOutsideOneTo9600DpiCountsAsMissing)
{
    struct Case
    {
        uint16_t unit;
        float x, y;
        uint32_t xDpi, yDpi;
    };
    // Centimetre values are multiplied by 2.54 and then rounded: 118.11 becomes 299.9994 and so
    // 300, and 47.244 becomes 120. Each axis is judged alone. In the last row 4000 per centimetre
    // is 10160 dpi and falls back to 300, while 1 per centimetre is 2.54 and stays as 3.
    const Case cases[] = {
        {0, 0, 0, 300, 300},             // no tags
        {2, 600, 1200, 600, 1200},       // inches
        {2, 299.6f, 72.4f, 300, 72},     // rounded
        {3, 118.11f, 47.244f, 300, 120}, // centimetres
        {1, 400, 400, 400, 400},         // no unit: taken as it stands
        {2, 20000, 0.2f, 300, 300},      // outside the range
        {3, 4000, 1, 300, 3},            // 10160 dpi after conversion
    };
    TiffCase c;
    c.samples = 3;
    c.photometric = 2;
    const std::vector<uint8_t> pixels = tifftest::makePixels(c);
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.unit << " " << k.x << " " << k.y);
        TTIFFileSource source(board.hub(), libtiffFile(c, pixels, k.unit, k.x, k.y));
        EXPECT_EQ(source.getOutputMap().xResolution(), k.xDpi);
        EXPECT_EQ(source.getOutputMap().yResolution(), k.yDpi);
        // The final resolution is a single value and follows the horizontal axis, even where the
        // two axes differ.
        EXPECT_EQ(board.value(kIMfinalResolution), int32_t(k.xDpi));
        // The inches come from the resolution in use, after rounding and fallback, not from the
        // raw tag. With the tags 20000 and 0.2 both sides are divided by 300.
        EXPECT_EQ(board.CoGetValue(kIMareaWidthInches), doubleToFixed(double(c.width) / k.xDpi));
        EXPECT_EQ(board.CoGetValue(kIMareaHeightInches), doubleToFixed(double(c.height) / k.yDpi));
    }
}

TEST_F(FileSource, TheTiffSourcePublishesTheDeviceValuesOfTheMediumTheIniNames)
{
    TiffCase c;
    c.samples = 3;
    c.photometric = 2;
    c.width = 600;
    c.height = 150;
    const std::vector<uint8_t> pixels = tifftest::makePixels(c);
    // Without resolution tags both axes are 300 dpi, which is why the scan area checked below
    // keeps the picture's 600 x 150.
    const std::filesystem::path path = libtiffFile(c, pixels);
    struct Case
    {
        const char* ini;
        int32_t medium, useFixed, dustEnable, mediaType, mediaFormat;
    };
    // A medium outside 0 to 2, such as 5 or -1, counts as 0. In these rows only the value 1
    // switches something: "use fixed linearization=2" leaves the flag at 0, and "HW disable" of 2
    // or -3 leaves dust removal enabled, as does a missing key.
    const Case cases[] = {
        {"", 0, 0, 1, 17, 3},
        {"media=1\nuse fixed linearization=1\n", 1, 1, 1, 11, 1},
        {"media=2\nuse fixed linearization=2\nHW disable=1\n", 2, 0, 0, 1, 2},
        {"media=5\nHW disable=2\n", 0, 0, 1, 17, 3},
        {"media=-1\nHW disable=-3\n", 0, 0, 1, 17, 3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.ini);
        // Written before the source is built, because the values checked below are already
        // expected once the constructor has returned.
        mediaIni(k.ini);
        TTIFFileSource source(board.hub(), path);
        EXPECT_EQ(source.media().medium, k.medium);
        EXPECT_EQ(board.value(kIMhwDustAndScratchEnable), k.dustEnable);
        EXPECT_EQ(board.CoGetValue(kIMmediaType), k.mediaType);
        EXPECT_EQ(board.CoGetValue(kIMmediaFormat), k.mediaFormat);
        // Common values.
        EXPECT_EQ(board.CoGetValue(kIMdropFourthChannel), 1);
        EXPECT_EQ(board.CoGetValue(kIMhwDensityMode), 1);
        EXPECT_EQ(board.CoGetValue(kIMsharpMapAmount0), 27);
        EXPECT_EQ(board.CoGetValue(kIMsharpMapAmount4), 55);
        EXPECT_EQ(board.CoGetValue(kIMprintLinGainCommon), 65536);
        // The pointers fetched from here on are read while the source that publishes them is still
        // alive; it ends with each pass of the loop.
        const ChannelTriple* luma = ReadLumaWeights(board);
        ASSERT_NE(luma, nullptr);
        EXPECT_EQ(*luma, (ChannelTriple{0.3, 0.59, 0.11}));
        EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(board.CoGetPointer(kIMhwModelString))),
                  L"QZ Lumaset R7300");
        const auto* area = static_cast<const TpixelRect*>(board.CoGetPointer(kIMscanArea));
        ASSERT_NE(area, nullptr);
        EXPECT_EQ(area->width(), 600);
        // Three parallel lists follow, indexed by medium: print, transparency and negative. Their
        // order has to match the medium numbers, since the loop and the lookups below use k.medium
        // as the index.
        EXPECT_EQ(area->height(), 150);
        // The medium's own values, and none of the others'.
        const int32_t useFixedIds[] = {kIMprintUseFixedLin, kIMtransparencyUseFixedLin, kIMnegUseFixedLin};
        const int32_t matrixIds[] = {kIMprintMatrix, kIMslideMatrix, kIMinterImageMatrix};
        for (int32_t m = 0; m < 3; ++m) {
            // For medium 1, for example, the second flag and matrix must be there, and the first
            // and third must have no publisher at all, which is stricter than reading 0.
            EXPECT_EQ(board.CoHasPublisher(useFixedIds[m]), m == k.medium);
            EXPECT_EQ(ReadColourMatrix(board, matrixIds[m]) != nullptr, m == k.medium);
        }
        EXPECT_EQ(board.CoGetValue(useFixedIds[k.medium]), k.useFixed);
        EXPECT_EQ((*ReadColourMatrix(board, matrixIds[k.medium]))[0],
                  (std::array<double, 3>{1.427, 1.412, 1.649})[size_t(k.medium)]);
        // Media 1 and 2 both report the QUM value, and only 2 is also a photographic negative.
        EXPECT_EQ(board.CoGetValue(kIMhasQUM), k.medium != 0 ? 1 : 0);
        EXPECT_EQ(board.CoGetValue(kIMphotNeg), k.medium == 2 ? 1 : 0);
        const IrDustRow* dust = ReadIrDustRows(board);
        // Medium 0 publishes no dust rows, so the pointer must be null. The other two share a
        // table of a single row.
        if (k.medium == 0) {
            EXPECT_EQ(dust, nullptr);
        } else {
            ASSERT_NE(dust, nullptr);
            EXPECT_EQ(*dust, (IrDustRow{0, 5, -1.0, -3.0}));
            EXPECT_EQ(board.CoGetValue(kIMirDustScratchTableSize), 1);
        }
        // The film density and the inter-image coefficients are checked for medium 2 alone.
        if (k.medium == 2) {
            EXPECT_EQ(board.CoGetValue(kIMnegFilmDensity), doubleToFixed(0.069));
            ASSERT_NE(ReadInterImageCoefficients(board), nullptr);
            EXPECT_EQ((*ReadInterImageCoefficients(board))[13], 0.134);
        }
        EXPECT_EQ(board.CoGetValue(kIMsharpMapAmount2 + 1000), 0) << "an unknown id answers 0";
    }
}

TEST_F(FileSource, TheGeometryFlagKeepsItsPutAndOtherPutsChangeNothing)
{
    TiffCase c;
    const std::filesystem::path path = libtiffFile(c, tifftest::makePixels(c));
    TTIFFileSource source(board.hub(), path);
    EXPECT_EQ(board.CoGetValue(kIMhwGeometryFlag), 0);
    // 0x103 is 259 but reads back as 3, so the 0x100 bit is not kept.
    EXPECT_TRUE(board.CoPutValue(kIMhwGeometryFlag, 0x103));
    EXPECT_EQ(board.CoGetValue(kIMhwGeometryFlag), 3);
    // The put reports success although the bit depth stays at 8, so a true result does not show
    // that a value was stored.
    EXPECT_TRUE(board.CoPutValue(kIMhwBitDepth, 12));
    EXPECT_EQ(board.CoGetValue(kIMhwBitDepth), 8);
}

// --- Lines ------------------------------------------------------------------------------------------------

TEST_F(FileSource, RequestsAreClippedToTheRowsLeftAndEachScanGivesTheWholeFile)
{
    // Both files have 10 rows, so the requests for 7, 12 and 12 lines below have to give 7, 3 and
    // 0.
    TiffCase c;
    c.height = 10;
    const std::vector<uint8_t> pixels = tifftest::makePixels(c);
    const std::filesystem::path tif = libtiffFile(c, pixels);
    BmpLayout layout;
    layout.height = 10;
    const std::filesystem::path bmp = file("in.bmp");
    writeBytes(bmp, makeBmp(layout));
    TTIFFileSource tiffSource(board.hub(), tif);
    TBmpFileSource bmpSource(board.hub(), bmp);
    // Each constructor announces the two area values and posts them.
    EXPECT_EQ(posts.count(kIMareaWidthInches), 4);
    EXPECT_EQ(posts.count(kIMareaHeightInches), 4);
    for (TfileSource* source : {static_cast<TfileSource*>(&tiffSource), static_cast<TfileSource*>(&bmpSource)}) {
        SCOPED_TRACE(source->getName());
        for (int scan = 0; scan < 2; ++scan) {
            // Cleared for each scan, so the counts below refer to this scan and not to the
            // constructors or the scan before.
            posts.posts.clear();
            ASSERT_EQ(source->init(), kErrNone);
            TlineBuffer buffer(&source->getOutputMap());
            // The buffer has room for the largest request, so a short delivery can come only from
            // the rows left in the file.
            ASSERT_TRUE(buffer.resize(12));
            // The line count goes both ways: it holds the request before getImage and the
            // delivered rows after it, so it has to be set again for each call.
            int32_t lines = 7;
            ASSERT_EQ(source->getImage(&lines, &buffer), kErrNone);
            EXPECT_EQ(lines, 7);
            EXPECT_EQ(posts.count(kIMscanDataStart), 1) << "posted before the first rows only";
            lines = 12;
            ASSERT_EQ(source->getImage(&lines, &buffer), kErrNone);
            EXPECT_EQ(lines, 3) << "only the rows left";
            lines = 12;
            // Asking again at the end of the file is not an error. The call succeeds with 0 lines,
            // which is how a caller learns that the scan is complete, and the start of data is not
            // posted again.
            ASSERT_EQ(source->getImage(&lines, &buffer), kErrNone);
            EXPECT_EQ(lines, 0);
            EXPECT_EQ(posts.count(kIMscanDataStart), 1);
            ASSERT_EQ(source->term(), kErrNone);
        }
    }
    // The TIFF source counts its rows afresh at init, the BMP source at term.
    int32_t lines = 4;
    TlineBuffer buffer(&bmpSource.getOutputMap());
    ASSERT_TRUE(buffer.resize(4));
    // The term that ended the loop left the BMP count at 0, so four rows can be read here without
    // an init. The init that follows keeps the count at 4, and term brings it back to 0.
    ASSERT_EQ(bmpSource.getImage(&lines, &buffer), kErrNone);
    EXPECT_EQ(bmpSource.rowsDelivered(), 4);
    ASSERT_EQ(bmpSource.init(), kErrNone);
    EXPECT_EQ(bmpSource.rowsDelivered(), 4);
    ASSERT_EQ(bmpSource.term(), kErrNone);
    EXPECT_EQ(bmpSource.rowsDelivered(), 0);
    // The TIFF source is the other way round: the count of 4 survives term and is cleared by the
    // next init.
    ASSERT_EQ(tiffSource.init(), kErrNone);
    lines = 4;
    TlineBuffer tiffBuffer(&tiffSource.getOutputMap());
    ASSERT_TRUE(tiffBuffer.resize(4));
    ASSERT_EQ(tiffSource.getImage(&lines, &tiffBuffer), kErrNone);
    ASSERT_EQ(tiffSource.term(), kErrNone);
    EXPECT_EQ(tiffSource.rowsDelivered(), 4);
    ASSERT_EQ(tiffSource.init(), kErrNone);
    EXPECT_EQ(tiffSource.rowsDelivered(), 0);
}

TEST_F(FileSource, AReadThatFailsGivesTheLineRangeError)
{
    // Files far larger than a stream's buffer, cut short after the open.
    BmpLayout layout;
    layout.width = 500;
    layout.height = 40;
    const std::filesystem::path bmp = file("in.bmp");
    writeBytes(bmp, makeBmp(layout));
    TiffCase c;
    c.width = 1500;
    c.height = 40;
    const std::filesystem::path tif = libtiffFile(c, tifftest::makePixels(c));
    TBmpFileSource bmpSource(board.hub(), bmp);
    TTIFFileSource tiffSource(board.hub(), tif);
    // Both sources are already open, so the cut is met while reading and not by the checks at
    // open. A BMP row of 500 pixels is 1500 bytes and needs no padding, so 10 of 40 rows remain
    // after the 54 header bytes. With a positive height the rows are stored bottom-up, so the top
    // row, delivered first, lies beyond the cut.
    std::filesystem::resize_file(bmp, 54 + 10 * 1500);
    std::filesystem::resize_file(tif, 8 + 10 * c.rowBytes());
    for (TfileSource* source : {static_cast<TfileSource*>(&bmpSource), static_cast<TfileSource*>(&tiffSource)}) {
        SCOPED_TRACE(source->getName());
        // Calls pullChain directly, because runSource would report the expected fault as a test
        // failure.
        const ChainRun run = pullChain(*source, 40);
        EXPECT_EQ(run.pull, kErrLineRange);
    }
}

// --- BMP --------------------------------------------------------------------------------------------------

TEST_F(FileSource, BmpRowsComeTopDownWhateverTheFilesOrderAndPadding)
{
    struct Case
    {
        int32_t width, height;
    };
    // A negative height marks a file stored top-down. The widths cover the padding to four bytes:
    // 101 pixels are 303 bytes and get 1, 4 pixels are 12 and get none, 1 pixel is 3 and gets 1,
    // and 3 pixels are 9 and get 3.
    const Case cases[] = {{101, 23}, {101, -23}, {4, 9}, {4, -9}, {1, 1}, {3, -2}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.width << " x " << k.height);
        BmpLayout layout;
        layout.width = k.width;
        layout.height = k.height;
        writeBytes(file("in.bmp"), makeBmp(layout));
        TBmpFileSource source(board.hub(), file("in.bmp"));
        EXPECT_EQ(source.getOutputMap().format(), kFmtBgr24);
        EXPECT_EQ(board.CoGetValue(kIMhwColorCapable), 1);
        EXPECT_EQ(board.CoGetValue(kIMhwBitDepth), 8);
        EXPECT_EQ(board.CoGetValue(kIMmediaType), 17);
        // A request of 100 lines is larger than every picture here, so it delivers the whole file
        // at once.
        for (const int32_t chunk : {1, 5, 100}) {
            const ChainRun run = runSource(source, chunk);
            EXPECT_TRUE(run.bytes == bmpPicture(layout)) << "chunk " << chunk;
        }
    }
}

TEST_F(FileSource, BmpDensityGivesDpiAndAnythingOutsideOneTo9600Gives72)
{
    struct Case
    {
        int32_t ppm;
        uint32_t dpi;
    };
    // Pixels per metre times 0.0254 gives dpi. 11811 is 299.9994 and must round up to 300; 40 is
    // 1.016 and gives 1. 377953 is about 9600.006 and still accepted, so the limit applies to the
    // whole number, while 400000 is 10160 and falls back. The 32-bit extremes must fall back too.
    const Case cases[] = {{11811, 300}, {0, 72}, {2835, 72}, {-11811, 72}, {40, 1}, {377953, 9600},
                          {400000, 72}, {INT32_MAX, 72}, {INT32_MIN, 72}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.ppm);
        EXPECT_EQ(BmpFileReader::dpiOf(k.ppm), k.dpi);
    }
    BmpLayout layout;
    layout.width = 600;
    // The negative height only gives the row order. Sizes are worked out from 300 rows, as the
    // checks below show.
    layout.height = -300;
    layout.xPelsPerMeter = 11811;
    layout.yPelsPerMeter = 0;
    writeBytes(file("in.bmp"), makeBmp(layout));
    TBmpFileSource source(board.hub(), file("in.bmp"));
    EXPECT_EQ(source.getOutputMap().xResolution(), 300u);
    EXPECT_EQ(source.getOutputMap().yResolution(), 72u);
    EXPECT_EQ(board.value(kIMfinalResolution), 300);
    EXPECT_EQ(board.CoGetValue(kIMareaWidthInches), floatToFixed(2.0f));
    // The vertical density is missing, so this axis alone falls back to 72: 300 rows make about
    // 4.17 inches, while 600 columns at 300 dpi make 2.
    EXPECT_EQ(board.CoGetValue(kIMareaHeightInches), floatToFixed(300.0f / 72.0f));
    const auto* area = static_cast<const TpixelRect*>(board.CoGetPointer(kIMscanArea));
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->width(), 600);
    // The scan area is expressed in the horizontal resolution: 300 rows at 72 dpi cover 300 * 300
    // / 72 = 1250 lines at 300 dpi.
    EXPECT_EQ(area->height(), 1250);
    EXPECT_EQ(board.CoGetValue(kIMprintLinLevelR), doubleToFixed(2.586));
    EXPECT_EQ((*ReadColourMatrix(board, kIMprintMatrix))[8], 1.423);
}

/// Every broken rule, truncation at every header byte, RLE and bitfields.
std::vector<std::pair<std::string, std::string>> badBmps()
{
    std::vector<std::pair<std::string, std::string>> bad;
    // Each case starts from a fresh 7 x 5 layout and changes just what its name says, so nothing
    // else can cause the refusal. A row is 21 bytes padded to 24, so the plain file is 54 + 5 * 24
    // = 174 bytes long.
    const auto with = [&](const char* name, auto change) {
        BmpLayout layout;
        layout.width = 7;
        layout.height = 5;
        change(layout);
        bad.emplace_back(name, makeBmp(layout));
    };
    // Stored in little-endian order, 0x4142 spells "BA" where a bitmap starts with "BM".
    with("signature", [](BmpLayout& l) { l.type = 0x4142; });
    with("8 bits", [](BmpLayout& l) { l.bitCount = 8; });
    with("32 bits", [](BmpLayout& l) { l.bitCount = 32; });
    with("RLE", [](BmpLayout& l) { l.compression = 1; });
    with("bitfields", [](BmpLayout& l) { l.compression = 3; });
    with("V4 header", [](BmpLayout& l) { l.infoSize = 108; });
    with("core header", [](BmpLayout& l) { l.infoSize = 12; });
    with("width 0", [](BmpLayout& l) { l.width = 0; });
    with("negative width", [](BmpLayout& l) { l.width = -7; });
    with("height 0", [](BmpLayout& l) { l.height = 0; });
    // Both sizes disagree with the real length of 174 bytes, one in each direction.
    with("bfSize too small", [](BmpLayout& l) { l.fileSize = 100; });
    with("bfSize too large", [](BmpLayout& l) { l.fileSize = 1000; });
    with("offset inside the headers", [](BmpLayout& l) { l.pixelOffset = 20; });
    // Four palette entries of 4 bytes end at 54 + 16 = 70, so rows starting at 54 would overlap
    // the palette.
    with("offset inside the palette", [](BmpLayout& l) {
        l.coloursUsed = 4;
        l.pixelOffset = 54;
    });
    {
        // The rows from bfOffBits run past the end: the offset points too far into the file.
        BmpLayout layout;
        layout.width = 7;
        layout.height = 5;
        layout.gap = 16;
        std::string bytes = makeBmp(layout);
        // Byte 10 holds the offset of the rows. The gap of 16 puts them at 70 and the patch claims
        // 86, so the 120 bytes of rows would end at 206 in a file of 190.
        putLe(bytes, 10, 54 + 32, 4);
        bad.emplace_back("rows past the end", bytes);
    }
    {
        // A height so large that its rows cannot be in the file.
        BmpLayout layout;
        layout.width = 7;
        layout.height = 5;
        std::string bytes = makeBmp(layout);
        // From here one buffer is patched in place: height is at byte 22, width at 18 and the
        // palette count at 46. Each field is set back to its good value before the next is
        // changed, so every case still has a single fault. The huge values also exceed 32 bits
        // once multiplied into byte sizes.
        putLe(bytes, 22, 0x7FFFFFFF, 4);
        bad.emplace_back("huge height", bytes);
        putLe(bytes, 22, 5, 4);
        putLe(bytes, 18, 0x7FFFFFFF, 4);
        bad.emplace_back("huge width", bytes);
        putLe(bytes, 18, 7, 4);
        // INT32_MIN reads as a top-down height, but its positive counterpart does not fit in 32
        // bits, so it cannot simply be negated.
        putLe(bytes, 22, 0x80000000u, 4);
        bad.emplace_back("height INT32_MIN", bytes);
        putLe(bytes, 22, 5, 4);
        putLe(bytes, 46, 0xFFFFFFFFu, 4);
        bad.emplace_back("huge palette", bytes);
    }
    BmpLayout good;
    good.width = 7;
    good.height = 5;
    const std::string whole = makeBmp(good);
    // Gives 55 files, from an empty one to one that has complete headers and no pixels.
    for (size_t cut = 0; cut <= 54; ++cut) {
        std::string bytes = whole.substr(0, cut);
        // The size field occupies bytes 2 to 5, so it exists only from a length of 6. Making it
        // agree means the refusal has to come from the missing bytes and not from a wrong size.
        if (cut >= 6)
            putLe(bytes, 2, cut, 4); // bfSize agrees with the cut
        bad.emplace_back("cut at " + std::to_string(cut), bytes);
    }
    {
        // With the size field corrected to 173, the loss of one byte is the only fault. A stored
        // row here ends in padding, so the last row needs its padding as well.
        std::string bytes = whole.substr(0, whole.size() - 1);
        putLe(bytes, 2, bytes.size(), 4);
        bad.emplace_back("last pixel byte missing", bytes);
    }
    return bad;
}

TEST_F(FileSource, EveryBrokenBmpIsRefusedAtOpenWithTheOneText)
{
    for (const auto& [name, bytes] : badBmps()) {
        SCOPED_TRACE(name);
        writeBytes(file("bad.bmp"), bytes);
        // All the broken files give the same text, unlike the TIFF source, which names its reason.
        // The SCOPED_TRACE above is therefore what tells the cases apart.
        try {
            TBmpFileSource source(board.hub(), file("bad.bmp"));
            ADD_FAILURE() << "opened";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Bad BMP file (must be valid 24-bit BMP file).");
        }
        EXPECT_FALSE(board.CoHasPublisher(kIMhwBitDepth));
    }
    // A palette the offset leaves room for is skipped: a 24-bit file may carry one.
    BmpLayout layout;
    // Two palette entries take 8 bytes and the gap adds 3, so the rows start at an offset that is
    // no multiple of four. The source has to follow the offset field and not assume 54.
    layout.coloursUsed = 2;
    layout.gap = 3;
    writeBytes(file("palette.bmp"), makeBmp(layout));
    TBmpFileSource source(board.hub(), file("palette.bmp"));
    EXPECT_TRUE(runSource(source, 2).bytes == bmpPicture(layout));
}

// --- Choosing the source ----------------------------------------------------------------------------------

class FileSourceChoice : public FileSource
{
protected:
    // Points the settings at a file and makes the change take effect. It has to run before
    // createSource or openSource, which take the switch and the path from there.
    void scanFrom(const std::string& switchValue, const std::filesystem::path& path)
    {
        // The settings file is replaced as a whole, so the logging section has to be written again
        // each time or the log checks would find nothing. The path is quoted; one test uses a name
        // with a space.
        std::string text = "[SOFTWARE\\Norvale\\Lumaset\\VortalExpress]\nLogEnable=1\nLogLevel=3\nSequence=1\n"
                           "[Software\\Norvale\\Tarnwick]\nScanFromFile=" +
                           switchValue + "\nScanFilePath=\"" + path.string() + "\"\n";
        m_scratch.replaceFile(m_settingsFile, text);
        // The clock is moved on by one check interval so that the new text is picked up without
        // waiting, and the log is then set up again from it.
        m_settingsClock.advance(SettingsFile::kCheckInterval);
        LogInit();
    }
};

TEST_F(FileSourceChoice, APathNamingTifIsTriedAsATiffThenAsABmp)
{
    // The folder name alone brings "tif" into the path of a BMP file, in a different case. The
    // TIFF attempt fails and is logged, and the BMP attempt then succeeds.
    const std::filesystem::path folder = file("Tiffs");
    std::filesystem::create_directory(folder);
    BmpLayout layout;
    writeBytes(folder / "scan.bmp", makeBmp(layout));
    TiffCase c;
    const std::filesystem::path tif = libtiffFile(c, tifftest::makePixels(c), 0, 0, 0, "scan.TIF");

    scanFrom("1", folder / "scan.bmp");
    std::unique_ptr<Tsource> source = TfileSrc(board.hub()).createSource();
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->getName(), "TBmpFileSource");
    EXPECT_NE(logFile("Sequence").value_or("").find("TfileSrc: Error 'cannot read"), std::string::npos);
    // Destroys the BMP source first, so the two sources are not on the hub together.
    source.reset();

    scanFrom("1", tif);
    source = TfileSrc(board.hub()).createSource();
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->getName(), "TTIFFileSource");
}

TEST_F(FileSourceChoice, WithoutSwitchOrPathNothingIsMadeOrToldAndABadFileIsTold)
{
    writeBytes(file("bad.bmp"), "BM not a bitmap");
    struct Case
    {
        const char* on;
        std::filesystem::path path;
        const char* told;
    };
    // With the switch at 0 the bad file draws no message, so the switch is honoured before the
    // file matters. An empty path is silent too. A missing file and a folder give the same text as
    // a damaged bitmap.
    const Case cases[] = {
        {"0", file("bad.bmp"), ""},
        {"1", "", ""},
        {"1", file("bad.bmp"), "VortalExpress: Error: Bad BMP file (must be valid 24-bit BMP file).\n"},
        {"1", file("missing.bmp"), "VortalExpress: Error: Bad BMP file (must be valid 24-bit BMP file).\n"},
        {"1", m_scratch.path(), "VortalExpress: Error: Bad BMP file (must be valid 24-bit BMP file).\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.path.string());
        scanFrom(k.on, k.path);
        // Started after scanFrom, so only what createSource prints is compared. The captured text
        // is fetched right after the call, which also ends the capture before the next case starts
        // one.
        testing::internal::CaptureStderr();
        const std::unique_ptr<Tsource> source = TfileSrc(board.hub()).createSource();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), k.told);
        EXPECT_EQ(source, nullptr);
    }
    // A TIFF that is none is told with its reason before the BMP text.
    writeBytes(file("bad.tif"), "II*\0junk");
    // This path names tif, so both attempts are made and both fail, and one captured text has to
    // hold the two messages.
    scanFrom("1", file("bad.tif"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(TfileSrc(board.hub()).createSource(), nullptr);
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_NE(told.find("as a TIFF: not a TIFF file"), std::string::npos) << told;
    EXPECT_NE(told.find("Bad BMP file"), std::string::npos) << told;
}

TEST_F(FileSourceChoice, TheScanSourcePipeOpensTheFileInTheScannersPlace)
{
    // Both ids need a publisher on the board because the test later reads the error code and
    // counts the ready posts there.
    board.publish(kIMerrorCode, 0);
    board.publish(kIMscannerReady, 0);
    BmpLayout layout;
    layout.width = 101;
    writeBytes(file("page one.bmp"), makeBmp(layout));
    DriverFactory drivers;
    scanFrom("1", file("page one.bmp"));
    {
        // The block ends the first pipe before the file is damaged and a second pipe is opened.
        cScannerPipeSource pipe(board.hub(), drivers);
        ASSERT_EQ(pipe.openSource(), kErrNone);
        // A plain view of the source that the hub's services own. It must not be used after
        // closeSource, which empties that slot.
        Tsource* source = board.hub()->Services().scanSource.get();
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(board.postCount(kIMscannerReady), 1);
        EXPECT_TRUE(runSource(*source, 2).bytes == bmpPicture(layout));
        pipe.closeSource();
        EXPECT_EQ(board.hub()->Services().scanSource, nullptr);
    }
    // The settings still name this path, so overwriting the file is enough to make the next open
    // fail: two bytes are far short of a header.
    writeBytes(file("page one.bmp"), "BM");
    testing::internal::CaptureStderr();
    cScannerPipeSource pipe(board.hub(), drivers);
    // The failure shows up twice: as the result of the call and as the error code on the board.
    // The message printed on the way is captured and dropped.
    EXPECT_EQ(pipe.openSource(), kErrOpenFailed);
    (void)testing::internal::GetCapturedStderr();
    EXPECT_EQ(board.value(kIMerrorCode), int32_t(kErrOpenFailed));
}

} // namespace
} // namespace vortal::test
