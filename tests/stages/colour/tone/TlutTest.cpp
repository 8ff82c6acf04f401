/*
 * Tests the lookup stage in its two ways of working: mapping strips of samples in software, and
 * folding its curves into the device's tables so that the lines then pass untouched. Expected
 * images come from a plain loop over the whole image, which knows nothing of strips. The scrambled
 * curves have the form (s x a + b) mod 65536 with an odd a, so no two inputs share an output and a
 * wrong curve or a second pass shows up. Arming puts the stage in software for a job; a tone-table
 * offer answered with 2 takes it out until the next arming.
 */
#include "device/control/TcompressionControl.h"
#include "device/control/TlutControl.h"
#include "device/control/TmatrixControl.h"
#include "stages/colour/tone/LutTestSupport.h"
#include "support/StageHarness.h"

#include <cstring>
#include <gtest/gtest.h>

namespace vortal {
namespace {

using test::scrambleCurve;
using test::TestBoard;
using test::TestLut;
using test::TestSource;
using test::work16Map;

/// The plain whole-image result: every sample through the common curve, or samples 0-2 of each pixel
/// through the channel curves with the rest kept.
std::vector<uint16_t> expectedImage(std::vector<uint16_t> image, const TimageMap& map, const TestLut& lut,
                                    bool channels)
{
    // The position i % spp tells the channel only if the lines follow each other without padding
    // samples. The image is taken by value, so the caller's copy stays as the input.
    const size_t spp = map.samples();
    for (size_t i = 0; i < image.size(); ++i) {
        uint16_t& s = image[i];
        // The common curve applies to each sample of the pixel, infrared included.
        if (!channels) {
            s = lut.commonMap()->get(s);
            continue;
        }
        const size_t c = i % spp;
        // A fourth sample finds no curve here and keeps its value.
        const Ttonemap* curve = c == 0   ? lut.redMap()
                                : c == 1 ? lut.greenMap()
                                : c == 2 ? lut.blueMap()
                                         : nullptr;
        if (curve != nullptr)
            s = curve->get(s);
    }
    return image;
}

struct StripCase
{
    const char* name;
    uint32_t format;
    int16_t mode;
    // This is not the same as the mode: a three-curve stage falls back to its common curve on grey
    // data.
    bool expectChannels; // the channel curves apply; else the common curve
};

constexpr StripCase kStripCases[] = {
    {"rgb48, one curve", kFmtRgb48, Tlut::kModeCommon, false},
    {"rgb48, three curves", kFmtRgb48, Tlut::kModeChannels, true},
    {"rgbi64, three curves, infrared kept", kFmtRgbi64, Tlut::kModeChannels, true},
    {"rgbi64, one curve on every sample", kFmtRgbi64, Tlut::kModeCommon, false},
    {"grey16, three-curve stage uses its common curve", kFmtGray16, Tlut::kModeChannels, false},
    {"grey16, one curve", kFmtGray16, Tlut::kModeCommon, false},
};

class TlutStrips : public ::testing::TestWithParam<StripCase>
{};

/// Strip height changes nothing: every height gives the plain whole-image result.
TEST_P(TlutStrips, EqualsTheWholeImageLookupAtEveryStripHeight)
{
    const StripCase& c = GetParam();
    const TimageMap map = work16Map(c.format, 37, 29);
    const std::vector<uint16_t> image = test::wholeImage(map);
    // On 29 lines these heights cover single lines, an uneven last strip (7 leaves 1 line, 16
    // leaves 13), an exact fit and a strip taller than the image.
    for (int32_t strip : {1, 2, 7, 16, 29, 64}) {
        // Hub, source and stage are new for each height, so nothing carries over from one height
        // to the next.
        CollaboratorHub hub;
        const test::TestImage served = test::wordsImage(map, image);
        TestSource source(&hub, served);
        TestLut lut(&hub);
        lut.setMode(c.mode);
        // The four curves all differ, so a sample sent through the wrong one does not match. The
        // first maps 2 to (2 x 40503 + 17) mod 65536 = 15487.
        lut.setCommon(scrambleCurve(40503, 17));
        lut.setChannels(scrambleCurve(2654435761u, 3), scrambleCurve(48271, 5), scrambleCurve(69069, 11));
        ASSERT_EQ(lut.setSource(&source), kErrNone);
        const std::vector<uint16_t> got = test::runChain(lut, strip).samples16();
        ASSERT_EQ(got.size(), image.size()) << c.name << ", strip " << strip;
        EXPECT_TRUE(got == expectedImage(image, map, lut, c.expectChannels)) << c.name << ", strip " << strip;
        // A second job on the same stage gives the same.
        EXPECT_TRUE(test::runChain(lut, strip).samples16() == got)
            << c.name << ", second job, strip " << strip;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, TlutStrips, ::testing::ValuesIn(kStripCases));

/// One strip through a stage set up by the test, mapped in place; answers the status.
struct InPlace
{
    TimageMap map;
    std::vector<uint16_t> before;
    std::vector<uint16_t> after;
    // Starts as success and is replaced by the answer of getImage, or by kErrInvalid when init
    // fails.
    Status status = kErrNone;
};

// Runs one whole job by hand, with a single strip as tall as the image, so that a test can look at
// the status of the one getImage call.
InPlace runOnce(TestLut& lut, CollaboratorHub& hub, const TimageMap& map)
{
    InPlace r;
    r.map = map;
    r.before = test::wholeImage(map);
    const test::TestImage served = test::wordsImage(map, r.before);
    TestSource source(&hub, served);
    (void)lut.setSource(&source);
    // Any failure of init is reported as kErrInvalid, and the after image stays empty.
    if (lut.init() != kErrNone) {
        r.status = kErrInvalid;
        return r;
    }
    // The strip takes its layout from the stage's output map, which is read after init.
    TlineBuffer strip(&lut.outMap());
    if (!strip.resize(map.height()))
        return r;
    int32_t lines = map.height();
    r.status = lut.getImage(&lines, &strip);
    const uint16_t* d = strip.row16(0).data();
    // The samples are copied out because the strip's memory goes away with this call. The length
    // uses the line count as getImage left it, not the height asked for.
    r.after.assign(d, d + static_cast<size_t>(strip.bytesPerLine() / 2) * static_cast<size_t>(lines));
    (void)lut.term();
    (void)lut.setSource(nullptr);
    // The source is local to this function while the stage belongs to the caller, so the stage has
    // been ended and detached from it before the return.
    return r;
}

TEST(TlutEdges, MissingCurvesAndNonSixteenBitDataPassUnchanged)
{
    CollaboratorHub hub;
    {
        TestLut lut(&hub); // three-curve stage, grey data, no common curve
        lut.setMode(Tlut::kModeChannels);
        lut.setChannels(scrambleCurve(3, 1), scrambleCurve(5, 1), scrambleCurve(7, 1));
        const InPlace r = runOnce(lut, hub, work16Map(kFmtGray16, 9, 3));
        EXPECT_EQ(r.status, kErrNone);
        EXPECT_EQ(r.after, r.before);
    }
    {
        TestLut lut(&hub); // three-curve stage on colour data with only two channel curves
        lut.setMode(Tlut::kModeChannels);
        // With blue missing, the stage uses neither the two curves it has nor the common one: the
        // whole pixel passes unchanged.
        lut.setChannels(scrambleCurve(3, 1), scrambleCurve(5, 1), nullptr);
        lut.setCommon(scrambleCurve(7, 1));
        const InPlace r = runOnce(lut, hub, work16Map(kFmtRgb48, 9, 3));
        EXPECT_EQ(r.after, r.before);
    }
}

TEST(TlutEdges, EightBitDataOfOddLineLengthIsNotReadAsSamples)
{
    // An 8-bit grey line of 7 bytes: a 16-bit walk would map half a sample past the pixels.
    CollaboratorHub hub;
    TestLut lut(&hub);
    lut.setCommon(scrambleCurve(40503, 17));
    TimageMap map;
    map.setFormat(kFmtGray8);
    map.setWidth(7);
    map.setHeight(5);
    // The test depends on an odd line length, so it stops here if the map pads its lines.
    ASSERT_EQ(map.bytesPerLine() % 2, 1);
    std::vector<uint8_t> bytes(static_cast<size_t>(map.bytesPerLine() * map.height()));
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 37);
    const std::vector<uint8_t> before = bytes;
    // There is no source and so no init; arming by hand puts the stage to work.
    lut.arm();
    // The strip is laid over the test's own bytes, so a write by the stage would show in them
    // directly.
    TlineBuffer strip(&map, map.height(), bytes.data());
    int32_t lines = map.height();
    EXPECT_EQ(lut.getImage(&lines, &strip), kErrNone); // no upstream: the stage works on the strip alone
    EXPECT_EQ(bytes, before);
}

TEST(TlutEdges, ShortCurveReadsItsLastEntryBeyondItsEnd)
{
    CollaboratorHub hub;
    TestLut lut(&hub);
    auto curve = std::make_unique<Ttonemap>(256, Ttonemap::kPlain); // identity 0..255
    lut.setCommon(std::move(curve));
    const InPlace r = runOnce(lut, hub, work16Map(kFmtGray16, 11, 4));
    ASSERT_EQ(r.after.size(), r.before.size());
    // An input of 40 gives 40, while 300 lies past the 256 entries and reads the last one, 255.
    for (size_t i = 0; i < r.before.size(); ++i)
        EXPECT_EQ(r.after[i], std::min<uint16_t>(r.before[i], 255)) << i;
}

TEST(TlutEdges, InvalidModeIsRefusedWhenAStripArrives)
{
    CollaboratorHub hub;
    TestLut lut(&hub);
    // Only the one-curve and three-curve modes exist; setMode accepts the value, and the refusal
    // shows in the job's status.
    lut.setMode(2);
    lut.setCommon(scrambleCurve(3, 1));
    EXPECT_EQ(runOnce(lut, hub, work16Map(kFmtGray16, 4, 2)).status, kErrInvalid);
}

TEST(TlutEdges, ACurveReplacedAfterSetUpIsTheOneUsed)
{
    CollaboratorHub hub;
    const TimageMap map = work16Map(kFmtGray16, 5, 2);
    std::vector<uint16_t> image = test::wholeImage(map);
    const test::TestImage served = test::wordsImage(map, image);
    TestSource source(&hub, served);
    TestLut lut(&hub);
    lut.setCommon(scrambleCurve(3, 1));
    ASSERT_EQ(lut.setSource(&source), kErrNone);
    ASSERT_EQ(lut.init(), kErrNone);
    // The stage owns its curves, so a pointer to the first one kept since init would now point to
    // freed memory. The curve has to be looked up when the strip is mapped.
    lut.setCommon(scrambleCurve(5, 2)); // the first curve is gone now
    TlineBuffer strip(&lut.outMap());
    ASSERT_TRUE(strip.resize(2));
    int32_t lines = 2;
    ASSERT_EQ(lut.getImage(&lines, &strip), kErrNone);
    // The cast takes the result modulo 65536, as the curve does: 30000 x 5 + 2 = 150002 becomes
    // 18930.
    for (size_t i = 0; i < image.size(); ++i)
        EXPECT_EQ(strip.row16(0).data()[i], static_cast<uint16_t>(image[i] * 5 + 2)) << i;
}

// --- Folding into the device's tone tables -----------------------------------------------------------

/// The device's three curves, the identity as at the start of a scan, and their block.
struct DeviceTables
{
    Ttonemap red{Ttonemap::kMaxSize, Ttonemap::kPlain};
    Ttonemap green{Ttonemap::kMaxSize, Ttonemap::kPlain};
    Ttonemap blue{Ttonemap::kMaxSize, Ttonemap::kPlain};
    // The block is given the addresses of the three curves above, so a fold can be read back from
    // them.
    TlutControl block{&red, &green, &blue};
};

struct FoldCase
{
    const char* name;
    int16_t mode;
    bool equalChannels; // the stage's three curves are equal
    // The four values published for the device before the offer; together with the mode and the
    // equality of the curves they decide the answer.
    int32_t deep, depth, lut10, perChannel;
    // Here 2 means that the device took over the stage's work, and 3 that the stage goes on in
    // software.
    int32_t answer;
};

// A deep 10-bit scan needs 10-bit tables in either mode. Three curves need a table per channel
// unless they are equal, and on a deep 12-bit scan they stay in software whatever the tables
// offer. A single curve folds on that scan.
constexpr FoldCase kFoldCases[] = {
    {"one curve, 8-bit scan", Tlut::kModeCommon, true, 0, 10, 0, 0, 2},
    {"one curve, deep 10-bit scan without 10-bit tables", Tlut::kModeCommon, true, 1, 10, 0, 0, 3},
    {"one curve, deep 10-bit scan with 10-bit tables", Tlut::kModeCommon, true, 1, 10, 1, 0, 2},
    {"one curve, 10-bit device but no deep pixels", Tlut::kModeCommon, true, 0, 10, 0, 0, 2},
    {"one curve, deep 12-bit scan", Tlut::kModeCommon, true, 1, 12, 0, 0, 2},
    {"three curves differing, one device table", Tlut::kModeChannels, false, 0, 8, 0, 0, 3},
    {"three curves differing, tables per channel", Tlut::kModeChannels, false, 0, 8, 0, 1, 2},
    {"three equal curves, one device table", Tlut::kModeChannels, true, 0, 8, 0, 0, 2},
    {"three equal curves, deep 12-bit scan", Tlut::kModeChannels, true, 1, 12, 1, 1, 3},
    {"three curves, deep 10-bit scan without 10-bit tables", Tlut::kModeChannels, true, 1, 10, 0, 1, 2},
};

class TlutFold : public ::testing::TestWithParam<FoldCase>
{};

TEST_P(TlutFold, DeviceValuesDecideAndAFoldedStageLeavesItsLinesAlone)
{
    const FoldCase& c = GetParam();
    CollaboratorHub hub;
    TestBoard device(&hub);
    test::publishDeviceValues(device, c.deep, c.depth, c.lut10, c.perChannel);
    TestLut lut(&hub);
    lut.setMode(c.mode);
    lut.setCommon(scrambleCurve(40503, 17));
    // Red and blue are the same in each case; green alone decides whether the three curves are
    // equal.
    lut.setChannels(scrambleCurve(48271, 5), scrambleCurve(c.equalChannels ? 48271 : 69069, 5),
                    scrambleCurve(48271, 5));
    lut.arm();
    DeviceTables tables;
    ASSERT_EQ(lut.offerToHardware(&tables.block), c.answer) << c.name;
    EXPECT_EQ(lut.doesSoftwareWork(), c.answer == 3) << c.name;
    if (c.answer == 3) {
        // A refusal has to leave the device's curves as they were, or the tone change would be
        // applied once by the device and again by the stage.
        EXPECT_TRUE(tables.red.isIdentity() && tables.green.isIdentity() && tables.blue.isIdentity())
            << c.name;
        return;
    }
    // The device now holds the stage's curves: the common one for a one-curve stage, the channel curves
    // for a three-curve stage.
    const Ttonemap* want[] = {c.mode == Tlut::kModeCommon ? lut.commonMap() : lut.redMap(),
                              c.mode == Tlut::kModeCommon ? lut.commonMap() : lut.greenMap(),
                              c.mode == Tlut::kModeCommon ? lut.commonMap() : lut.blueMap()};
    // The device started from the identity, so composing the stage's curve into it leaves exactly
    // that curve.
    EXPECT_FALSE(tables.red.differs(*want[0])) << c.name;
    EXPECT_FALSE(tables.green.differs(*want[1])) << c.name;
    EXPECT_FALSE(tables.blue.differs(*want[2])) << c.name;

    // Folded: the lines pass untouched for the rest of the job, and a second offer changes nothing.
    EXPECT_EQ(lut.offerToHardware(&tables.block), 2);
    // A second composition would be visible: entry 0 of the common curve is 17, and mapping 17
    // once more would give 33208.
    EXPECT_FALSE(tables.red.differs(*want[0]));
    const TimageMap map = work16Map(kFmtRgb48, 6, 2);
    std::vector<uint16_t> image = test::wholeImage(map);
    const std::vector<uint16_t> before = image;
    // The strip lies over the image vector, so a lookup by the stage would change the vector
    // itself.
    TlineBuffer strip(&map, 2, reinterpret_cast<uint8_t*>(image.data()));
    int32_t lines = 2;
    ASSERT_EQ(lut.getImage(&lines, &strip), kErrNone);
    EXPECT_EQ(image, before);
}

INSTANTIATE_TEST_SUITE_P(Cases, TlutFold, ::testing::ValuesIn(kFoldCases));

TEST(TlutFoldOrder, TwoStagesComposeInChainOrderAfterTheDevicesOwnCurve)
{
    CollaboratorHub hub;
    TestBoard device(&hub);
    test::publishDeviceValues(device, 0, 8, 0, 1);
    DeviceTables tables;
    // Only red gets a curve of its own; green and blue start as the identity and show the two
    // stages alone.
    tables.red.makeGamma(2.2); // the device's own curve
    // Copied before the offers, because folding rewrites the device's curve in place.
    std::vector<uint16_t> own(Ttonemap::kMaxSize);
    for (int32_t s = 0; s < Ttonemap::kMaxSize; ++s)
        own[static_cast<size_t>(s)] = tables.red.get(s);

    TestLut first(&hub);
    first.setCommon(scrambleCurve(40503, 17));
    TestLut second(&hub);
    second.setCommon(scrambleCurve(69069, 1));
    first.arm();
    second.arm();
    ASSERT_EQ(first.offerToHardware(&tables.block), 2);
    ASSERT_EQ(second.offerToHardware(&tables.block), 2);
    for (int32_t s = 0; s < Ttonemap::kMaxSize; s += 97) {
        const uint16_t afterDevice = own[static_cast<size_t>(s)];
        // The unsigned factor matters: with plain int the product could overflow, while unsigned
        // arithmetic wraps and the cast keeps the low 16 bits.
        const uint16_t afterFirst = static_cast<uint16_t>(afterDevice * 40503u + 17);
        EXPECT_EQ(tables.red.get(s), static_cast<uint16_t>(afterFirst * 69069u + 1)) << s;
        // Order shows in entry 0: the first stage gives 17 and the second 60062, while the reverse
        // order would give 40520.
        EXPECT_EQ(tables.green.get(s),
                  static_cast<uint16_t>(static_cast<uint16_t>(s * 40503u + 17) * 69069u + 1));
    }
}

TEST(TlutFoldOrder, OtherBlocksStopAtAnActiveStageAndPassAFoldedOne)
{
    CollaboratorHub hub;
    TestBoard device(&hub);
    test::publishDeviceValues(device, 0, 8, 0, 1);
    TestLut lut(&hub);
    lut.setCommon(scrambleCurve(3, 1));
    lut.arm();
    TmatrixControl matrix;
    // One element off the diagonal mixes two channels, so the matrix cannot in general change
    // places with a tone curve.
    matrix.matrix.setElement(0, 1, 0.25);
    EXPECT_EQ(lut.offerToHardware(&matrix), 1); // not moved past the tone curve
    EXPECT_TRUE(lut.doesSoftwareWork());
    DeviceTables tables;
    ASSERT_EQ(lut.offerToHardware(&tables.block), 2);
    // With its curve in the device the stage no longer stands in the way, and it hands the block
    // on with its elements unchanged.
    EXPECT_EQ(lut.offerToHardware(&matrix), 2);
    EXPECT_EQ(matrix.matrix.get(0, 1), 0.25);
    EXPECT_EQ(matrix.matrix.get(0, 0), 1.0);
    // The next job re-arms the stage.
    lut.arm();
    // Folding holds for one job only, so arming has to bring the software work back.
    EXPECT_TRUE(lut.doesSoftwareWork());
}

TEST(TlutFoldOrder, DeviceBlockWithoutCurvesKeepsTheStageInSoftware)
{
    CollaboratorHub hub;
    TestLut lut(&hub);
    lut.setCommon(scrambleCurve(3, 1));
    lut.arm();
    // A block built without arguments carries no curves to compose into.
    TlutControl empty;
    EXPECT_EQ(lut.offerToHardware(&empty), 3);
    EXPECT_TRUE(lut.doesSoftwareWork());
}

TEST(TlutFoldOrder, DeviceCurvesThatCannotTakeTheStageCurveKeepTheStageInSoftware)
{
    // Device curves whose entries could not be allocated, or of another size than the stage's curves,
    // cannot hold the stage's work: composing into them changes nothing, so folding would lose the work.
    CollaboratorHub hub;
    TestBoard device(&hub);
    test::publishDeviceValues(device, 0, 8, 0, 1);
    // Size 0 stands for curves without entries, and 4096 for curves shorter than the stage's own.
    for (const int32_t size : {0, 4096}) {
        for (const int16_t mode : {Tlut::kModeCommon, Tlut::kModeChannels}) {
            TestLut lut(&hub);
            lut.setMode(mode);
            lut.setCommon(scrambleCurve(3, 1));
            lut.setChannels(scrambleCurve(5, 1), scrambleCurve(7, 1), scrambleCurve(9, 1));
            lut.arm();
            Ttonemap red(size, Ttonemap::kPlain), green(size, Ttonemap::kPlain), blue(size, Ttonemap::kPlain);
            red.makeGamma(2.2); // a device curve that is not the identity
            TlutControl block(&red, &green, &blue);
            EXPECT_EQ(lut.offerToHardware(&block), 3) << "size " << size << ", mode " << mode;
            // The answer and the stage's state have to agree: if the stage stopped working after a
            // refusal, its curve would be applied nowhere.
            EXPECT_TRUE(lut.doesSoftwareWork()) << "size " << size << ", mode " << mode;
        }
    }
}

TEST(TlutCompression, OneCurveStageFoldsIntoTheCompressionCurve)
{
    CollaboratorHub hub;
    TestLut lut(&hub);
    lut.setCommon(scrambleCurve(40503, 17));
    TcompressionControl record;
    record.curve().makeGamma(2.2);
    // The record's curve is changed in place, so its entries are saved first to work out the
    // composition.
    std::vector<uint16_t> before(Ttonemap::kMaxSize);
    for (int32_t s = 0; s < Ttonemap::kMaxSize; ++s)
        before[static_cast<size_t>(s)] = record.curve().get(s);
    EXPECT_EQ(lut.adjustHardwareParams(&record), 2);
    // The stage's curve comes after the one already in the record: an entry that held 0 now holds
    // 17.
    for (int32_t s = 0; s < Ttonemap::kMaxSize; s += 131)
        EXPECT_EQ(record.curve().get(s), static_cast<uint16_t>(before[static_cast<size_t>(s)] * 40503u + 17));

    TestLut three(&hub);
    three.setMode(Tlut::kModeChannels);
    three.setCommon(scrambleCurve(3, 1));
    TcompressionControl untouched;
    // The answer is 2 although nothing was folded, so for this call 2 does not prove that the
    // curve was taken. The common curve that is set stays unused in three-curve mode.
    EXPECT_EQ(three.adjustHardwareParams(&untouched), 2);
    EXPECT_TRUE(untouched.curve().isIdentity());
    // Without a record the answer is 3, even for the one-curve stage that folded above.
    EXPECT_EQ(lut.adjustHardwareParams(nullptr), 3);
}

/// Through the shared stage harness: source strips of every height under pulls of another size give the
/// plain whole-image lookup, and a second job gives the same.
TEST(TlutHarness, SourceStripHeightsAndPullSizesGiveTheWholeImageLookup)
{
    for (const int16_t mode : {Tlut::kModeCommon, Tlut::kModeChannels}) {
        test::TestHub hub;
        test::TestImage image = test::TestImage::pattern(kFmtRgb48, 23, 19);
        image.map.setFamily(kFamilyWork16);
        TestLut lut(hub.hub());
        lut.setMode(mode);
        lut.setCommon(scrambleCurve(40503, 17));
        lut.setChannels(scrambleCurve(48271, 5), scrambleCurve(69069, 11), scrambleCurve(2654435761u, 3));

        std::vector<uint16_t> samples(image.bytes.size() / 2);
        std::memcpy(samples.data(), image.bytes.data(), image.bytes.size());
        // Worked out once, before any run, from the curves the stage holds; the nine runs below
        // are compared with the same result.
        const std::vector<uint16_t> want =
            expectedImage(samples, image.map, lut, mode == Tlut::kModeChannels);
        // Strip heights and pull sizes are chosen so that their edges rarely meet: 19 lines in
        // strips of 3 leave a last strip of 1, and pulls of 5 leave a last pull of 4.
        for (int32_t stripHeight : {1, 3, 19}) {
            for (int32_t chunk : {2, 5, 16}) {
                const test::ChainRun run = test::runStage(lut, image, stripHeight, chunk);
                ASSERT_TRUE(run.ok());
                // The sizes have to match before the memcmp below, which reads that many bytes
                // from both buffers.
                ASSERT_EQ(run.bytes.size(), want.size() * 2);
                EXPECT_EQ(std::memcmp(run.bytes.data(), want.data(), run.bytes.size()), 0)
                    << "mode " << mode << ", strips " << stripHeight << ", pulls " << chunk;
            }
        }
        test::ExpectStripHeightChangesNothing(lut, image);
        test::ExpectSecondJobChangesNothing(lut, image);
    }
}

} // namespace
} // namespace vortal
