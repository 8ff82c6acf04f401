/*
 * Checks the spool stage, which reads a whole 16-bit image from upstream before handing on its
 * first line and keeps it in memory or in a temporary TIFF. The fixture publishes hub values that
 * make the stage active, and makeSpool fixes the free disk space and can force the file. Tests
 * attach a source, call init, pull lines and end with term, by hand or through the chain helpers.
 * They judge the stage by the bytes delivered, the upstream pulls and the entries left in a
 * private scratch folder.
 */
#include "pipeline/frame/TimageSpool.h"

#include "support/FaultyFileLayer.h"
#include "support/StageHarness.h"
#include "tools/TiffOracle.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>

namespace vortal {
namespace {

using test::ChainRun;
using test::FaultyFileLayer;
using test::PrivateScratchFolder;
using test::TestHub;
using test::TestImage;
using test::TestSource;

constexpr int32_t kImageId = 7;
constexpr int64_t kPlentyOfDisk = int64_t{1} << 40;

/// 16-bit working data as the sharpening chains carry it.
TestImage workImage(uint32_t format, int32_t width, int32_t height)
{
    TestImage image = TestImage::pattern(format, width, height);
    image.map.setFamily(kFamilyWork16);
    image.bytes.resize(static_cast<size_t>(image.map.bytesPerLine() * height));
    return image;
}

class TimageSpoolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_folder.path().empty());
        // With sharpening on and a level above 0 the spool has a reason to run; two of the bypass
        // cases set one of these values back to 0 to see it step aside.
        m_hub.publish(kIMcancelLevel, 0);
        m_hub.publish(kIMautoSharpen, 1);
        m_hub.publish(kIMsharpenLevel, 5);
    }
    std::unique_ptr<TimageSpool> makeSpool(bool toFile, int64_t freeDisk = kPlentyOfDisk)
    {
        auto spool = std::make_unique<TimageSpool>(m_hub.hub(), kImageId, m_layer, m_folder.path());
        // A limit of 0 samples sends an image of any size to the file, so a 40 x 40 image is
        // enough to test that path.
        if (toFile)
            spool->setMemorySampleLimit(0);
        // The probe stands in for the real disk query, so the result does not depend on the
        // machine. It captures by value because it outlives this call.
        spool->setFreeSpaceProbe(
            [freeDisk](const std::filesystem::path&) { return std::optional(freeDisk); });
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile
        // in a function with a return type.
        EXPECT_EQ(spool->configure(0), kErrNone);
        return spool;
    }

    TestHub m_hub;
    PrivateScratchFolder m_folder;
    FaultyFileLayer m_layer;
};

// Each case breaks one condition the spool needs in order to run, while the other fields keep
// values it accepts, so a failure points at the condition that was missed.
struct BypassCase
{
    const char* name;
    uint32_t format;
    bool work16;
    int32_t width;
    int32_t height;
    int32_t autoSharpen;
    int32_t sharpenLevel;
    int64_t freeDisk;
};

void PrintTo(const BypassCase& c, std::ostream* out)
{
    *out << c.name;
}

class TimageSpoolBypassTest : public TimageSpoolTest, public ::testing::WithParamInterface<BypassCase>
{};

TEST_P(TimageSpoolBypassTest, StepsAsideAndPassesLinesThroughUnchanged)
{
    const BypassCase& c = GetParam();
    m_hub.set(kIMautoSharpen, c.autoSharpen);
    m_hub.set(kIMsharpenLevel, c.sharpenLevel);
    TestImage image =
        c.work16 ? workImage(c.format, c.width, c.height) : TestImage::pattern(c.format, c.width, c.height);
    auto spool = makeSpool(false, c.freeDisk);
    TestSource source(m_hub.hub(), image, 5);
    ASSERT_EQ(spool->setSource(&source), kErrNone);
    const ChainRun run = test::runChain(*spool, 16);
    EXPECT_TRUE(run.ok());
    EXPECT_TRUE(spool->isSkipped());
    EXPECT_EQ(run.bytes, image.bytes);
    // The source serves at most 5 lines a pull although 16 are asked for: 40 lines take 44 / 5 = 8
    // pulls and 34 lines take 38 / 5 = 7, plus the empty pull that ends the chain.
    EXPECT_EQ(source.pulls(), (c.height + 4) / 5 + 1) << "lines pass as they are asked for";
    EXPECT_TRUE(m_folder.entries().empty());
}

// NoRoomForTwiceTheImage offers 19,200 bytes, exactly twice the 9,600 bytes of the image, and the
// spool still steps aside: free space must exceed that figure. The last argument turns the case
// name into the test name, so case names must be unique.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimageSpoolBypassTest,
    ::testing::Values(BypassCase{"SharpeningOff", kFmtRgb48, true, 40, 40, 0, 5, kPlentyOfDisk},
                      BypassCase{"SharpenLevelZero", kFmtRgb48, true, 40, 40, 1, 0, kPlentyOfDisk},
                      BypassCase{"Width34", kFmtRgb48, true, 34, 40, 1, 5, kPlentyOfDisk},
                      BypassCase{"Height34", kFmtGray16, true, 40, 34, 1, 5, kPlentyOfDisk},
                      BypassCase{"EightBit", kFmtGray8, false, 40, 40, 1, 5, kPlentyOfDisk},
                      BypassCase{"FourSamples", kFmtRgbi64, true, 40, 40, 1, 5, kPlentyOfDisk},
                      BypassCase{"NoRoomForTwiceTheImage", kFmtRgb48, true, 40, 40, 1, 5, 2 * 40 * 40 * 6}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TimageSpoolTest, MemoryOrFileByTheNumberOfSamples)
{
    struct SizeCase
    {
        int32_t width;
        int32_t height;
        bool file;
    };
    // The sizes lie on either side of the default sample limit: 4000 x 3000 x 3 is 36,000,000
    // samples and stays in memory, 4000 x 3500 x 3 is 42,000,000 and goes to the file.
    for (const SizeCase& c : {SizeCase{4000, 3000, false}, SizeCase{4000, 3500, true}}) {
        // Only the map is filled in. The choice is known after init and no line is pulled, so the
        // test needs no pixel data.
        TestImage image;
        image.map.setFormat(kFmtRgb48);
        image.map.setFamily(kFamilyWork16);
        image.map.setWidth(c.width);
        image.map.setHeight(c.height);
        auto spool = std::make_unique<TimageSpool>(m_hub.hub(), kImageId, m_layer, m_folder.path());
        spool->setFreeSpaceProbe([](const std::filesystem::path&) { return std::optional(kPlentyOfDisk); });
        ASSERT_EQ(spool->configure(0), kErrNone);
        TestSource source(m_hub.hub(), image, 1);
        ASSERT_EQ(spool->setSource(&source), kErrNone);
        ASSERT_EQ(spool->init(), kErrNone);
        EXPECT_FALSE(spool->isSkipped());
        EXPECT_EQ(spool->usesFile(), c.file) << c.width << " x " << c.height;
        EXPECT_EQ(spool->term(), kErrNone);
    }
}

class TimageSpoolCaseTest : public TimageSpoolTest, public ::testing::WithParamInterface<bool>
{};

TEST_P(TimageSpoolCaseTest, PullsTheWholeImageBeforeTheFirstLineAndDeliversItUnchanged)
{
    const bool toFile = GetParam();
    const TestImage image = workImage(kFmtRgb48, 41, 150);
    auto spool = makeSpool(toFile);
    TestSource source(m_hub.hub(), image, 64);
    ASSERT_EQ(spool->setSource(&source), kErrNone);
    ASSERT_EQ(spool->init(), kErrNone);
    ASSERT_FALSE(spool->isSkipped());

    TimageMap map = spool->getOutputMap();
    TlineBuffer buffer(&map);
    ASSERT_TRUE(buffer.resize(64));
    int32_t lines = 64;
    ASSERT_EQ(spool->getImage(&lines, &buffer), kErrNone);
    EXPECT_EQ(lines, 64);
    EXPECT_EQ(source.served(), 150) << "the whole image came first";
    // 150 lines in requests of 64 come as 64, 64 and 22. No fourth, empty pull follows, since the
    // announced height has been reached.
    EXPECT_EQ(source.pulls(), 3) << "in pieces of the caller's 64 lines";
    EXPECT_TRUE(std::equal(buffer.data(), buffer.data() + 64 * map.bytesPerLine(), image.bytes.begin()));

    if (toFile) {
        // The spool is a TIFF that libtiff reads as the image.
        const std::vector<std::string> entries = m_folder.entries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].rfind("qzp", 0), 0u);
        EXPECT_EQ(entries[0].substr(entries[0].size() - 4), ".tmp");
        const tifftest::LibtiffImage read = tifftest::libtiffRead(spool->fileName());
        ASSERT_TRUE(read.ok);
        EXPECT_EQ(read.width, 41u);
        EXPECT_EQ(read.height, 150u);
        EXPECT_EQ(read.bits, 16);
        EXPECT_EQ(read.samples, 3);
        EXPECT_EQ(read.pixels, image.bytes);
    }
    EXPECT_EQ(spool->term(), kErrNone);
    EXPECT_TRUE(m_folder.entries().empty()) << "the spool file is gone after term";
    EXPECT_EQ(spool->setSource(nullptr), kErrNone);

    // The invariants of every stage, in both cases.
    test::ExpectStripHeightChangesNothing(*spool, image);
    test::ExpectSecondJobChangesNothing(*spool, image);
    const ChainRun run = test::runStage(*spool, image, 7, 10);
    EXPECT_TRUE(run.ok());
    EXPECT_EQ(run.bytes, image.bytes);
    EXPECT_TRUE(m_folder.entries().empty());
}

TEST_P(TimageSpoolCaseTest, AnUpstreamThatEndsEarlyEndsTheSpool)
{
    const bool toFile = GetParam();
    const TestImage image = workImage(kFmtGray16, 40, 100);
    auto spool = makeSpool(toFile);
    TestSource source(m_hub.hub(), image, 8);
    // The source announces 100 lines and stops after 45, so the spool can learn the real height
    // only from a pull that yields nothing.
    source.setDeliverLines(45);
    ASSERT_EQ(spool->setSource(&source), kErrNone);
    const ChainRun run = test::runChain(*spool, 16, 1000);
    EXPECT_TRUE(run.ok());
    EXPECT_FALSE(spool->isSkipped());
    EXPECT_EQ(run.lines, 45);
    EXPECT_TRUE(std::equal(run.bytes.begin(), run.bytes.end(), image.bytes.begin()));
    // After term the map gives the 45 lines that came, not the 100 announced.
    EXPECT_EQ(run.mapAfterTerm.height(), 45);
    // With 8 lines a pull, five full pulls make 40, a sixth brings 5 and a seventh is empty: 45 /
    // 8 + 2 = 7.
    EXPECT_LE(source.pulls(), 45 / 8 + 2) << "stops at the first pull that yields no lines";
    EXPECT_TRUE(m_folder.entries().empty());
}

INSTANTIATE_TEST_SUITE_P(MemoryAndFile, TimageSpoolCaseTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "File" : "Memory"; });

TEST_F(TimageSpoolTest, CancelAndFileFaultsEndTheJobCleanly)
{
    const TestImage image = workImage(kFmtRgb48, 40, 40);
    {
        auto spool = makeSpool(false);
        TestSource source(m_hub.hub(), image, 8);
        ASSERT_EQ(spool->setSource(&source), kErrNone);
        ASSERT_EQ(spool->init(), kErrNone);
        // The level is raised after init and before the first pull, so getImage has to look at it
        // before it asks upstream for anything.
        m_hub.set(kIMcancelLevel, 3);
        TimageMap map = spool->getOutputMap();
        TlineBuffer buffer(&map);
        ASSERT_TRUE(buffer.resize(8));
        int32_t lines = 8;
        EXPECT_EQ(spool->getImage(&lines, &buffer), kErrCancelled);
        EXPECT_EQ(source.pulls(), 0);
        EXPECT_EQ(spool->term(), kErrNone);
        m_hub.set(kIMcancelLevel, 0);
    }
    {
        // A folder that takes no new file: a clear error, nothing left behind, the chain still ends.
        m_layer.createError = EACCES;
        auto spool = makeSpool(true);
        TestSource source(m_hub.hub(), image, 8);
        ASSERT_EQ(spool->setSource(&source), kErrNone);
        const ChainRun run = test::runChain(*spool, 8);
        // init succeeds because the file is created only at the first pull, where the error shows
        // as kErrTempFile. term still answers kErrNone, so ending the failed job reports no second
        // error.
        EXPECT_EQ(run.init, kErrNone);
        EXPECT_EQ(run.pull, kErrTempFile);
        EXPECT_EQ(run.lines, 0);
        EXPECT_EQ(run.term, kErrNone);
        EXPECT_TRUE(m_folder.entries().empty());
    }
}

TEST_F(TimageSpoolTest, TheDestructorRemovesALeftOverSpoolFile)
{
    const TestImage image = workImage(kFmtRgb48, 40, 40);
    TestSource source(m_hub.hub(), image, 40);
    {
        auto spool = makeSpool(true);
        ASSERT_EQ(spool->setSource(&source), kErrNone);
        ASSERT_EQ(spool->init(), kErrNone);
        TimageMap map = spool->getOutputMap();
        TlineBuffer buffer(&map);
        ASSERT_TRUE(buffer.resize(10));
        int32_t lines = 10;
        ASSERT_EQ(spool->getImage(&lines, &buffer), kErrNone);
        EXPECT_EQ(m_folder.entries().size(), 1u);
        // No term: the job was abandoned.
    }
    EXPECT_TRUE(m_folder.entries().empty());
}

// The spool folder is held from init on: moved aside and replaced at its path before the spool file is
// made, it still receives the file (the codec, which opens by path, is given a path through the open
// folder), and the folder now at the path stays empty.
TEST_F(TimageSpoolTest, TheSpoolFolderIsHeldNotFoundAgainByPath)
{
    const std::filesystem::path folder = m_folder.path() / "spool";
    const std::filesystem::path movedAside = m_folder.path() / "moved";
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    const TestImage image = workImage(kFmtGray16, 40, 40);
    TestSource source(m_hub.hub(), image, 40);
    TimageSpool spool(m_hub.hub(), kImageId, m_layer, folder);
    spool.setMemorySampleLimit(0);
    spool.setFreeSpaceProbe([](const std::filesystem::path&) { return std::optional(kPlentyOfDisk); });
    ASSERT_EQ(spool.configure(0), kErrNone);
    ASSERT_EQ(spool.setSource(&source), kErrNone);
    ASSERT_EQ(spool.init(), kErrNone);
    ASSERT_FALSE(spool.isSkipped());

    // The swap must fall between init, which opens the folder, and the first getImage, which
    // creates the file. Before init, the spool would simply open the new folder.
    std::filesystem::rename(folder, movedAside);
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    TimageMap map = spool.getOutputMap();
    TlineBuffer buffer(&map);
    ASSERT_TRUE(buffer.resize(40));
    int32_t lines = 40;
    ASSERT_EQ(spool.getImage(&lines, &buffer), kErrNone);
    EXPECT_EQ(lines, 40);
    EXPECT_TRUE(std::equal(buffer.data(), buffer.data() + 40 * map.bytesPerLine(), image.bytes.begin()));
    // fileName keeps the path that was asked for although the file lies in the moved folder, so
    // only its last part helps to find the file there.
    ASSERT_EQ(spool.fileName().parent_path(), folder) << "named by the path it was asked for";
    const std::string name = spool.fileName().filename().string();
    const tifftest::LibtiffImage read = tifftest::libtiffRead(movedAside / name);
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(read.pixels, image.bytes);
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    EXPECT_EQ(spool.term(), kErrNone);
    EXPECT_TRUE(std::filesystem::is_empty(movedAside)) << "the spool file is removed from the held folder";
}

} // namespace
} // namespace vortal
