// Synthetic prints with a known exposure error and a known colour cast, read from a 16-bit TIFF in the
// scanner's place and corrected on demand through the public interface: the levels and the cast the engine
// publishes are the ones the print analysis finds for the same picture on its own (its system check, under
// tests/stages/colour/photo/).

#include "SystemFixture.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vortal::test {
namespace {

constexpr int kWidth = 1200;
constexpr int kHeight = 900;

/// Ten grey patches of equal area and paper 0.88 on 5/3 of a patch's area, laid out row after row inside
/// the central three quarters of the picture (the photo stages' analysis rectangle), paper around it.
double reflectance(int x, int y)
{
    const auto inset = [](int side) { return static_cast<int>(side * 0.125 + 0.5); };
    const int top = inset(kHeight), left = inset(kWidth), bottom = kHeight - top, right = kWidth - left;
    if (y < top || y > bottom || x < left || x > right)
        return 0.88;
    const int64_t w = right - left + 1, h = bottom - top + 1;
    const double at = static_cast<double>(int64_t{y - top} * w + (x - left)) / static_cast<double>(w * h);
    const double unit = 3.0 / 35.0;
    double end = 0.0;
    for (const double r : {0.03, 0.06, 0.10, 0.15, 0.22, 0.30, 0.40, 0.52, 0.65, 0.78}) {
        end += unit;
        if (at < end)
            return r;
    }
    return 0.88;
}

using Cast = std::array<double, 3>;

/// The print as a scanner would have seen it: trunc(reflectance x exposure x cast x 65535), 16-bit RGB.
void writePrint(const std::filesystem::path& file, double exposure, const Cast& cast)
{
    TIFFSetWarningHandler(nullptr);
    TIFF* tif = TIFFOpen(file.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0f);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0f);
    std::vector<uint16_t> row(size_t{kWidth} * 3);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x)
            for (size_t c = 0; c < 3; ++c)
                row[size_t(x) * 3 + c] = static_cast<uint16_t>(
                    std::clamp(std::trunc(reflectance(x, y) * exposure * cast[c] * 65535.0), 0.0, 65535.0));
        ASSERT_EQ(TIFFWriteScanline(tif, row.data(), uint32_t(y), 0), 1);
    }
    TIFFClose(tif);
}

struct Published
{
    long highlight = 0, shadow = 0;
    double hueX = 0, hueY = 0;
};

/// An engine that has captured the print the settings point at, shut down when it goes.
struct CapturedPrint
{
    CapturedPrint()
    {
        engine.ConnectEvents(&sink, &cookie);
        engine.Startup();
        engine.Capture();
    }
    ~CapturedPrint()
    {
        engine.Shutdown();
        engine.DisconnectEvents(cookie);
    }
    CapturedPrint(const CapturedPrint&) = delete;
    CapturedPrint& operator=(const CapturedPrint&) = delete;

    RecordingSink sink;
    CIVortalExpress engine;
    long cookie = 0;
};

class FilePrintAnalysisThread : public SystemTest
{
protected:
    /// Writes the print and points the settings at it, read in the scanner's place as a print.
    void usePrint(double exposure, const Cast& cast)
    {
        const std::filesystem::path file = scratch() / "print.tif";
        writePrint(file, exposure, cast);
        m_scratch.replaceFile(m_settingsFile,
                              "[Software\\Norvale\\Tarnwick]\nScanFromFile=1\nScanFilePath=\"" +
                                  file.string() + "\"\n");
        m_scratch.replaceFile(m_settingsFile.parent_path() / "media.ini", "[media type]\nmedia=0\n");
    }

    /// Captures the print from the file, then runs each correction on demand, in order, and reads back what
    /// the current image got.
    Published correct(double exposure, const Cast& cast, std::initializer_list<long> operations)
    {
        usePrint(exposure, cast);
        CapturedPrint captured;
        CIVortalExpress& engine = captured.engine;
        EXPECT_EQ(engine.LastError().code, 0);
        for (const long operation : operations) {
            engine.DoOperation(operation);
            engine.Synchronize();
        }
        EXPECT_EQ(engine.LastError().code, 0);
        return {engine.GetPropLong(tHighlight), engine.GetPropLong(tShadow), engine.GetPropDouble(tHueX),
                engine.GetPropDouble(tHueY)};
    }
};

TEST_F(FilePrintAnalysisThread, AutomaticExposureOfAGreyPrintPublishesTheAnalysisLevels)
{
    struct Case
    {
        double exposure;
        long highlight, shadow;
    };
    // The print analysis's own levels for these exposures.
    for (const Case& c : {Case{1.0, 16, -69}, Case{0.75, 35, -67}, Case{1.2, 0, -69}}) {
        const Published p = correct(c.exposure, {1.0, 1.0, 1.0}, {tAutoExpose});
        EXPECT_EQ(p.highlight, c.highlight) << c.exposure;
        EXPECT_EQ(p.shadow, c.shadow) << c.exposure;
    }
}

TEST_F(FilePrintAnalysisThread, AutomaticColourOfACastPrintPublishesTheAnalysisCast)
{
    struct Case
    {
        Cast cast;
        double exposure;
        double x, y;
    };
    // The print analysis's own midtone cast for these prints (printed by its system check).
    const Case cases[] = {{{1.0, 0.92, 0.78}, 0.75, -0.117, 0.097},
                          {{0.85, 1.0, 0.90}, 1.0, 0.095, 0.082},
                          {{0.80, 0.90, 1.0}, 1.2, 0.143, -0.072},
                          {{1.0, 1.0, 1.0}, 1.0, 0.0, 0.0}};
    for (const Case& c : cases) {
        const Published p = correct(c.exposure, c.cast, {tAutoColor});
        EXPECT_NEAR(p.hueX, c.x, 0.001) << c.cast[1] << " " << c.cast[2];
        EXPECT_NEAR(p.hueY, c.y, 0.001) << c.cast[1] << " " << c.cast[2];
    }
}

/// What the client may do to a captured image before its final scan: every kind of image-property put and
/// each correction on demand, on the region the page analysis cut out and on the scan bed's own image
/// (scanned at full resolution only, so its other levels are made when a render first asks for them).
/// None of them may leave an error behind, and the final scan after it writes the whole picture.
TEST_F(FilePrintAnalysisThread, APropertyPutOrACorrectionAfterCaptureLeavesTheFinalScanClean)
{
    struct Case
    {
        const char* name;
        std::function<void(CIVortalExpress&)> change;
        bool onTheRegionToo = false; ///< the region has all its levels: a few kinds suffice there
    };
    const Case cases[] = {
        {"nothing", [](CIVortalExpress&) {}, true},
        {"image type", [](CIVortalExpress& e) { e.PutPropLong(tImageType, 5); }, true},
        {"saturation", [](CIVortalExpress& e) { e.PutPropDouble(tSaturation, 0.5); }},
        {"highlight", [](CIVortalExpress& e) { e.PutPropLong(tHighlight, 20); }},
        {"sharpen", [](CIVortalExpress& e) { e.PutPropLong(tSharpenLevel, 2); }},
        {"jpeg quality", [](CIVortalExpress& e) { e.PutPropLong(tJPEGQuality, 77); }},
        {"auto expose", [](CIVortalExpress& e) { e.DoOperation(tAutoExpose); }},
        {"auto colour", [](CIVortalExpress& e) { e.DoOperation(tAutoColor); }, true},
    };
    usePrint(0.75, {1.0, 0.92, 0.78});
    for (const bool bed : {true, false}) {
        for (const Case& c : cases) {
            if (!bed && !c.onTheRegionToo)
                continue;
            SCOPED_TRACE(std::string(c.name) + (bed ? " on the bed" : " on the region"));
            const std::filesystem::path saved = scratch() / "saved.tif";
            std::filesystem::remove(saved);
            {
                CapturedPrint captured;
                CIVortalExpress& engine = captured.engine;
                ASSERT_EQ(engine.LastError().code, 0);
                if (bed)
                    engine.PutCurrentImageID(engine.GetPropLong(tScanbedID));
                c.change(engine);
                engine.Synchronize();
                EXPECT_EQ(engine.LastError().code, 0);
                engine.PutPropLong(tFinalResolution, 300);
                engine.PutPropLong(tFinalDestination, 1);
                engine.PutPropLong(tFinalFileType, 0);
                engine.PutPropStr(tFinalFileName, saved.wstring());
                engine.Final();
                EXPECT_EQ(engine.LastError().code, 0);
            }

            TIFF* tif = TIFFOpen(saved.c_str(), "r");
            ASSERT_NE(tif, nullptr);
            uint32_t width = 0, height = 0;
            TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
            TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
            TIFFClose(tif);
            EXPECT_EQ(width, uint32_t{kWidth});
            EXPECT_EQ(height, uint32_t{kHeight});
        }
    }
}

} // namespace
} // namespace vortal::test
