/*
 * Checks the stage that turns the device's pixel formats into 16-bit working samples, and the part
 * it plays when tone work is folded into the device's control blocks. Conversions come from a
 * table of input bytes and expected words. The folding tests build a small scan around the stage:
 * a source whose start folds the software chain into an image-type block and a curve block, which
 * the tests then read back. That fold has to happen before the first pull, because the device
 * bytes are made from the curve it leaves behind.
 */
#include "stages/colour/depth/TunCompress.h"

#include "core/base/MessageIds.h"
#include "device/control/FoldControlBlocks.h"
#include "device/control/TcompressionControl.h"
#include "device/control/TimtypControl.h"
#include "device/control/TlutControl.h"
#include "pipeline/frame/TransformHW.h"
#include "stages/colour/tables/Ttonemap.h"
#include "stages/colour/tone/TremoveStandardGamma.h"
#include "support/StageHarness.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

namespace vortal {
namespace {

using test::TestHub;
using test::TestImage;

constexpr int32_t kImage = 4;

/// The default linearisation of device data: the inverse of gamma 2.2 with a start of slope 4.
std::unique_ptr<Ttonemap> defaultLinearisation()
{
    // The gamma curve is built first and then inverted in place, so the returned table maps device
    // values back to linear ones.
    auto t = std::make_unique<Ttonemap>(65536, Ttonemap::kPlain);
    t->makeGammaLimitedSlope(2.2, 4.0);
    t->invert(*t);
    return t;
}

/// A one-line image of a map of the format with the given bytes.
TestImage bytesImage(uint32_t format, int32_t width, std::vector<uint8_t> bytes, int32_t height = 1)
{
    TimageMap map = test::testMap(format, width, height);
    if (format == kFmtYcc24) {
        // No layout of its own: three bytes a pixel, as the source sends them.
        map.setFormat(kFmtRgb24);
        // The last call decides the format the stage sees; the RGB24 call before it is there for
        // the three-byte layout.
        map.setFormat(kFmtYcc24);
    }
    map.setXResolution(300);
    map.setYResolution(300);
    return TestImage::of(map, std::move(bytes));
}

std::vector<uint8_t> wordBytes(std::initializer_list<uint16_t> words)
{
    // Two bytes for each word, copied in the byte order of the machine, as the stage reads 16-bit
    // samples from memory. On a little-endian machine 1023 becomes FF 03.
    std::vector<uint8_t> b(words.size() * 2);
    std::memcpy(b.data(), std::data(words), b.size());
    return b;
}

// One row of the conversion table: the input bytes of a one-line image, the 16-bit samples
// expected from them and the format the output map must report after init.
struct ConversionCase
{
    const char* name;
    uint32_t format;
    int32_t width;
    std::vector<uint8_t> in;
    std::vector<uint16_t> out;
    uint32_t outFormat;
};

std::vector<ConversionCase> conversionCases()
{
    const auto lin = defaultLinearisation();
    auto L = [&](int32_t i) { return lin->get(i); };
    // Works out the expected YCC result apart from the stage. For (100, 90, 200) luma is 25600 and
    // the truncated red term is 25794, so red looks up entry 51394; green looks up 25600 - 9870 =
    // 15730 and blue 25600 - 17242 = 8358.
    auto ycc = [&](int y, int cb, int cr) {
        // Chroma can push an index past either end of the table, so it is clamped before the
        // lookup. (255, 255, 255) would give red 65280 + 45499 and ends at 65535; (0, 0, 0) gives
        // a negative red and ends at 0.
        auto idx = [](double v) { return static_cast<int32_t>(std::clamp(v, 0.0, 65535.0)); };
        const double Y = y * 256.0;
        return std::vector<uint16_t>{
            L(idx(Y + std::trunc((cr - 128) * 358.26176))),
            L(idx(Y - std::trunc((cb - 128) * 88.122368 + (cr - 128) * 183.603712))),
            L(idx(Y + std::trunc((cb - 128) * 453.74208)))};
    };
    std::vector<uint16_t> yccOut = ycc(100, 90, 200);
    for (uint16_t v : ycc(255, 255, 255))
        yccOut.push_back(v);
    for (uint16_t v : ycc(0, 0, 0))
        yccOut.push_back(v);
    // Linear samples are scaled by a power of two, so full scale stays just short of 65535: 255 *
    // 256 = 65280, 1023 * 64 = 65472, 4095 * 16 = 65520. Words above the nominal range saturate
    // instead of wrapping: 0x0400 in rgb30 would be 65536 and gives 65535. The gamma rows scale
    // first and look up afterwards, and the BGR rows also expect the order turned round to red
    // first.
    return {
        {"rgb24", kFmtRgb24, 2, {1, 2, 3, 255, 0, 128}, {256, 512, 768, 65280, 0, 32768}, kFmtRgb48},
        {"bgr24", kFmtBgr24, 1, {10, 20, 30}, {7680, 5120, 2560}, kFmtRgb48},
        {"rgbi32 drops infrared", kFmtRgbi32, 2, {1, 2, 3, 4, 5, 6, 7, 8}, {256, 512, 768, 1280, 1536, 1792},
         kFmtRgb48},
        {"xrgb32", kFmtXrgb32, 1, {9, 1, 2, 3}, {256, 512, 768}, kFmtRgb48},
        {"rgb30 high byte first, saturating", kFmtRgb30, 1, {0x03, 0x00, 0x00, 0x01, 0x04, 0x00}, {49152, 64, 65535},
         kFmtRgb48},
        {"rgb36", kFmtRgb36, 1, {0x0F, 0xFF, 0x00, 0x01, 0x10, 0x00}, {65520, 16, 65535}, kFmtRgb48},
        {"rgb48 copied", kFmtRgb48, 1, wordBytes({1, 2, 65535}), {1, 2, 65535}, kFmtRgb48},
        {"gray8", kFmtGray8, 3, {0, 200, 255}, {0, 51200, 65280}, kFmtGray16},
        {"gray10 saturating", kFmtGray10, 3, wordBytes({1023, 1024, 1}), {65472, 65535, 64}, kFmtGray16},
        {"gray12", kFmtGray12, 2, wordBytes({4095, 1}), {65520, 16}, kFmtGray16},
        {"gray16 copied", kFmtGray16, 2, wordBytes({7, 65535}), {7, 65535}, kFmtGray16},
        {"rgb24 gamma", kFmtRgb24Gamma, 1, {0, 100, 255}, {L(0), L(25600), L(65280)}, kFmtRgb48},
        {"bgr24 gamma", kFmtBgr24Gamma, 1, {0, 100, 255}, {L(65280), L(25600), L(0)}, kFmtRgb48},
        {"gray8 gamma", kFmtGray8Gamma, 2, {7, 250}, {L(1792), L(64000)}, kFmtGray16},
        {"ycc24, indices kept in the table", kFmtYcc24, 3, {100, 90, 200, 255, 255, 255, 0, 0, 0}, yccOut, kFmtRgb48},
    };
}

TEST(Tconv16, EveryInFormatConvertsAsItsRowSays)
{
    for (const ConversionCase& c : conversionCases()) {
        // A fresh hub and stage for each row, so no table or map of an earlier format can
        // influence the next result.
        TestHub hub;
        TunCompress stage(hub.hub(), kImage);
        const TestImage image = bytesImage(c.format, c.width, c.in);
        const test::ChainRun run = test::runStage(stage, image, 1);
        ASSERT_TRUE(run.ok()) << c.name;
        EXPECT_EQ(run.samples16(), c.out) << c.name;
        EXPECT_EQ(run.mapAfterInit.format(), c.outFormat) << c.name;
        EXPECT_EQ(run.mapAfterInit.family(), static_cast<uint32_t>(kFamilyWork16)) << c.name;
    }
}

TEST(Tconv16, BiLevelBytesAreCopiedAndFormatsWithoutAConversionAreRefused)
{
    TestHub hub;
    TunCompress stage(hub.hub(), kImage);
    // A width of 21 bits ends in a partly used byte, so the copy has to cover the tail of each
    // line too.
    const TestImage art = TestImage::pattern(kFmtLineArt1, 21, 5);
    const test::ChainRun run = test::runStage(stage, art, 2);
    ASSERT_TRUE(run.ok());
    EXPECT_TRUE(run.bytes == art.bytes);
    for (uint32_t format : {kFmtGray8Padded, kFmtRgb24Padded, kFmtIndexed8, kFmtGray4, kFmtUnused10}) {
        // The stage that has just finished a good job is used again, so the refusal must come from
        // the new format; init reports it and no line is delivered.
        const test::ChainRun refused = test::runStage(stage, TestImage::pattern(format, 8, 2), 1);
        EXPECT_EQ(refused.init, kErrInvalid) << format;
        EXPECT_EQ(refused.lines, 0);
    }
}

TEST(Tconv16, StripHeightAndASecondJobChangeNothing)
{
    for (uint32_t format : {kFmtRgb24, kFmtBgr24Gamma, kFmtGray12, kFmtRgb36, kFmtXrgb32}) {
        TestHub hub;
        TunCompress stage(hub.hub(), kImage);
        // 13 by 19 are odd sizes, so strips do not divide the height evenly.
        const TestImage image = TestImage::pattern(format, 13, 19);
        test::ExpectStripHeightChangesNothing(stage, image);
        test::ExpectSecondJobChangesNothing(stage, image);
    }
}

TEST(TunCompress, ARequestBeyondTheHeightIsShortenedAndTheEndAnswersZeroWithoutPulling)
{
    TestHub hub;
    TunCompress stage(hub.hub(), kImage);
    const TestImage image = TestImage::pattern(kFmtRgb24, 4, 10);
    test::TestSource source(hub.hub(), image);
    ASSERT_EQ(stage.setSource(&source), kErrNone);
    ASSERT_EQ(stage.init(), kErrNone);
    // The output map is known only after init, and the buffer is built from its address, so the
    // map stays in a named variable that outlives the buffer.
    TimageMap map = stage.getOutputMap();
    TlineBuffer buffer(&map);
    ASSERT_TRUE(buffer.resize(64));
    int32_t lines = 64;
    ASSERT_EQ(stage.getImage(&lines, &buffer), kErrNone);
    EXPECT_EQ(lines, 10);
    // The pull count is taken after the last real line; the next request must leave it unchanged,
    // which shows that the stage knows by itself that the image has ended.
    const int32_t pulls = source.pulls();
    lines = 64;
    ASSERT_EQ(stage.getImage(&lines, &buffer), kErrNone);
    EXPECT_EQ(lines, 0);
    EXPECT_EQ(source.pulls(), pulls);
    // The job is ended first and the source detached after it. The source was declared after the
    // stage and is destroyed before it, so the stage must not keep the pointer.
    EXPECT_EQ(stage.term(), kErrNone);
    (void)stage.setSource(nullptr);
}

/// A hardware stage that hands out one control block.
class DeviceStage : public TransformHW
{
public:
    DeviceStage(CollaboratorHub* hub, TscanControl* block) : TransformHW(hub), m_block(block) {}
    TscanControl* getDeviceControl() override { return m_block; }

private:
    // Not owned. In ScanSource the blocks are declared before the stages that hand them out, so
    // they are built earlier and destroyed later.
    TscanControl* m_block;
};

/// The source of a scan: before it delivers, the device side folds the chain's work into its blocks, as
/// the scanner does at the start of a job.
class ScanSource : public test::TestSource
{
public:
    // Builds the device side as a chain of two hardware stages, the curve stage behind the
    // image-type stage. firstSoftware is the software stage from which work may be folded; it is
    // borrowed and has to outlive the job.
    ScanSource(CollaboratorHub* hub, const TestImage& image, Transform* firstSoftware)
        : TestSource(hub, image, 5), m_firstSoftware(firstSoftware), m_imtypStage(hub, &imtyp),
          m_lutStage(hub, &lut)
    {
        (void)m_lutStage.setSource(&m_imtypStage);
    }
    // Unlinks the two hardware stages while both still exist.
    ~ScanSource() override { (void)m_lutStage.setSource(nullptr); }

    // Public, so a test can set the device's state before the job and read what the fold made of
    // it. The curve block is given the addresses of the three tables, so they must be declared
    // before it.
    TimtypControl imtyp;
    Ttonemap red{65536, Ttonemap::kPlain}, green{65536, Ttonemap::kPlain}, blue{65536, Ttonemap::kPlain};
    TlutControl lut{&red, &green, &blue};

protected:
    Status postInit() override
    {
        // Folding comes before the base class finishes its start, so the blocks hold their final
        // values by the time lines are delivered.
        foldControlBlocks(&m_imtypStage, m_firstSoftware);
        return TestSource::postInit();
    }

private:
    Transform* m_firstSoftware;
    DeviceStage m_imtypStage;
    DeviceStage m_lutStage;
};

/// Device bytes of v compressed through the curve D: the high byte of D(v).
uint8_t deviceByte(const Ttonemap& d, int32_t v)
{
    // Dropping the low byte means that a run of neighbouring values can share one device byte; the
    // tolerance of the round trip below is built on that.
    return static_cast<uint8_t>(d.get(v) >> 8);
}

TEST(TunCompress, FoldsTheStandardGammaRemovalIntoTheDeviceCurveAndLinearisesItsBytes)
{
    TestHub hub;
    hub.publish(kIMdeviceStandardCurve, 0);
    TunCompress stage(hub.hub(), kImage);
    TremoveStandardGamma remove(hub.hub());
    // The removal stage is linked behind the tested stage only so that the fold can find it. The
    // chain is run from the tested stage, so the samples compared are those before any removal in
    // software.
    ASSERT_EQ(remove.setSource(&stage), kErrNone);

    // Values across the range, sent as the bytes of the curve the device ends up with (known after the
    // fold, so the image is filled then).
    std::vector<int32_t> values;
    // Steps of 331 give 198 values, the last being 65207; the end of the range is added by hand.
    for (int32_t v = 0; v < 65536; v += 331)
        values.push_back(v);
    values.push_back(65535);
    TestImage image = bytesImage(kFmtRgb24Gamma, static_cast<int32_t>(values.size()),
                                 std::vector<uint8_t>(values.size() * 3, 0));
    ScanSource source(hub.hub(), image, &stage);
    source.imtyp.deviceImageType = kFmtRgb24Gamma;
    ASSERT_EQ(stage.setSource(&source), kErrNone);
    // The image is sized beforehand and overwritten in place at the first pull, when source.red
    // already holds the folded curve. All three channels of a pixel get the same byte.
    source.atPull(1, [&] {
        for (size_t i = 0; i < values.size(); ++i)
            for (size_t c = 0; c < 3; ++c)
                image.bytes[i * 3 + c] = deviceByte(source.red, values[i]);
    });
    const test::ChainRun run = test::runChain(stage, 4);
    ASSERT_TRUE(run.ok());

    // The device tables are the removal's curve, its start a straight line of slope at most 4.
    const Ttonemap& r = *remove.commonMap();
    EXPECT_EQ(source.imtyp.deviceImageType, kFmtRgb24Gamma);
    EXPECT_TRUE(stage.toneFoldBlocked());
    // Finds the last entry of the leading run of zeros, where the straight start begins; it stays
    // 0 if entry 1 is already above zero.
    int32_t s = 0;
    while (r.get(s + 1) == 0)
        ++s;
    // Finds the first entry that a line from (s, 0) reaches with a slope of at most 4. With s = 10
    // and a value of 400 at entry 110 the slope is exactly 4 and the search stops. With s = 0 it
    // ends by entry 65535 at the latest, where the slope cannot exceed 1.
    int32_t e = s + 1;
    while (r.get(e) / static_cast<double>(e - s) > 4.0)
        ++e;
    for (int32_t i = 0; i < 65536; ++i) {
        // Zero up to s, the line between s and e, the removal's own curve from e on. With s = 10,
        // e = 110 and r(e) = 400, entry 60 should be 50 * 400 / 100 = 200. A difference of one
        // allows for rounding.
        const double want = i <= s ? 0.0 : i >= e ? r.get(i) : (i - s) * static_cast<double>(r.get(e)) / (e - s);
        ASSERT_NEAR(source.red.get(i), want, 1.0) << i;
        ASSERT_EQ(source.green.get(i), source.red.get(i));
        ASSERT_EQ(source.blue.get(i), source.red.get(i));
    }
    // Each byte comes back within the span of values the device gave that byte.
    const std::vector<uint16_t> out = run.samples16();
    ASSERT_EQ(out.size(), values.size() * 3);
    for (size_t i = 0; i < values.size(); ++i) {
        const uint8_t b = deviceByte(source.red, values[i]);
        // Widens the span in both directions while the neighbours still give the same byte. If
        // 1000 to 1015 share a byte, the value that comes back may be off by up to 16, since the
        // byte cannot tell them apart.
        int32_t lo = values[i], hi = values[i];
        while (lo > 0 && deviceByte(source.red, lo - 1) == b)
            --lo;
        while (hi < 65535 && deviceByte(source.red, hi + 1) == b)
            ++hi;
        EXPECT_LE(std::abs(out[i * 3] - values[i]), hi - lo + 1) << values[i];
    }
    (void)remove.setSource(nullptr);
    (void)stage.setSource(nullptr);
}

/// A stage after the decompression that wants linear device data (as bi-level output does).
class WantsLinear : public TransformSW
{
public:
    using TransformSW::TransformSW;
    int32_t adjustHardwareParams(TcompressionControl* record) override
    {
        // The request travels in the shared record, and passing on lets the walk continue to
        // further stages.
        record->linearWanted = 1;
        return kFoldPassOn;
    }
};

TEST(TunCompress, BiLevelOutputSwitchesTheDeviceToLinearDataAndIdentityTables)
{
    TestHub hub;
    hub.publish(kIMdeviceStandardCurve, 0);
    TunCompress stage(hub.hub(), kImage);
    WantsLinear after(hub.hub());
    ASSERT_EQ(after.setSource(&stage), kErrNone);
    const TestImage image = bytesImage(kFmtRgb24, 2, {1, 2, 3, 4, 5, 6});
    ScanSource source(hub.hub(), image, &stage);
    source.imtyp.deviceImageType = kFmtRgb24Gamma;
    // The block starts with the gamma type and a curved red table, so the linear type and the
    // identity found afterwards must have been written by the fold.
    source.red.makeGamma(2.0);
    ASSERT_EQ(stage.setSource(&source), kErrNone);
    const test::ChainRun run = test::runChain(stage, 4);
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(source.imtyp.deviceImageType, kFmtRgb24);
    EXPECT_FALSE(stage.toneFoldBlocked());
    EXPECT_TRUE(source.red.isIdentity());
    EXPECT_TRUE(source.blue.isIdentity());
    // Plain scaling by 256 with no linearisation, because the bytes now count as linear.
    EXPECT_EQ(run.samples16(), (std::vector<uint16_t>{256, 512, 768, 1024, 1280, 1536}));
    (void)after.setSource(nullptr);
    (void)stage.setSource(nullptr);
}

TEST(TunCompress, TheDeviceStandardCurveGoesToTheDeviceAndStopsTheWalk)
{
    TestHub hub;
    hub.publish(kIMdeviceStandardCurve, 1);
    TunCompress stage(hub.hub(), kImage);
    Ttonemap r(65536, Ttonemap::kPlain), g(65536, Ttonemap::kPlain), b(65536, Ttonemap::kPlain);
    TlutControl lut(&r, &g, &b);
    // The block is offered directly, without a chain, so the answer is the stage's own: it fills
    // the curves and ends the walk.
    EXPECT_EQ(stage.offerToHardware(&lut), kFoldStop);
    Ttonemap srgb(65536, Ttonemap::kPlain);
    srgb.makeSrgbCurve();
    EXPECT_FALSE(r.differs(srgb));
    EXPECT_FALSE(b.differs(srgb));
    TimtypControl linear;
    linear.deviceImageType = kFmtRgb48;
    // With a device type that is already linear there is no gamma to undo, so the walk goes on and
    // tone folding stays open.
    EXPECT_EQ(stage.offerToHardware(&linear), kFoldPassOn);
    EXPECT_FALSE(stage.toneFoldBlocked());
}

TEST(limitToeSlope, StraightensTheStartOfRisingAndFallingCurves)
{
    Ttonemap up(65536, Ttonemap::kPlain);
    up.makeGamma(2.2); // steep start
    limitToeSlope(up, 4.0);
    // The limit holds from entry 1 on, with one unit for rounding: entry 100 may be at most 401.
    for (int32_t i = 1; i < 65536; ++i)
        ASSERT_LE(up.get(i), 4.0 * i + 1) << i;
    Ttonemap down(65536, Ttonemap::kPlain);
    down.makeGamma(2.2);
    // Mirrors the curve in place. The limit is then measured as the distance from 65535, so entry
    // 100 must stay at 65134 or above.
    for (uint16_t& v : down.writableEntries())
        v = static_cast<uint16_t>(65535 - v); // falling steeply from 65535
    limitToeSlope(down, 4.0);
    for (int32_t i = 1; i < 65536; ++i)
        ASSERT_LE(65535 - down.get(i), 4.0 * i + 1) << i;
}

} // namespace
} // namespace vortal
