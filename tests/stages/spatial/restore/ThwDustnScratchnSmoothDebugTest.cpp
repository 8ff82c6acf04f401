/*
 * Runs two dust and scratch stages with the DNSDebug setting at 0x1 and at 0x7F, and checks the
 * text log and TIFF dumps they leave behind. The fixture points the settings file and the
 * temporary folder into a scratch folder and moves the settings clock by hand. In each pass a test
 * switches the setting, which empties the dump folder, runs a stage in an inner scope, and then
 * compares the files with the input, the output and separately computed planes. The last part
 * covers the dump numbers, which start again at 000 once all names are taken.
 */
#include "IrStageSupport.h"

#include "platform/os/FakeClock.h"
#include "platform/os/Settings.h"
#include "platform/os/SettingsFile.h"
#include "platform/os/TempFolder.h"
#include "support/ScratchFolder.h"
#include "stages/colour/tables/Ttonemap.h"
#include "stages/spatial/restore/DustDetect.h"
#include "stages/spatial/restore/Tdustnscratch.h"
#include "support/StageHarness.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <tiffio.h>

namespace vortal::test {
namespace {

/// The settings file and $TMPDIR of one test in a scratch folder, so that "DNSDebug" can be switched.
class DnsDebug : public IrStage
{
protected:
    DnsDebug()
        : m_settingsFile(m_scratch.path() / "settings.ini"), m_settings("VORTAL_SETTINGS", m_settingsFile.c_str()),
          m_tmp("TMPDIR", m_scratch.path().c_str())
    {
        // A free function gets the address of a member here, so the destructor must hand it
        // nullptr again. Its body runs before the members are destroyed, while m_clock still
        // exists.
        SetSettingsClock(&m_clock);
    }
    ~DnsDebug() override { SetSettingsClock(nullptr); }
    void writeSettings(std::string_view text)
    {
        m_scratch.replaceFile(m_settingsFile, text);
        // Moves the fake time on by one check interval, so that the new text is due to be read
        // without the test having to sleep.
        m_clock.advance(SettingsFile::kCheckInterval);
    }
    /// Sets "DNSDebug" and empties its folder; the folder.
    std::filesystem::path switchDebug(uint32_t bits)
    {
        // The value is written in decimal: 0x7F becomes DNSDebug=127.
        writeSettings("[SOFTWARE\\Norvale\\Lumaset]\nDNSDebug=" + std::to_string(bits) + "\n");
        const std::filesystem::path folder = PrivateTempFolder().usablePath() / "DNSDebug";
        std::error_code ignored;
        // The error_code overload does not throw. The folder is not created again here, so files
        // found in it later come from the run that follows.
        std::filesystem::remove_all(folder, ignored);
        return folder;
    }
    static std::string readText(const std::filesystem::path& file)
    {
        // A file that cannot be opened gives an empty string, so the log.find() checks of the
        // callers then fail instead of the read.
        std::ifstream text(file);
        std::stringstream all;
        all << text.rdbuf();
        return all.str();
    }
    // Returns the samples of all rows one after another, interleaved as in Plane::data, so that a
    // caller can compare whole images with ==. The checks are EXPECT because an ASSERT cannot be
    // used in a function that returns a value.
    static std::vector<uint16_t> tiffRows(const std::filesystem::path& file, uint16_t wantSamples)
    {
        std::vector<uint16_t> all;
        TIFF* tif = TIFFOpen(file.c_str(), "r");
        EXPECT_NE(tif, nullptr) << file;
        if (tif == nullptr)
            return all;
        uint32_t width = 0, length = 0;
        uint16_t samples = 0, bits = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &length);
        TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
        EXPECT_EQ(samples, wantSamples);
        EXPECT_EQ(bits, 16);
        // The scanline size is in bytes. A row of 37 pixels with 3 samples has 222 bytes, which
        // makes 111 entries.
        std::vector<uint16_t> row(static_cast<size_t>(TIFFScanlineSize(tif)) / 2);
        for (uint32_t y = 0; y < length; ++y) {
            EXPECT_EQ(TIFFReadScanline(tif, row.data(), y), 1);
            all.insert(all.end(), row.begin(), row.end());
        }
        TIFFClose(tif);
        return all;
    }

    // The order of these members matters: the path is built from m_scratch, and the two
    // environment variables are set from both, so each must be declared after what it uses.
    test::ScratchFolder m_scratch;
    std::filesystem::path m_settingsFile;
    test::ScopedEnv m_settings;
    test::ScopedEnv m_tmp;
    FakeClock m_clock;
};

TEST_F(DnsDebug, TheInfraredStageWritesItsTextLogAndDumps)
{
    TIFFSetWarningHandler(nullptr);
    constexpr int32_t w = 37, h = 29;
    Plane img;
    std::vector<uint16_t> ir;
    texturedScene(w, h, 77, img, ir);
    storeInfrared(ir, w, h);
    const TestImage in = imageOf(img);
    for (const uint32_t bits : {0x1u, 0x7Fu}) {
        SCOPED_TRACE(bits);
        const std::filesystem::path folder = switchDebug(bits);
        test::ChainRun run;
        {
            // The stage is destroyed at the end of this scope, before the log and the dumps are
            // opened.
            ThwDustnScratchnSmooth stage(m_hub.hub(), id());
            ASSERT_EQ(stage.configure(0), kErrNone);
            run = test::runStage(stage, in, 5);
            ASSERT_TRUE(run.ok());
        }
        const std::string log = readText(folder / "ThwDustnScratchnSmooth.txt");
        EXPECT_NE(log.find("m_wsize         =      5"), std::string::npos) << log;
        EXPECT_NE(log.find("IR statistics Background="), std::string::npos);
        // The scene has rows 0 to 28 and columns 0 to 36, so an edge was found on each of the four
        // sides.
        EXPECT_NE(log.find("Image edge found: top=2, bottom=27, left=3, right=35"), std::string::npos);
        EXPECT_NE(log.find("end time"), std::string::npos);
        const auto dump = [&](const char* suffix) { return folder / ("ThwDustnScratchnSmooth" + std::string(suffix) + "0000.tif"); };
        if (bits == 1) {
            EXPECT_FALSE(std::filesystem::exists(dump("_Dst")));
            EXPECT_FALSE(std::filesystem::exists(dump("_IR")));
            continue;
        }
        EXPECT_EQ(tiffRows(dump("_Src"), 3), img.data);
        EXPECT_EQ(tiffRows(dump("_Dst"), 3), run.samples16());
        // The eroded confidence of every line, in the high byte.
        ir::ImageEdges edges;
        const std::vector<uint16_t> conf = analysed(img, ir, -3.0, -1.0, edges);
        std::vector<uint16_t> want;
        // Confidence 1.0 gives 255 and is stored as 255 * 256 = 65280; 0.5 gives 127.5 + 0.5 = 128
        // and is stored as 32768.
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                want.push_back(static_cast<uint16_t>(static_cast<int32_t>(255.0 * eroded(conf, w, h, x, y) + 0.5) << 8));
        EXPECT_EQ(tiffRows(dump("_IR"), 1), want);
        // For these two dumps the sample count alone is checked: 37 * 29 = 1073.
        EXPECT_EQ(tiffRows(dump("_Sigma"), 1).size(), static_cast<size_t>(w * h));
        EXPECT_EQ(tiffRows(dump("_Med"), 1).size(), static_cast<size_t>(w * h));
    }
}

TEST_F(DnsDebug, TheSoftwareStageWritesItsTextLogSixDumpsAndRollsOver)
{
    TIFFSetWarningHandler(nullptr);
    const ImageId image(m_id);
    m_hub.publish(kIMdustAndScratchEnable, image, 1);
    m_hub.set(kIMhwDustAndScratchEnable, image, 0);
    m_hub.publish(kIMuseQUM, 0);
    std::vector<DustRow> rows = {{0, 3, 4, 10}};
    m_hub.publish(kIMdustScratchTableSize, 1);
    // The table is handed over as a pointer, so rows stays in the scope of the whole test, beyond
    // the last stage that runs.
    m_hub.publishPointer(kIMdustScratchTable, rows.data());
    constexpr int32_t w = 30, h = 20;
    Plane img = Plane::blank(w, h, 3);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int32_t k = 0; k < 3; ++k)
                img.set(x, y, k) = static_cast<uint16_t>(20000 + 90 * x + 40 * y + 1000 * k);
    // The ramp ends at 20000 + 2610 + 760 + 2000 = 25370, so 64000 stands far above the
    // surroundings of both pixels.
    for (const auto& [x, y] : {std::pair{8, 7}, std::pair{20, 12}})
        for (int32_t k = 0; k < 3; ++k)
            img.set(x, y, k) = 64000;
    const TestImage in = imageOf(img);
    for (const uint32_t bits : {0x1u, 0x7Fu}) {
        SCOPED_TRACE(bits);
        const std::filesystem::path folder = switchDebug(bits);
        test::ChainRun run;
        {
            Tdustnscratch stage(m_hub.hub(), id());
            // The setting has already taken effect in the constructor, before configure().
            EXPECT_TRUE(stage.diagnostics());
            ASSERT_EQ(stage.configure(0), kErrNone);
            run = test::runStage(stage, in, 6);
            ASSERT_TRUE(run.ok());
        }
        const std::string log = readText(folder / "Tdustnscratch.txt");
        EXPECT_NE(log.find("kernel size      =     3 (range 3..15)"), std::string::npos) << log;
        EXPECT_NE(log.find("effective res    =   300"), std::string::npos);
        EXPECT_NE(log.find("end detect"), std::string::npos);
        const auto dump = [&](const char* name) { return folder / (std::string(name) + "000.tif"); };
        if (bits == 1) {
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1) << "the text log alone";
            continue;
        }
        EXPECT_NE(log.find("\nsrc file:           " + dump("dns_src").string() + "\n\n"), std::string::npos);
        EXPECT_EQ(tiffRows(dump("dns_src"), 3), img.data);
        EXPECT_EQ(tiffRows(dump("dns_dst"), 3), run.samples16());
        EXPECT_EQ(tiffRows(dump("dns_reconstruct"), 3), run.samples16());
        EXPECT_NE(run.samples16(), img.data) << "the dust was repaired";
        // The luminance through the stage's curve, its median, and the marking image over it.
        Ttonemap curve(65536, 1);
        curve.makeGammaLimitedSlope(2.2, 4.0);
        std::vector<uint16_t> lum(static_cast<size_t>(w * h)), med(lum.size());
        // Green is the sample that counts as luminance. The curve has 65536 entries, so any 16-bit
        // sample is a valid index.
        for (size_t i = 0; i < lum.size(); ++i)
            lum[i] = curve.entries()[img.data[i * 3 + 1]];
        ASSERT_EQ(dust::medianFilter(lum.data(), med.data(), w, h, 3, {}), kErrNone);
        EXPECT_EQ(tiffRows(dump("dns_graylum"), 1), lum);
        EXPECT_EQ(tiffRows(dump("dns_median"), 1), med);
        const std::vector<uint16_t> marked = tiffRows(dump("dns_marked"), 3);
        ASSERT_EQ(marked.size(), lum.size() * 3);
        int32_t red = 0;
        for (size_t i = 0; i < lum.size(); ++i) {
            // A marked pixel is pure red; an unmarked one must carry the luminance in all three
            // samples.
            const bool isRed = marked[i * 3] == 65535 && marked[i * 3 + 1] == 0 && marked[i * 3 + 2] == 0;
            red += isRed;
            if (!isRed) {
                EXPECT_TRUE(marked[i * 3] == lum[i] && marked[i * 3 + 1] == lum[i] && marked[i * 3 + 2] == lum[i]) << i;
            }
        }
        EXPECT_GE(red, 2);
        // Pixel (8, 7) is number 7 * 30 + 8 = 218; the 1 picks its green sample, which is 0 in the
        // marking colour.
        EXPECT_EQ(marked[(7 * w + 8) * 3 + 1], 0) << "the dust pixel is marked";
    }
    // 500 files of a dump: the next one replaces index 000.
    const std::filesystem::path folder = PrivateTempFolder().usablePath() / "DNSDebug";
    // Takes every index from 000 to 499 with a three-byte file. The folder is not emptied first
    // and the setting is still 0x7F from the last pass.
    for (int32_t i = 0; i < Tdustnscratch::kDumpFiles; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "dns_src%.3d.tif", i);
        std::ofstream(folder / name) << "old";
    }
    {
        Tdustnscratch stage(m_hub.hub(), id());
        ASSERT_EQ(stage.configure(0), kErrNone);
        ASSERT_TRUE(test::runStage(stage, in, 6).ok());
    }
    EXPECT_EQ(tiffRows(folder / "dns_src000.tif", 3), img.data);
    // Still the three bytes of "old": the run replaced index 000 and left the last index alone.
    EXPECT_EQ(std::filesystem::file_size(folder / "dns_src499.tif"), 3u);
}

} // namespace
} // namespace vortal::test
