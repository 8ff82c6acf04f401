#include "IrStageSupport.h"

#include "platform/os/FakeClock.h"
#include "platform/os/Settings.h"
#include "platform/os/SettingsFile.h"
#include "platform/os/TempFolder.h"
#include "support/ScratchFolder.h"
#include "support/StageHarness.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <tiffio.h>

namespace vortal::test {
namespace {

/// The settings file and $TMPDIR of one test in a scratch folder, so that "DNSDebug" can be switched.
class IrStageDebug : public IrStage
{
protected:
    IrStageDebug()
        : m_settingsFile(m_scratch.path() / "settings.ini"), m_settings("VORTAL_SETTINGS", m_settingsFile.c_str()),
          m_tmp("TMPDIR", m_scratch.path().c_str())
    {
        SetSettingsClock(&m_clock);
    }
    ~IrStageDebug() override { SetSettingsClock(nullptr); }
    void writeSettings(std::string_view text)
    {
        m_scratch.replaceFile(m_settingsFile, text);
        m_clock.advance(SettingsFile::kCheckInterval);
    }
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
        std::vector<uint16_t> row(static_cast<size_t>(TIFFScanlineSize(tif)) / 2);
        for (uint32_t y = 0; y < length; ++y) {
            EXPECT_EQ(TIFFReadScanline(tif, row.data(), y), 1);
            all.insert(all.end(), row.begin(), row.end());
        }
        TIFFClose(tif);
        return all;
    }

    test::ScratchFolder m_scratch;
    std::filesystem::path m_settingsFile;
    test::ScopedEnv m_settings;
    test::ScopedEnv m_tmp;
    FakeClock m_clock;
};

TEST_F(IrStageDebug, DnsDebugWritesTheTextLogAndTheDumps)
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
        writeSettings("[SOFTWARE\\Norvale\\Lumaset]\nDNSDebug=" + std::to_string(bits) + "\n");
        const std::filesystem::path folder = PrivateTempFolder().usablePath() / "DNSDebug";
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        test::ChainRun run;
        {
            ThwDustnScratchnSmooth stage(m_hub.hub(), id());
            ASSERT_EQ(stage.configure(0), kErrNone);
            run = test::runStage(stage, in, 5);
            ASSERT_TRUE(run.ok());
        }
        std::ifstream text(folder / "ThwDustnScratchnSmooth.txt");
        std::stringstream log;
        log << text.rdbuf();
        EXPECT_NE(log.str().find("m_wsize         =      5"), std::string::npos) << log.str();
        EXPECT_NE(log.str().find("IR statistics Background="), std::string::npos);
        EXPECT_NE(log.str().find("Image edge found: top=2, bottom=27, left=3, right=35"), std::string::npos);
        EXPECT_NE(log.str().find("end time"), std::string::npos);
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
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                want.push_back(static_cast<uint16_t>(static_cast<int32_t>(255.0 * eroded(conf, w, h, x, y) + 0.5) << 8));
        EXPECT_EQ(tiffRows(dump("_IR"), 1), want);
        EXPECT_EQ(tiffRows(dump("_Sigma"), 1).size(), static_cast<size_t>(w * h));
        EXPECT_EQ(tiffRows(dump("_Med"), 1).size(), static_cast<size_t>(w * h));
    }
}

} // namespace
} // namespace vortal::test
