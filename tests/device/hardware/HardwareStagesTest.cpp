// The hardware stages: tone tables resampled into any device geometry, the folding of a real lookup-table
// stage, the image-type records, the geometry sent and committed, and the matrix that must reach the
// device once a stage folded into it.

#include "core/base/TinchRect.h"
#include "device/control/FoldControlBlocks.h"
#include "device/hardware/DeviceTestHub.h"
#include "device/hardware/TgeomOskaHW.h"
#include "device/hardware/TimtypOskaHW.h"
#include "device/hardware/TlutOskaHW.h"
#include "device/hardware/TmatrOskaHW.h"
#include "pipeline/frame/PixelFormat.h"
#include "platform/driver/SimulatedScanner.h"
#include "stages/colour/tables/Ttonemap.h"
#include "stages/colour/tone/LutTestSupport.h"
#include "support/StageHarness.h"

#include <cstring>
#include <gtest/gtest.h>
#include <limits>

namespace vortal {
namespace {

using enum DriverCall;

/// A hub with the model's values that the stages read, and a simulated scanner.
struct StageRig
{
    // Publishes the hub values before a test builds any stage on the hub. Tests then change single
    // values through set, and the table geometry through lutGeometry, before the call that has to
    // see the change.
    explicit StageRig(SimulatedScannerConfig config = {})
        : scanner(std::make_shared<SimulatedScanner>(std::move(config)))
    {
        // The default geometry is 4096 entries of two bytes, 8192 bytes per colour, with 4095 as
        // the largest entry.
        lutGeometry(4096, 4095, 2);
        values.publish(kIMuseQUM, 0);
        values.publish(kIMhwColorMatrixAvailable, 0);
        values.publish(kIMhwGeometryFlag, 7);
        values.publish(kIMcurrentImageID, 1);
        values.publish(kIMoutputResolution, 600);
        values.publish(kIMresLevel, 2);
        values.publish(kIMconvFor2400Mode, 0);
        values.publish(kIMuserInterface, 1);
        values.publish(kIMpipelineMode, 0);
        values.publish(kIMdefImageType, 0);
        values.publish(kIMhwBitDepth, 16);
        values.publish(kIMblackWhiteThreshold, 0x8000);
        values.publish(kIMdefBlackWhiteScanChannel, 2);
    }
    void lutGeometry(int32_t entries, int32_t maxValue, int32_t bytes)
    {
        // Publishes ids the constructor has already published, so a test can call it again while a
        // stage is attached. The next programDevice and init then work with the new geometry.
        values.publish(kIMhwLutEntries, entries);
        values.publish(kIMhwLutMaxValue, maxValue);
        values.publish(kIMhwLutBytesPerEntry, bytes);
    }

    // Declaration order matters: errors is built on the hub of values and unpublishes its ids from
    // that hub in its destructor, so values must be built first and destroyed last.
    test::TestHub values;
    test::ErrorBoard errors{values.hub()};
    // Shared because stages take the pointer at construction. A test that wants another
    // configuration replaces this pointer first and builds its stage afterwards, otherwise the
    // stage would keep talking to the earlier scanner.
    std::shared_ptr<SimulatedScanner> scanner;
};

/// Entry i of a resampled table.
uint32_t entryOf(const std::vector<uint8_t>& table, int32_t bytes, int64_t i)
{
    // Tables are raw bytes, so the entry size has to come from the caller. Any size other than 1
    // is read as two bytes in host order: entry 3 then occupies bytes 6 and 7. The memcpy avoids
    // reading a uint16_t through a byte pointer.
    if (bytes == 1)
        return table[static_cast<size_t>(i)];
    uint16_t v = 0;
    std::memcpy(&v, &table[static_cast<size_t>(i) * 2], sizeof v);
    return v;
}

std::unique_ptr<Ttonemap> startCurve()
{
    // Builds, independently of the stage, the curve the device tables are expected to start from:
    // gamma 2.2 with the slope limited by 4. The tests compare block and record contents against
    // it.
    auto curve = std::make_unique<Ttonemap>(Ttonemap::kMaxSize, Ttonemap::kPlain);
    curve->makeGammaLimitedSlope(2.2, 4.0);
    return curve;
}

// --- Tone tables ------------------------------------------------------------------------------------------

TEST(TlutOskaHW, PowerOfTwoGeometriesTakeTheCurveAtEvenStepsShiftedDown)
{
    struct Row
    {
        // step is the distance on the curve between neighbouring table entries, and shift is the
        // number of low bits dropped from a 16-bit value. For 4096 entries entry 4095 reads curve
        // position 4095 * 16 = 65520 and loses 4 bits; for 256 entries entry 255 reads 65280 and
        // loses 8.
        int32_t entries, maxValue, bytes, step, shift;
    };
    const auto gamma = startCurve();
    for (const Row& row : {Row{4096, 4095, 2, 16, 4}, Row{256, 255, 1, 256, 8}}) {
        SCOPED_TRACE(row.entries);
        StageRig rig;
        rig.lutGeometry(row.entries, row.maxValue, row.bytes);
        TlutOskaHW lut(rig.values.hub(), rig.scanner);
        // programDevice hands out the block into which later stages may fold, and init afterwards
        // resamples that block into the byte record. The record is therefore checked only after
        // both calls, in this order.
        ASSERT_EQ(lut.programDevice(), &lut.block());
        ASSERT_EQ(lut.init(), kErrNone);
        const ToneTableRecord& record = lut.record();
        EXPECT_EQ(record.byteSize, static_cast<uint32_t>(row.entries * row.bytes));
        for (const auto* table : {&record.red, &record.green, &record.blue}) {
            ASSERT_EQ(table->size(), record.byteSize);
            for (int64_t i = 0; i < row.entries; ++i)
                ASSERT_EQ(entryOf(*table, row.bytes, i),
                          uint32_t{gamma->get(static_cast<int32_t>(i * row.step))} >> row.shift)
                    << i;
        }
        // The hub must answer with the stage's own record and not a copy, so this compares
        // addresses.
        EXPECT_EQ(lut.CoPublisherGetPointer(kIMhwLutBlock), &lut.record());
    }
}

TEST(TlutOskaHW, AnyGeometryInRangeGivesMonotoneEntriesWithinTheMaximum)
{
    struct Row
    {
        // The rows cover sizes that do not divide the curve evenly, the one-entry table, the
        // largest accepted table, and a maximum of 1, where 65536 entries can only be 0 or 1.
        int32_t entries, maxValue, bytes;
    };
    StageRig rig;
    // One stage serves all rows on purpose. Each pass runs programDevice, init and term, so the
    // arrays must shrink and grow again, for instance from 2000 bytes to 3, to 1 and then to
    // 131072.
    TlutOskaHW lut(rig.values.hub(), rig.scanner);
    for (const Row& row : {Row{1000, 1000, 2}, Row{3, 7, 1}, Row{1, 1, 1}, Row{65536, 65535, 2},
                           Row{4095, 255, 1}, Row{17, 65534, 2}, Row{65536, 1, 1}}) {
        SCOPED_TRACE(::testing::Message() << row.entries << " " << row.maxValue << " " << row.bytes);
        rig.lutGeometry(row.entries, row.maxValue, row.bytes);
        ASSERT_NE(lut.programDevice(), nullptr);
        ASSERT_EQ(lut.init(), kErrNone); // the arrays follow every change of geometry
        const ToneTableRecord& record = lut.record();
        ASSERT_EQ(record.byteSize, static_cast<uint32_t>(row.entries * row.bytes));
        ASSERT_EQ(record.red.size(), record.byteSize);
        uint32_t previous = 0;
        for (int64_t i = 0; i < row.entries; ++i) {
            const uint32_t e = entryOf(record.green, row.bytes, i);
            ASSERT_LE(e, static_cast<uint32_t>(row.maxValue)) << i;
            ASSERT_GE(e, previous) << i;
            previous = e;
        }
        // The first entry must be 0 whatever the geometry. For the one-entry row this means the
        // only entry is 0 and not the maximum.
        EXPECT_EQ(entryOf(record.blue, row.bytes, 0), 0u);
        EXPECT_EQ(lut.term(), kErrNone);
    }
}

TEST(TlutOskaHW, NoBlockWhenTheDeviceTakesNoTablesOrTheirGeometryIsRefused)
{
    struct Row
    {
        const char* name;
        bool takes;
        int32_t entries, maxValue, bytes;
    };
    // Each row breaks one condition. Entries must lie in 1 to 65536, an entry has one or two
    // bytes, and the maximum must be at least 1 and fit the entry: 256 needs nine bits, so it is
    // refused with one byte. The previous test shows the limits themselves being accepted.
    for (const Row& row : {Row{"no tables", false, 256, 255, 1}, Row{"no entries", true, 0, 255, 1},
                           Row{"too many entries", true, 65537, 255, 1},
                           Row{"three bytes", true, 256, 255, 3}, Row{"one-byte maximum", true, 256, 256, 1},
                           Row{"zero maximum", true, 256, 0, 2}, Row{"negative maximum", true, 256, -1, 2}}) {
        SCOPED_TRACE(row.name);
        SimulatedScannerConfig config;
        config.takesToneTables = row.takes;
        StageRig rig(config);
        rig.lutGeometry(row.entries, row.maxValue, row.bytes);
        TlutOskaHW lut(rig.values.hub(), rig.scanner);
        // A null block tells the fold that there is nothing to fold into, so later stages keep
        // their own work. It is not an error: init still succeeds, and the block stays an
        // identity.
        EXPECT_EQ(lut.programDevice(), nullptr);
        EXPECT_TRUE(lut.block().red->isIdentity());
        EXPECT_EQ(lut.init(), kErrNone);
        if (row.takes) {
            EXPECT_EQ(lut.record().byteSize, 0u);
        }
    }
    // The geometry is valid here, and each pass meets just one of the two other conditions: first
    // kIMuseQUM set without deep pixels, then deep pixels with kIMuseQUM clear. Either one alone
    // must suppress the block.
    for (const bool deep : {false, true}) {
        StageRig rig;
        rig.values.set(kIMuseQUM, deep ? 0 : 1);
        TlutOskaHW lut(rig.values.hub(), rig.scanner);
        lut.setDeepPixel(deep);
        EXPECT_EQ(lut.programDevice(), nullptr);
        EXPECT_TRUE(lut.block().blue->isIdentity());
    }
}

/// A real lookup-table stage folds its curve into the device curves; the next scan starts from the 2.2
/// gamma curves again.
TEST(TlutOskaHW, AFoldedTlutIsUndoneForTheNextScan)
{
    StageRig rig;
    test::publishDeviceValues(rig.values, 0, 16, 1, 1);
    TlutOskaHW lut(rig.values.hub(), rig.scanner);
    test::TestLut stage(rig.values.hub());
    auto scramble = test::scrambleCurve(40503, 17);
    // The reference is taken before the move, because scramble is null afterwards. It relies on
    // the stage holding the same curve object for the rest of the test.
    const Ttonemap& folded = *scramble;
    stage.setCommon(std::move(scramble));
    stage.arm();

    foldControlBlocks(&lut, &stage);
    EXPECT_FALSE(stage.doesSoftwareWork());
    const auto gamma = startCurve();
    // The order of composition is what counts: x goes through the gamma curve first, and the
    // stage's curve is applied to that result. The scrambled curve would give other values if the
    // two were swapped.
    for (int32_t x : {0, 1, 100, 4096, 30000, 65535})
        EXPECT_EQ(lut.block().red->get(x), folded.get(gamma->get(x))) << x;
    // init uses the folded block and term then clears it to the identity. Without that reset the
    // next scan would apply the stage's curve a second time on top of its own fold.
    ASSERT_EQ(lut.init(), kErrNone);
    ASSERT_EQ(lut.term(), kErrNone);
    EXPECT_TRUE(lut.block().red->isIdentity());

    ASSERT_EQ(lut.programDevice(), &lut.block());
    EXPECT_FALSE(lut.block().red->differs(*gamma));
    EXPECT_FALSE(lut.block().blue->differs(*gamma));
}

TEST(TlutOskaHW, WithoutDeviceTablesTheTlutMapsInSoftwareAsAPlainLookup)
{
    SimulatedScannerConfig config;
    config.takesToneTables = false;
    StageRig rig(config);
    test::publishDeviceValues(rig.values, 0, 16, 1, 1);
    TlutOskaHW lut(rig.values.hub(), rig.scanner);
    test::TestLut stage(rig.values.hub());
    stage.setCommon(test::scrambleCurve(69069, 5));
    stage.arm();
    foldControlBlocks(&lut, &stage);
    // With no device block to fold into, the stage must keep its mapping and do it in software,
    // the opposite of the previous test.
    EXPECT_TRUE(stage.doesSoftwareWork());

    const TimageMap map = test::work16Map(kFmtRgb48, 23, 11);
    const std::vector<uint16_t> words = test::wholeImage(map);
    const test::ChainRun run = test::runStage(stage, test::wordsImage(map, words), 4);
    ASSERT_TRUE(run.ok());
    ASSERT_EQ(run.bytes.size(), words.size() * 2);
    const Ttonemap& curve = *stage.commonMap();
    // Each output word must be the curve's value at exactly the input word. The 2.2 start curve
    // plays no part in the expected value, since it belongs to the device tables that are absent
    // here.
    for (size_t i = 0; i < words.size(); ++i) {
        uint16_t got = 0;
        std::memcpy(&got, &run.bytes[i * 2], 2);
        ASSERT_EQ(got, curve.get(words[i])) << i;
    }
}

TEST(TlutOskaHW, LineArtAsksForOneBitAndBuildsThresholdTables)
{
    StageRig rig;
    rig.lutGeometry(256, 255, 1);
    TlutOskaHW lut(rig.values.hub(), rig.scanner);
    lut.setSourceMode(TlutOskaHW::kSourceLineArt);
    // In line-art mode the stage returns a different block, one holding thresholds and not curves,
    // provided the device agrees to deliver one bit. The channel 2 in the request below comes from
    // kIMdefBlackWhiteScanChannel.
    ASSERT_EQ(lut.programDevice(), &lut.thresholdBlock());
    EXPECT_EQ(rig.scanner->recorded().imageTypeRequests.back(), (ImageTypeRecord{2, 1, 0}));
    lut.thresholdBlock().fill(100); // as the threshold stage folds
    ASSERT_EQ(lut.init(), kErrNone);
    // A threshold of 100 makes a step table: entry 99 is 0, entry 100 is already the maximum 255.
    // The threshold value itself thus belongs to the upper side.
    for (int64_t i = 0; i < 256; ++i)
        ASSERT_EQ(entryOf(lut.record().red, 1, i), i < 100 ? 0u : 255u) << i;
    EXPECT_EQ(lut.getOutputMap().format(), kFmtLineArt1);

    // A device that will not deliver one bit: the tone block as usual.
    SimulatedScannerConfig config;
    // The device answers eight bits to a one-bit request. The stage has to go by the answer, so it
    // returns the tone block although the source mode is halftone. The halftone request differs
    // from line art in its threshold: 0x8000 shifted down by 8 is 0x80.
    config.imageTypeAnswer = ImageTypeRecord{2, 8, 0};
    StageRig refusing(config);
    TlutOskaHW tone(refusing.values.hub(), refusing.scanner);
    tone.setSourceMode(TlutOskaHW::kSourceHalftone);
    EXPECT_EQ(tone.programDevice(), &tone.block());
    EXPECT_EQ(refusing.scanner->recorded().imageTypeRequests.back(), (ImageTypeRecord{2, 1, 0x80}));
}

// --- Image type -------------------------------------------------------------------------------------------

TEST(TimtypOskaHW, TypeRecordsAndFormatsFollowTheirTables)
{
    StageRig rig;
    TimtypOskaHW stage(rig.values.hub(), rig.scanner);
    struct Type
    {
        int32_t type;
        ImageTypeRecord record;
    };
    // kIMdefBlackWhiteScanChannel 2 gives channel 2; kIMblackWhiteThreshold 0x8000 gives threshold 128.
    for (const Type& t : {Type{0, {0, 8, 0}}, Type{3, {0, 8, 0}}, Type{6, {0, 8, 0}}, Type{12, {2, 8, 0}},
                          Type{19, {2, 8, 0}}, Type{5, {0, 10, 0}}, Type{16, {2, 10, 0}}, Type{8, {0, 12, 0}},
                          Type{17, {2, 12, 0}}, Type{9, {0, 16, 0}}, Type{11, {0, 16, 0}},
                          Type{18, {2, 16, 0}}, Type{14, {2, 4, 0}}, Type{22, {2, 1, 0}},
                          Type{24, {2, 1, 128}}, Type{7, {0, 8, 0}}, Type{26, {0, 8, 0}}})
        EXPECT_EQ(stage.makeTypeRecord(t.type), t.record) << t.type;
    // The setting is changed while the stage exists, so the record must be made from the current
    // hub value. Settings 2 to 4 pass through as the channel; 1 and the values outside the range,
    // 0 and 9, give channel 5.
    for (const auto& [setting, channel] : {std::pair{1, 5}, {2, 2}, {3, 3}, {4, 4}, {0, 5}, {9, 5}}) {
        rig.values.set(kIMdefBlackWhiteScanChannel, setting);
        EXPECT_EQ(stage.makeTypeRecord(12).channel, channel) << setting;
    }

    struct Format
    {
        ImageTypeRecord record;
        std::optional<uint32_t> format;
    };
    // The reverse direction, from a record to a format. Depth and channel choose together: eight
    // bits give 0, 3 or 12 for channels 0, 6 and 5. Depths without a format give nullopt, and that
    // includes four bits although type 14 above asks for them.
    for (const Format& f :
         {Format{{0, 1, 0}, 22}, Format{{5, 1, 9}, 24}, Format{{0, 8, 0}, 0}, Format{{6, 8, 0}, 3},
          Format{{5, 8, 0}, 12}, Format{{0, 10, 0}, 5}, Format{{2, 10, 0}, 16}, Format{{0, 12, 0}, 8},
          Format{{3, 12, 0}, 17}, Format{{0, 16, 0}, 9}, Format{{6, 16, 0}, 11}, Format{{5, 16, 0}, 18},
          Format{{0, 7, 0}, std::nullopt}, Format{{0, 4, 0}, std::nullopt}})
        EXPECT_EQ(stage.formatFromRecord(f.record), f.format)
            << f.record.channel << " " << f.record.bitsPerSample;
}

TEST(TimtypOskaHW, TheDeviceAnswerGivesTheOutputFormat)
{
    struct Row
    {
        const char* name;
        bool deep;
        int32_t ui, mode, defType, depth;
        std::optional<ImageTypeRecord> answer;
        int32_t type;
        ImageTypeRecord request;
        Status init;
        uint32_t format;
    };
    // request is what the stage must send, format what it must announce after the answer. In the
    // first row the record {0, 8, 0} would map to format 0, yet type 6 is kept. In the third the
    // device answers channel 5 to a request for channel 2, and the format is still 18.
    const Row rows[] = {
        {"8-bit colour keeps its gamma form", false, 1, 0, 0, 16, std::nullopt, 6, {0, 8, 0}, kErrNone, 6},
        {"document grey", false, 0, 1, 2, 16, std::nullopt, 19, {2, 8, 0}, kErrNone, 19},
        {"deep document grey", true, 0, 1, 0, 16, ImageTypeRecord{5, 16, 0}, 18, {2, 16, 0}, kErrNone, 18},
        {"deep colour at 12 bits", true, 1, 0, 0, 12, std::nullopt, 8, {0, 12, 0}, kErrNone, 8},
        {"deep colour at 10 bits", true, 1, 0, 0, 10, std::nullopt, 5, {0, 10, 0}, kErrNone, 5},
        {"an answer of no known depth",
         false,
         1,
         0,
         0,
         16,
         ImageTypeRecord{0, 7, 0},
         6,
         {0, 8, 0},
         kErrDeviceFailure,
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SimulatedScannerConfig config;
        config.imageTypeAnswer = row.answer;
        StageRig rig(config);
        rig.values.set(kIMuserInterface, row.ui);
        rig.values.set(kIMpipelineMode, row.mode);
        rig.values.set(kIMdefImageType, row.defType);
        rig.values.set(kIMhwBitDepth, row.depth);
        TimtypOskaHW stage(rig.values.hub(), rig.scanner);
        stage.setDeepPixel(row.deep);
        // An unusable answer does not show here: programDevice returns the block with the type
        // filled in for every row, and only init reports kErrDeviceFailure. The format in that
        // failing row is not compared.
        ASSERT_EQ(stage.programDevice(), &stage.block());
        EXPECT_EQ(stage.block().deviceImageType, row.type);
        EXPECT_EQ(stage.init(), row.init);
        EXPECT_EQ(rig.scanner->recorded().imageTypeRequests.back(), row.request);
        if (row.init == kErrNone) {
            EXPECT_EQ(stage.getOutputMap().format(), row.format);
        }
    }
}

// --- Geometry ---------------------------------------------------------------------------------------------

TEST(TgeomOskaHW, SendsTheCurrentImagesRectangleAndCommitsWhatTheDeviceAccepts)
{
    StageRig rig;
    TinchRect rect(-30, 60, 570, 960, 300.0); // starts left of the scan bed
    // The hub is given the address of a local, so rect has to stay in place while the stage reads
    // it.
    rig.values.publishPointer(kIMrotatedSourceRect, &rect);
    SimulatedScannerConfig config;
    config.rowFilterMode = 5;
    rig.scanner = std::make_shared<SimulatedScanner>(config);
    TgeomOskaHW geometry(rig.values.hub(), rig.scanner);
    test::PostLog posts(rig.values.hub(), {kIMscanWindow});
    // The same rectangle expressed at 600, the published kIMoutputResolution. It supplies the
    // expected pixel counts, while rect supplies the window in its own 300 units.
    TinchRect output = rect;
    output.setResolution(600.0);

    ASSERT_EQ(geometry.programDevice(), &geometry.block());
    // Taken as a copy because init sends a geometry again, and another recorded request could move
    // the vector's elements.
    const GeometryRecord sent = rig.scanner->recorded().geometryRequests.back();
    // The left edge of -30 is moved to 0 while the width stays that of the whole rectangle. The
    // window is shifted onto the bed and not cut by 30.
    EXPECT_EQ(sent.left, 0);
    EXPECT_EQ(sent.top, 60);
    EXPECT_EQ(sent.width, rect.pixelWidth());
    EXPECT_EQ(sent.height, rect.pixelHeight());
    EXPECT_EQ(sent.pixelWidth, output.pixelWidth());
    EXPECT_EQ(sent.pixelHeight, output.pixelHeight());
    EXPECT_EQ(sent.xResolution, 600);
    EXPECT_EQ(rig.scanner->recorded().geometryFlag, 7);
    EXPECT_EQ(rig.scanner->callLog().count(kSetGeometryWithRowFilter), 1);

    // init is the step that commits: the output map, the scan window and the row filter mode are
    // checked only after it.
    ASSERT_EQ(geometry.init(), kErrNone);
    const TimageMap& map = geometry.getOutputMap();
    EXPECT_EQ(map.width(), output.pixelWidth());
    EXPECT_EQ(map.height(), output.pixelHeight());
    EXPECT_EQ(map.xResolution(), 600u);
    EXPECT_EQ(map.percentX(), 100u);
    EXPECT_EQ(map.level(), 2u);
    // The window lists vertical before horizontal, that is top, left, bottom, right. It uses the
    // units of the source rectangle and not the output pixels that size the map.
    EXPECT_EQ(geometry.scanWindow(), TpixelRect(60, 0, 60 + rect.pixelHeight(), rect.pixelWidth()));
    // The rig published 0 and the scanner was configured with row filter mode 5, so a 5 here shows
    // that the device's answer was written back to the hub.
    EXPECT_EQ(rig.values.value(kIMconvFor2400Mode), 5);
    EXPECT_EQ(posts.count(kIMscanWindow), 1);
}

TEST(TgeomOskaHW, ARefusedGeometryKeepsMapAndWindow)
{
    StageRig rig;
    SimulatedScannerConfig config;
    config.facets = withFacet(allDeviceFacets(), DeviceFacet::kExtension1, false);
    GeometryRecord refused;
    refused.pixelWidth = 300000; // wider than any line the engine takes
    refused.pixelHeight = 10;
    refused.xResolution = refused.yResolution = 300;
    // The device's answer, and not the request, is what is out of bounds here. The stage must
    // judge what comes back before it commits it.
    config.geometryAnswer = refused;
    rig.scanner = std::make_shared<SimulatedScanner>(config);
    TgeomOskaHW geometry(rig.values.hub(), rig.scanner);
    test::PostLog posts(rig.values.hub(), {kIMscanWindow});
    (void)geometry.programDevice();
    // A refused geometry is not a failure of init. The stage keeps its default map, an empty
    // window and the default pixel width, and posts nothing, so listeners do not react to a window
    // that never changed.
    ASSERT_EQ(geometry.init(), kErrNone);
    // Two calls, one from programDevice and one from init.
    EXPECT_EQ(rig.scanner->callLog().count(kSetGeometry), 2); // the base form without extension 1
    EXPECT_EQ(geometry.getOutputMap().width(), TimageMap().width());
    EXPECT_EQ(geometry.scanWindow(), TpixelRect());
    EXPECT_EQ(geometry.block().pixelWidth, TgeomControl::kDefaultPixelWidth);
    EXPECT_EQ(posts.count(kIMscanWindow), 0);
}

// --- Matrix -----------------------------------------------------------------------------------------------

TEST(TmatrOskaHW, SendsTheCalibrationMatrixOrTheIdentityWithTheAdapter)
{
    ColourMatrix calibration{1.1, 0.1, 0, 0, 0.9, 0, 0, 0, 1};
    // Both passes have a calibration matrix available. Only kIMuseQUM differs, and when it is set
    // the identity must be sent in place of the calibration.
    for (const bool adapter : {false, true}) {
        StageRig rig;
        rig.values.set(kIMhwColorMatrixAvailable, 1);
        rig.values.set(kIMuseQUM, adapter);
        rig.values.publishPointer(kIMhwColorMatrix, &calibration);
        TmatrOskaHW matrix(rig.values.hub(), rig.scanner);
        ASSERT_EQ(matrix.programDevice(), &matrix.block());
        ASSERT_EQ(matrix.init(), kErrNone);
        EXPECT_EQ(rig.scanner->recorded().colourMatrices.back(),
                  adapter ? kIdentityColourMatrix : calibration);
    }
    // A matrix with a non-finite element counts as the identity; without a device matrix nothing is sent.
    ColourMatrix broken = calibration;
    // Element 4 is the middle of the diagonal. One NaN is enough to discard the whole matrix, not
    // just that element.
    broken[4] = std::numeric_limits<double>::quiet_NaN();
    StageRig rig;
    rig.values.set(kIMhwColorMatrixAvailable, 1);
    rig.values.publishPointer(kIMhwColorMatrix, &broken);
    TmatrOskaHW matrix(rig.values.hub(), rig.scanner);
    (void)matrix.programDevice();
    EXPECT_TRUE(matrix.block().matrix.isNearIdentity());
    StageRig none;
    TmatrOskaHW absent(none.values.hub(), none.scanner);
    // This rig keeps kIMhwColorMatrixAvailable at 0, so there is no block to fold into, init still
    // succeeds and the device receives no matrix call.
    EXPECT_EQ(absent.programDevice(), nullptr);
    ASSERT_EQ(absent.init(), kErrNone);
    EXPECT_TRUE(none.scanner->recorded().colourMatrices.empty());
}

TEST(TmatrOskaHW, AFailedSendFailsInitOnlyWhenAStageFoldedIntoTheBlock)
{
    for (const bool folded : {false, true}) {
        SCOPED_TRACE(folded ? "folded" : "unchanged");
        StageRig rig;
        rig.values.set(kIMhwColorMatrixAvailable, 1);
        rig.scanner->failCall(kSetColourMatrix, kDrvFail);
        TmatrOskaHW matrix(rig.values.hub(), rig.scanner);
        (void)matrix.programDevice();
        if (folded)
            matrix.block().matrix.setElement(0, 1, 0.25);
        // A stage that folded its matrix into the block has given up its own work, so losing the
        // send would lose its colour change: init must fail and leave an error record. With an
        // unchanged block nothing is lost, and the failed send passes without a record.
        EXPECT_EQ(matrix.init(), folded ? kErrDeviceFailure : kErrNone);
        EXPECT_EQ(rig.errors.records.empty(), !folded);
        ASSERT_EQ(matrix.term(), kErrNone);
        EXPECT_TRUE(matrix.block().matrix.isNearIdentity()); // reset for the next scan
    }
}

} // namespace
} // namespace vortal
