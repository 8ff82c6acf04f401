/*
 * Runs a conversion stage over a small RGB24 pattern and checks the numbered TIFF files it leaves
 * in a raw dump folder. The fixture owns the folder, the hub, the stage and the image; each job
 * pulls the whole chain and returns the bytes delivered. The dump is then read back through
 * libtiff and compared with those bytes. Cancelling, index reuse, lack of disk space and a failing
 * writer are provoked through the hub and the stage's hooks.
 */
#include "stages/colour/depth/TunCompress.h"

#include "core/base/MessageIds.h"
#include "support/ScratchFolder.h"
#include "support/StageHarness.h"

#include <fstream>
#include <gtest/gtest.h>
#include <tiffio.h>

namespace vortal {
namespace {

using test::TestImage;

constexpr int32_t kImage = 8;

/// What libtiff reads of a dump: its size, sample layout and rows.
struct TiffRead
{
    // Tells a file that could not be opened from one that opened but holds no rows.
    bool opened = false;
    uint32_t width = 0, length = 0;
    uint16_t bits = 0, samples = 0;
    std::vector<uint8_t> rows;
};

TiffRead readTiff(const std::filesystem::path& file)
{
    TiffRead r;
    TIFF* tif = TIFFOpen(file.c_str(), "r");
    if (tif == nullptr)
        return r;
    r.opened = true;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &r.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &r.length);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &r.bits);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &r.samples);
    // One row of 11 pixels with three 16-bit samples takes 66 bytes.
    std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(tif)));
    for (uint32_t y = 0; y < r.length; ++y) {
        // A row that cannot be read ends the loop, so the shorter result fails the comparison
        // instead of repeating the previous row.
        if (TIFFReadScanline(tif, row.data(), y) != 1)
            break;
        r.rows.insert(r.rows.end(), row.begin(), row.end());
    }
    TIFFClose(tif);
    return r;
}

class RawDumps : public ::testing::Test
{
protected:
    RawDumps()
    {
        // The members are already built here, so the stage exists before these values are
        // published.
        hub.publish(kIMcancelLevel, 0);
        hub.publish(kIMfixedPageLength, 0);
        stage.setRawDumpFolder(folder());
    }
    std::filesystem::path folder() const { return scratch.path() / "RawFiles"; }
    std::filesystem::path dump(int index) const
    {
        char name[32];
        // The precision pads with zeros to three digits: index 7 gives Tconv16dat007.tif.
        std::snprintf(name, sizeof name, "Tconv16dat%.3d.tif", index);
        return folder() / name;
    }
    /// A job over the image in strips of 4 lines; cancelled before pull `cancelAt` when given.
    test::ChainRun job(int32_t cancelAt = 0)
    {
        // The source lives only for this call, so the stage is detached from it before returning.
        test::TestSource source(hub.hub(), image, 4);
        if (cancelAt > 0)
            source.atPull(cancelAt, [this] { hub.set(kIMcancelLevel, 1); });
        (void)stage.setSource(&source);
        test::ChainRun run = test::runChain(stage, 4);
        (void)stage.setSource(nullptr);
        // The hub is shared by the fixture's jobs; without this reset the next one would start
        // cancelled.
        hub.set(kIMcancelLevel, 0);
        return run;
    }

    test::ScratchFolder scratch;
    test::TestHub hub;
    // Built from the hub, so it must be declared after it; it is then also destroyed first.
    TunCompress stage{hub.hub(), kImage};
    TestImage image = TestImage::pattern(kFmtRgb24, 11, 24);
};

TEST_F(RawDumps, EachJobDumpsItsConvertedDataUnderTheNextIndex)
{
    const test::ChainRun first = job();
    ASSERT_TRUE(first.ok());
    const TiffRead tiff = readTiff(dump(0));
    ASSERT_TRUE(tiff.opened);
    EXPECT_EQ(tiff.width, 11u);
    EXPECT_EQ(tiff.length, 24u);
    EXPECT_EQ(tiff.bits, 16);
    EXPECT_EQ(tiff.samples, 3);
    EXPECT_TRUE(tiff.rows == first.bytes);
    ASSERT_TRUE(job().ok());
    EXPECT_TRUE(std::filesystem::exists(dump(1)));
    // The index names the last dump written, not the next one.
    EXPECT_EQ(stage.rawDumpIndex(), 1);
}

TEST_F(RawDumps, ACancelledJobLeavesTheLinesWrittenOrNoFileForAFixedPageLength)
{
    const test::ChainRun cut = job(3);
    EXPECT_EQ(cut.pull, kErrCancelled);
    const TiffRead tiff = readTiff(dump(0));
    ASSERT_TRUE(tiff.opened);
    // The strip of the cancelled third pull still counts: 3 strips of 4 lines.
    EXPECT_EQ(tiff.length, 12u);
    EXPECT_TRUE(tiff.rows == cut.bytes);

    hub.set(kIMfixedPageLength, 1);
    EXPECT_EQ(job(3).pull, kErrCancelled);
    EXPECT_FALSE(std::filesystem::exists(dump(1)));
}

TEST_F(RawDumps, AfterFiveHundredDumpsIndexZeroIsWrittenAgain)
{
    std::filesystem::create_directories(folder());
    // The text is no TIFF, so opening dump 0 later proves that it was replaced.
    for (int i = 0; i < 500; ++i)
        std::ofstream(dump(i)) << "old";
    const test::ChainRun run = job();
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(stage.rawDumpIndex(), 0);
    const TiffRead tiff = readTiff(dump(0));
    ASSERT_TRUE(tiff.opened);
    EXPECT_TRUE(tiff.rows == run.bytes);
}

TEST_F(RawDumps, AFullDiskOrAFailingWriterLeaveNothing)
{
    // Far less than the 24 * 66 = 1584 bytes of samples.
    stage.setFreeSpaceProbe([](const std::filesystem::path&) { return std::optional<int64_t>(100); });
    ASSERT_TRUE(job().ok()) << "no room for a dump: the job goes on without one";
    EXPECT_FALSE(std::filesystem::exists(dump(0)));

    stage.setFreeSpaceProbe({});
    class FailingRows : public DumpWriter
    {
    public:
        bool writeDirectory() override { return true; }
        // Takes the rows starting at 0 and refuses later ones, so the failure comes in mid-job.
        bool writeRows(const uint8_t*, int64_t first, int64_t) override { return first == 0; }
        bool finishShort(int64_t) override { return true; }
        Status close() override { return kErrNone; }
    };
    stage.setRawDumpWriterFactory([](const std::filesystem::path& file, const DumpLayout&) {
        // Creates a real file, so its absence afterwards means that it was removed.
        std::ofstream(file) << "part";
        return std::make_unique<FailingRows>();
    });
    const test::ChainRun failed = job();
    EXPECT_EQ(failed.pull, kErrDiskSpace);
    EXPECT_FALSE(std::filesystem::exists(dump(0)));
}

} // namespace
} // namespace vortal
