/*
 * Tests the debug dumps a transform stage writes of its source and destination lines, and the disk
 * space that stages reserve. The dump tests steer the stage through a settings file in a scratch
 * folder and follow one order: name the stage, set its source, init, open the dumps, dump lines,
 * then close them or call term. Some replace the writer with a recorder to see the calls, others
 * let the stage write real files and read them back with libtiff. The reservation tests work on
 * one total in the hub's services, which stages on the same hub raise and give back at term.
 */
#include "pipeline/frame/TransformSW.h"
#include "platform/os/DiskSpace.h"
#include "platform/os/FakeClock.h"
#include "platform/os/Settings.h"
#include "platform/os/SettingsFile.h"
#include "support/ScratchFolder.h"
#include "support/StageHarness.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <tiffio.h>
#include <unistd.h>

namespace vortal {
namespace {

using test::ScopedEnv;
using test::ScratchFolder;
using test::TestHub;

/// Settings and temporary folder of one test: the settings file and $TMPDIR point into a scratch folder.
class Diagnostics : public ::testing::Test
{
protected:
    // The initialisers rely on the order of the members: scratch comes first because the other
    // three use its path. The page length starts as not fixed, and a test that needs otherwise
    // sets it on the board.
    Diagnostics()
        : settingsFile(scratch.path() / "settings.ini"), settings("VORTAL_SETTINGS", settingsFile.c_str()),
          tmp("TMPDIR", scratch.path().c_str())
    {
        board.publish(kIMfixedPageLength, 0);
        SetSettingsClock(&settingsClock);
    }
    // The clock is installed by pointer, and this body runs before the members are destroyed, so
    // the pointer is withdrawn while settingsClock still exists.
    ~Diagnostics() override { SetSettingsClock(nullptr); }
    /// Replaces the settings file and lets the time pass after which the engine looks at it again.
    void writeSettings(std::string_view text)
    {
        // Fake time moves by exactly the check interval, so a loop can change the settings for
        // each case without waiting.
        scratch.replaceFile(settingsFile, text);
        settingsClock.advance(SettingsFile::kCheckInterval);
    }

    // Declared first and so destroyed last, after the members that point into the folder.
    ScratchFolder scratch;
    std::filesystem::path settingsFile;
    ScopedEnv settings;
    ScopedEnv tmp;
    TestHub board;
    FakeClock settingsClock;
};

TEST_F(Diagnostics, DumpSwitchesByStageAndKind)
{
    struct Case
    {
        const char* settings;
        const char* stage;
        const char* kind;
        bool expected;
    };
    // The values act as bits for these stages: 1 gives the source dump, 2 the destination dump, 3
    // both. The kind is matched without regard to case, and "txt" stays off even at 3. DNSDebug=4
    // switches on the destination dump of the two dust stages and leaves Tsharp alone.
    const Case cases[] = {
        {"", "Tsharp", "Src", false},
        {"", "Tsharp", "Dst", false},
        {"[SOFTWARE\\Norvale\\Lumaset]\nImageDebugAll=3\n", "Tsharp", "Src", true},
        {"[SOFTWARE\\Norvale\\Lumaset]\nImageDebugAll=3\n", "Tsharp", "dst", true},
        {"[SOFTWARE\\Norvale\\Lumaset]\nImageDebugAll=3\n", "Tsharp", "txt", false},
        {"[SOFTWARE\\Norvale\\Lumaset\\Transform]\nTsharp=1\n", "Tsharp", "Src", true},
        {"[SOFTWARE\\Norvale\\Lumaset\\Transform]\nTsharp=1\n", "Tsharp", "Dst", false},
        {"[SOFTWARE\\Norvale\\Lumaset\\Transform]\nTsharp=1\n", "Tsmooth5", "Src", false},
        {"[SOFTWARE\\Norvale\\Lumaset]\nDNSDebug=4\n", "Tdustnscratch", "Dst", true},
        {"[SOFTWARE\\Norvale\\Lumaset]\nDNSDebug=4\n", "ThwDustnScratchnSmooth", "Dst", true},
        {"[SOFTWARE\\Norvale\\Lumaset]\nDNSDebug=4\n", "Tdustnscratch", "Src", false},
        {"[SOFTWARE\\Norvale\\Lumaset]\nDNSDebug=4\n", "Tsharp", "Dst", false},
        {"[SOFTWARE\\Norvale\\Lumaset]\nImageDebugAll=2\nDNSDebug=2\n", "Tdustnscratch", "Dst", true},
    };
    for (const Case& c : cases) {
        writeSettings(c.settings);
        EXPECT_EQ(Transform::isDebugDumpEnabled(c.stage, c.kind, true), c.expected)
            << c.settings << " " << c.stage << " " << c.kind;
        // With false as the last argument the answer is no in each case, whatever the settings
        // say.
        EXPECT_FALSE(Transform::isDebugDumpEnabled(c.stage, c.kind, false));
    }
}

TEST_F(Diagnostics, WithoutSwitchesNoStageTouchesTheFileSystem)
{
    writeSettings("");
    {
        // The stage lives in a block of its own so that its destructor has run too before the
        // folder is looked for.
        TransformSW stage(board.hub());
        EXPECT_EQ(stage.openDebugDumps(), kErrNone);
        EXPECT_FALSE(stage.srcDump().enabled);
        EXPECT_FALSE(stage.dstDump().enabled);
    }
    std::error_code error;
    EXPECT_FALSE(
        std::filesystem::exists(scratch.path() / ("vortalexpress-" + std::to_string(::geteuid())), error));
}

TEST_F(Diagnostics, DumpNamesTakeTheFirstFreeIndexAndWrapAtTenThousand)
{
    const std::filesystem::path folder = scratch.path() / "dumps";
    // The dumps folder doesn't exist yet, and this call has to create it: the ofstream in the loop
    // below makes files but no folders, so without it no index would ever be taken.
    const std::filesystem::path first = Transform::makeDumpFileName(folder, "Tsharp", "_Src");
    EXPECT_EQ(first.filename(), "Tsharp_Src0000.tif");
    for (int i = 0; i < Transform::kDumpIndexCount; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Tsharp_Src%.4d.tif", i);
        std::ofstream(folder / name) << "x";
        // With 0000 to 0002 in place, the first free index is 3.
        if (i == 2) {
            EXPECT_EQ(Transform::makeDumpFileName(folder, "Tsharp", "_Src").filename(), "Tsharp_Src0003.tif");
        }
    }
    // Now all indices are taken. The name starts again at 0000, and the old file of that name must
    // be gone, so that the new dump begins with no leftover.
    EXPECT_EQ(Transform::makeDumpFileName(folder, "Tsharp", "_Src").filename(), "Tsharp_Src0000.tif");
    EXPECT_FALSE(std::filesystem::exists(folder / "Tsharp_Src0000.tif"));
}

/// A dump writer that records calls and keeps a file in place, as a real one would.
struct FakeDump
{
    // shortLength starts at -1 to tell "finishShort was not called" from a call with 0 lines; rows
    // adds up the counts of all writeRows calls.
    int64_t directories = 0, rows = 0, shortLength = -1;
    bool closed = false;
};

class FakeWriter : public DumpWriter
{
public:
    /// Without a record the calls are counted in the writer itself.
    FakeWriter(const std::filesystem::path& file, FakeDump* record)
        : m_record(record != nullptr ? record : &m_unrecorded)
    {
        // A real file is made so that a test can see whether the stage keeps or deletes it.
        std::ofstream(file) << "x";
    }
    // Here and in the next three methods the comma operator records the call and then yields the
    // result, so the fake reports success every time.
    bool writeDirectory() override { return ++m_record->directories, true; }
    bool writeRows(const uint8_t*, int64_t, int64_t count) override { return m_record->rows += count, true; }
    bool finishShort(int64_t lines) override { return m_record->shortLength = lines, true; }
    Status close() override { return m_record->closed = true, kErrNone; }

private:
    // m_record may point to this member, so the object must stay where it was built; a copy would
    // go on counting in the original.
    FakeDump m_unrecorded;
    FakeDump* m_record;
};

TEST_F(Diagnostics, ShortDumpIsCutUnlessThePageLengthIsFixed)
{
    writeSettings("[SOFTWARE\\Norvale\\Lumaset]\nImageDebugAll=1\n");
    for (int32_t fixedLength : {0, 1}) {
        board.set(kIMfixedPageLength, fixedLength);
        const test::TestImage image = test::TestImage::pattern(kFmtGray8, 8, 100);
        // Declared before the stage, so that it outlives the writer, which holds a pointer to it.
        FakeDump record;
        TransformSW stage(board.hub());
        stage.setName("Tdump");
        stage.setDebugDirectory(scratch.path() / "ImageDebug");
        // A fixed answer of 1 GiB keeps the result independent of the space on the machine that
        // runs the test.
        stage.setFreeSpaceProbe([](const std::filesystem::path&) { return std::optional<int64_t>(1 << 30); });
        // The layout carries the full 100 lines, as the dump is opened before it is known how many
        // will arrive.
        stage.setDumpWriterFactory([&](const std::filesystem::path& file, const DumpLayout& layout) {
            EXPECT_EQ(layout.height, 100);
            EXPECT_EQ(layout.photometric, DumpLayout::kPhotometricGray);
            return std::make_unique<FakeWriter>(file, &record);
        });
        test::TestSource source(board.hub(), image, 60);
        ASSERT_EQ(stage.setSource(&source), kErrNone);
        ASSERT_EQ(stage.init(), kErrNone);
        ASSERT_EQ(stage.openDebugDumps(), kErrNone);
        const std::filesystem::path file = stage.srcDump().fileName;
        EXPECT_EQ(file.filename(), "Tdump_Src0000.tif");
        // 60 of the 100 lines are dumped, which makes the dump a short one.
        const int32_t lines = 60;
        EXPECT_EQ(stage.dumpSrcLines(&lines, image.bytes.data()), kErrNone);
        EXPECT_EQ(stage.closeDebugDumps(), kErrNone);
        EXPECT_EQ(record.directories, 1);
        EXPECT_EQ(record.rows, 60);
        EXPECT_TRUE(record.closed);
        // With a free page length the file is cut to the 60 lines that came and kept. With a fixed
        // one finishShort is not called, the recorder still holds -1, and closing the dumps
        // removes the file.
        EXPECT_EQ(record.shortLength, fixedLength ? -1 : 60);
        EXPECT_EQ(std::filesystem::exists(file), fixedLength == 0);
        EXPECT_EQ(stage.term(), kErrNone);
        // The first round leaves its file behind; without this the second would get index 0001 and
        // fail the name check.
        std::filesystem::remove_all(scratch.path() / "ImageDebug");
    }
}

TEST_F(Diagnostics, RealDumpsAreTiffFilesThatLibtiffReads)
{
    writeSettings("[SOFTWARE\\Norvale\\Lumaset\\Transform]\nTdump=3\n");
    // This turns off libtiff's warnings for the whole process, not just for this test.
    TIFFSetWarningHandler(nullptr);
    const test::TestImage image = test::TestImage::pattern(kFmtRgb48, 9, 40);
    std::filesystem::path file;
    {
        TransformSW stage(board.hub());
        stage.setName("Tdump");
        test::TestSource source(board.hub(), image, 40);
        ASSERT_EQ(stage.setSource(&source), kErrNone);
        ASSERT_EQ(stage.init(), kErrNone);
        ASSERT_EQ(stage.openDebugDumps(), kErrNone);
        // The path is copied out because the file is opened after the stage is gone. No folder and
        // no writer factory are set here, so the stage uses its own defaults for both.
        file = stage.dstDump().fileName;
        ASSERT_TRUE(stage.dstDump().writer != nullptr);
        const int32_t lines = 25; // of 40: the file is cut to 25 rows
        EXPECT_EQ(stage.dumpDstLines(&lines, image.bytes.data()), kErrNone);
        EXPECT_EQ(stage.term(), kErrNone);
    } // the destructor closes the dumps
    // Under the private temporary folder, outside the per-process folders.
    EXPECT_EQ(file.parent_path().filename(), "ImageDebug");
    EXPECT_EQ(file.parent_path().parent_path().filename(), "vortalexpress-" + std::to_string(::geteuid()));
    // libtiff is an independent reader, so the file is not judged by the code that wrote it.
    TIFF* tif = TIFFOpen(file.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    uint32_t width = 0, length = 0;
    uint16_t bits = 0, samples = 0, photometric = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &length);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    EXPECT_EQ(width, 9u);
    EXPECT_EQ(length, 25u);
    EXPECT_EQ(bits, 16);
    EXPECT_EQ(samples, 3);
    EXPECT_EQ(photometric, PHOTOMETRIC_RGB);
    std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(tif)));
    // 9 pixels of 3 samples at 2 bytes each. The check comes first because row.size() is also the
    // length of the comparison with the image line.
    ASSERT_EQ(row.size(), 54u);
    for (uint32_t y = 0; y < length; ++y) {
        ASSERT_EQ(TIFFReadScanline(tif, row.data(), y), 1);
        EXPECT_EQ(std::memcmp(row.data(), image.line(y), row.size()), 0) << y;
    }
    TIFFClose(tif);
}

TEST_F(Diagnostics, TermClosesTheDumpsSoThatTheyCanBeReadWhileTheStageLives)
{
    writeSettings("[SOFTWARE\\Norvale\\Lumaset\\Transform]\nTdump=1\n");
    TIFFSetWarningHandler(nullptr);
    const test::TestImage image = test::TestImage::pattern(kFmtGray16, 12, 30);
    TransformSW stage(board.hub());
    stage.setName("Tdump");
    test::TestSource source(board.hub(), image, 30);
    ASSERT_EQ(stage.setSource(&source), kErrNone);
    ASSERT_EQ(stage.init(), kErrNone);
    ASSERT_EQ(stage.openDebugDumps(), kErrNone);
    ASSERT_TRUE(stage.srcDump().writer != nullptr);
    const std::filesystem::path file = stage.srcDump().fileName;
    const int32_t lines = 30;
    EXPECT_EQ(stage.dumpSrcLines(&lines, image.bytes.data()), kErrNone);
    EXPECT_EQ(stage.term(), kErrNone);
    // The stage is still alive here, so it is term and not the destructor that has to release the
    // writer; what was written must be complete on disk at this point.
    EXPECT_TRUE(stage.srcDump().writer == nullptr) << "the job has ended: its dump is closed";

    TIFF* tif = TIFFOpen(file.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    uint32_t length = 0;
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &length);
    EXPECT_EQ(length, 30u);
    std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(tif)));
    ASSERT_EQ(row.size(), 24u);
    // Reading the last of the 30 lines shows that the end of the image has reached the file. A
    // line is 12 pixels of 2 bytes, 24 in all.
    ASSERT_EQ(TIFFReadScanline(tif, row.data(), 29), 1);
    EXPECT_EQ(std::memcmp(row.data(), image.line(29), row.size()), 0);
    TIFFClose(tif);
}

TEST_F(Diagnostics, IndexedDumpsCarryTheImagePaletteInEitherForm)
{
    writeSettings("[SOFTWARE\\Norvale\\Lumaset\\Transform]\nTdump=1\n");
    // Two entries, {tag, red, green, blue} each, after the count.
    uint16_t words[] = {2, 0, 0x1111, 0x2222, 0x3333, 0, 0x4444, 0x5555, 0x6666};
    // A logical palette: version, count, then red, green, blue, flags bytes per entry.
    uint8_t logical[] = {0x00, 0x03, 2, 0, 0x10, 0x20, 0x30, 0, 0x40, 0x50, 0x60, 0};
    struct Case
    {
        int32_t paletteType;
        std::vector<uint16_t> expected; // all reds, all greens, all blues
    };
    // Type 3 takes the 16-bit words and drops the leading tag of each entry; type 0 takes the
    // logical palette and drops its flags. Both are regrouped from one colour after another into
    // all reds, greens and blues. The bytes of the logical form arrive unscaled, 0x10 as 0x10.
    const Case cases[] = {{3, {0x1111, 0x4444, 0x2222, 0x5555, 0x3333, 0x6666}},
                          {0, {0x10, 0x40, 0x20, 0x50, 0x30, 0x60}}};
    board.publish(kIMcurrentImageID, 4);
    board.publish(kIMpaletteType, 0);
    board.publishPointer(kIMpalette16, words);
    board.publishPointer(kIMdiffusionPalette, logical);
    for (const Case& c : cases) {
        board.set(kIMpaletteType, c.paletteType);
        const test::TestImage image = test::TestImage::pattern(kFmtIndexed8, 8, 4);
        TransformSW stage(board.hub());
        stage.setName("Tdump");
        stage.setDebugDirectory(scratch.path() / "ImageDebug");
        std::vector<uint16_t> colorMap;
        uint16_t photometric = 0;
        // The layout is seen only inside this call, so the two fields are copied out for the
        // checks after openDebugDumps.
        stage.setDumpWriterFactory([&](const std::filesystem::path& file, const DumpLayout& layout) {
            colorMap = layout.colorMap;
            photometric = layout.photometric;
            return std::make_unique<FakeWriter>(file, nullptr);
        });
        test::TestSource source(board.hub(), image, 4);
        ASSERT_EQ(stage.setSource(&source), kErrNone);
        ASSERT_EQ(stage.init(), kErrNone);
        ASSERT_EQ(stage.openDebugDumps(), kErrNone);
        EXPECT_EQ(photometric, DumpLayout::kPhotometricPalette);
        EXPECT_EQ(colorMap, c.expected) << "palette type " << c.paletteType;
        EXPECT_EQ(stage.term(), kErrNone);
    }
}

TEST(DiskReservation, FailsWhenOtherStagesHoldTheRoomAndCountsUntilTerm)
{
    constexpr int64_t kMiB = 1 << 20;
    TestHub board;
    // Stands for 8 MiB held by other stages. The request is 1024 * 1024 bytes times 10, so 10 MiB:
    // it would fit the 15 MiB free by itself, but not on top of the 8.
    board.hub()->Services().reservedDiskTotal = 8 * kMiB;
    TransformSW stage(board.hub());
    stage.setFreeSpaceProbe([](const std::filesystem::path&) { return std::optional<int64_t>(15 * kMiB); });
    TimageMap map;
    map.setFormat(kFmtGray8);
    map.setWidth(1024);
    map.setHeight(1024);
    EXPECT_FALSE(stage.reserveDiskSpace("/any/file.tmp", map, 10));
    // A refused request is counted all the same, 8 + 10 = 18, and term takes back the stage's own
    // 10.
    EXPECT_EQ(stage.getReservedDiskTotal(), 18 * kMiB);
    EXPECT_EQ(stage.term(), kErrNone);
    EXPECT_EQ(stage.getReservedDiskTotal(), 8 * kMiB);

    board.hub()->Services().reservedDiskTotal = 0;
    // With nothing else held, the same 10 MiB fit into 15.
    EXPECT_TRUE(stage.reserveDiskSpace("/any/file.tmp", map, 10));
    EXPECT_EQ(stage.reservedBytes(), 10 * kMiB);
    stage.resetReservedDiskTotal();
    EXPECT_EQ(stage.getReservedDiskTotal(), 0);
}

TEST(DiskReservation, HugeProductsCannotOverflowAndUnknownVolumesAreNotChecked)
{
    TestHub board;
    TransformSW stage(board.hub());
    TimageMap map;
    map.setFormat(kFmtRgbi64);
    map.setWidth(std::numeric_limits<int32_t>::max());
    map.setHeight(std::numeric_limits<int32_t>::max());
    stage.setFreeSpaceProbe([](const std::filesystem::path&) {
        // One less than the largest value, so that a product held at the maximum still exceeds the
        // free space and is refused.
        return std::optional<int64_t>(std::numeric_limits<int64_t>::max() - 1);
    });
    // The three factors alone come to about 2^93, before the bytes per pixel are counted. A
    // wrapped product could look small or negative and pass; the total has to stop at the largest
    // int64_t instead.
    EXPECT_FALSE(stage.reserveDiskSpace("/x", map, std::numeric_limits<int32_t>::max()));
    EXPECT_EQ(stage.getReservedDiskTotal(), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(stage.term(), kErrNone);

    // An empty answer means that the free space is unknown: the request is granted and nothing is
    // booked.
    stage.setFreeSpaceProbe([](const std::filesystem::path&) { return std::optional<int64_t>(); });
    EXPECT_TRUE(stage.reserveDiskSpace("/x", map, 1));
    EXPECT_EQ(stage.reservedBytes(), 0);
}

TEST(DiskReservation, ASaturatedTotalReturnsToWhatTheOtherStagesHold)
{
    constexpr int64_t kHeld = 10;
    TestHub board;
    TransformSW small(board.hub()), huge(board.hub());
    // 2^40 bytes, ample for the small request and far too little for the giant one.
    const auto plenty = [](const std::filesystem::path&) { return std::optional<int64_t>(int64_t{1} << 40); };
    small.setFreeSpaceProbe(plenty);
    huge.setFreeSpaceProbe(plenty);
    TimageMap line;
    line.setFormat(kFmtGray8);
    line.setWidth(kHeld);
    line.setHeight(1);
    TimageMap giant;
    giant.setFormat(kFmtRgbi64);
    giant.setWidth(std::numeric_limits<int32_t>::max());
    giant.setHeight(std::numeric_limits<int32_t>::max());

    EXPECT_TRUE(small.reserveDiskSpace("/x", line, 1));
    EXPECT_FALSE(huge.reserveDiskSpace("/x", giant, 4));
    EXPECT_EQ(huge.getReservedDiskTotal(), std::numeric_limits<int64_t>::max());
    // The total stood at the maximum, so part of the huge request was not counted in it. If the
    // huge stage booked the full maximum as its share, giving that back would leave 0 and the
    // small stage's 10 bytes would be lost; its own term would then reach -10.
    EXPECT_EQ(huge.term(), kErrNone);
    EXPECT_EQ(small.getReservedDiskTotal(), kHeld) << "the small stage still holds its bytes";
    EXPECT_EQ(small.term(), kErrNone);
    EXPECT_EQ(small.getReservedDiskTotal(), 0) << "never below zero";
}

TEST(DiskSpace, StatvfsAnswersForAPathNotYetMade)
{
    ScratchFolder scratch;
    // Neither the folder "not" nor the file exists, and statvfs fails on a missing path, so the
    // answer has to come from a parent that does exist.
    const std::optional<int64_t> bytes = AvailableDiskBytes(scratch.path() / "not" / "yet.tmp");
    ASSERT_TRUE(bytes.has_value());
    EXPECT_GT(*bytes, 0);
}

} // namespace
} // namespace vortal
