/*
 * Checks the retinex stage against a slower second implementation written here. The reference
 * functions chain as the passes do: brightest channel to log, log plane to lightness estimate,
 * estimate minus log to mask, and mask times strength added back in the log domain. The mask lives
 * in a buffer of the fixture's image record, so a mask pass has to run before an apply pass has
 * anything to add. The later tests cover what must leave that shared mask invalid or untouched:
 * cancels, short input, a clear in mid-job, another reader, wrong sizes and a small memory budget.
 */
#include "stages/spatial/restore/Tretinex.h"

#include "core/base/CollaboratorHub.h"
#include "core/base/EngineServices.h"
#include "core/base/ImageLevels.h"
#include "core/images/CImageRecord.h"
#include "pipeline/frame/TImageRecDest.h"
#include "stages/spatial/SpatialTestSupport.h"
#include "stages/spatial/restore/RetinexTables.h"
#include "core/images/RecordTestSupport.h"
#include "pipeline/frame/TfullImageSource.h"

#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace vortal {
namespace {

using test::Plane;
using test::planeOf;
using test::TestImage;

// Purposes handed to configure(): 4 writes the mask, 0 and 1 apply it. The last two differ when no
// mask is stored: 0 skips the stage, while 1 stays active and passes the lines unchanged.
constexpr int32_t kMaskPurpose = 4;
constexpr int32_t kApplyPurpose = 0;
constexpr int32_t kAnalysisPurpose = 1;

TEST(RetinexTables, TellingEntries)
{
    const RetinexTables& t = RetinexTables::get();
    // One doubling is about 4096 steps, so 2 maps to 4096 and 256, eight doublings, to 32768. Zero
    // has no logarithm and shares the result 0 with 1. Neighbours at the top collapse: 65534 and
    // 65535 both give 65535.
    const std::pair<size_t, uint16_t> logs[] = {{0, 0},         {1, 0},         {2, 4096},      {3, 6492},
                                                {256, 32768},   {4096, 49151},  {48000, 63695}, {65534, 65535},
                                                {65535, 65535}};
    for (const auto& [x, v] : logs)
        EXPECT_EQ(t.log[x], v) << "log " << x;
    // The way back is not an exact inverse. Entry 0 gives 1, so black returns as 1, and at the top
    // one log step spans 11 sample values: 65534 gives 65524, 65535 gives 65535.
    const std::pair<size_t, uint16_t> antilogs[] = {{0, 1},      {4096, 2},      {32768, 256},
                                                    {49152, 4096}, {65534, 65524}, {65535, 65535}};
    for (const auto& [y, v] : antilogs)
        EXPECT_EQ(t.antilog[y], v) << "antilog " << y;
    EXPECT_EQ(&RetinexTables::get(), &t) << "built once";
}

/// The lightness loop as first described: eight comparisons per scale, each followed by a copy of the
/// whole new estimate over the old one.
std::vector<uint16_t> lightnessReference(const std::vector<uint16_t>& logPlane, int32_t w, int32_t h)
{
    // Both planes start equal, and the loop relies on it: a pixel whose partner lies outside the
    // image is skipped and must already hold its old value in n.
    std::vector<uint16_t> o(logPlane.size(), Tretinex::kStartEstimate), n = o;
    // The scales come from the width alone, for the vertical shifts too. Width 23 gives 11, 5, 2,
    // 1; width 1 gives none and returns the start estimate as it is. In a 40 x 3 image the
    // vertical shifts of 20, 10 and 5 find no partner.
    for (int32_t s = w / 2; s > 0; s /= 2) {
        const int32_t shifts[8][2] = {{s, 0}, {0, s}, {-s, 0}, {0, -s}, {s, 0}, {0, s}, {-s, 0}, {0, -s}};
        for (const auto& sh : shifts) {
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    const int32_t qx = x + sh[0], qy = y + sh[1];
                    if (qx < 0 || qx >= w || qy < 0 || qy >= h)
                        continue;
                    const size_t p = static_cast<size_t>(y * w + x), q = static_cast<size_t>(qy * w + qx);
                    // The log difference is limited to about two doublings, a factor of 4, either
                    // way. With logs 40000 and 60000 and both estimates at 63695, the ratio is
                    // -8192, the product 55503 and the new value (63695 + 55503 + 1) / 2 = 59599.
                    const int32_t ratio = std::clamp(logPlane[p] - logPlane[q], -8192, 8192);
                    const int32_t product = std::clamp(o[q] + ratio, 0, 65535);
                    // Reads go to o and writes to n, so the pixel order does not matter. Writing
                    // into o would let a pixel see partners already updated in the same pass.
                    n[p] = static_cast<uint16_t>((o[p] + product + 1) / 2);
                }
            o = n;
        }
    }
    return o;
}

/// The mask of an image written from the formulas: log of the brightest channel, estimate, difference.
std::vector<uint16_t> maskReference(const Plane& image)
{
    const RetinexTables& t = RetinexTables::get();
    std::vector<uint16_t> logPlane(static_cast<size_t>(image.width * image.height));
    for (int32_t y = 0; y < image.height; ++y)
        for (int32_t x = 0; x < image.width; ++x) {
            uint16_t m = 0;
            for (int32_t c = 0; c < image.samples; ++c)
                m = std::max(m, image.at(x, y, c));
            logPlane[static_cast<size_t>(y * image.width + x)] = t.log[m];
        }
    const std::vector<uint16_t> estimate = lightnessReference(logPlane, image.width, image.height);
    std::vector<uint16_t> mask(logPlane.size());
    // The subtraction is done in int, so an estimate below the pixel's own log gives a negative
    // difference. It is clamped to 0 before the cast, which would otherwise wrap it into a large
    // lift.
    for (size_t i = 0; i < mask.size(); ++i)
        mask[i] = static_cast<uint16_t>(std::max(estimate[i] - logPlane[i], 0));
    return mask;
}

/// The apply pass written from the formula over a mask.
Plane applyReference(const Plane& image, const std::vector<uint16_t>& mask, double strength)
{
    const RetinexTables& t = RetinexTables::get();
    Plane out = image;
    for (int32_t y = 0; y < image.height; ++y)
        for (int32_t x = 0; x < image.width; ++x) {
            // Adding g to the log multiplies the sample, and all channels of a pixel share one g.
            // With g = 28672 a sample of 2 goes from log 4096 to 32768 and comes out as 256. The
            // sum is capped at 65535, the last table index.
            const auto g = static_cast<int32_t>(mask[static_cast<size_t>(y * image.width + x)] * strength + 0.5);
            for (int32_t c = 0; c < image.samples; ++c)
                out.set(x, y, c) = t.antilog[static_cast<size_t>(std::min(t.log[image.at(x, y, c)] + g, 65535))];
        }
    return out;
}

TEST(RetinexLightness, SwappedEstimatesEqualTheCopyingLoop)
{
    for (const auto& [w, h] : std::vector<std::pair<int32_t, int32_t>>{{1, 5}, {2, 2}, {23, 17}, {40, 3}, {5, 40}}) {
        std::vector<uint16_t> logPlane(static_cast<size_t>(w * h));
        for (size_t i = 0; i < logPlane.size(); ++i)
            logPlane[i] = test::roughSample(static_cast<int64_t>(i) % w, static_cast<int64_t>(i) / w, 0);
        std::vector<uint16_t> estimate(logPlane.size()), scratch(logPlane.size());
        ASSERT_EQ(Tretinex::lightness(logPlane.data(), w, h, estimate.data(), scratch.data(), {}), kErrNone);
        EXPECT_EQ(estimate, lightnessReference(logPlane, w, h)) << w << " x " << h;
    }
    // Width 64 gives six scales of eight passes, so 48 passes in a full run. The callback turns
    // true at the fifth poll, inside the first scale, and the count staying at 5 shows that
    // nothing polls again after the cancel.
    std::vector<uint16_t> plane(64 * 64, 1000), estimate(plane.size()), scratch(plane.size());
    int32_t polls = 0;
    EXPECT_EQ(Tretinex::lightness(plane.data(), 64, 64, estimate.data(), scratch.data(),
                                  [&polls] { return ++polls == 5; }),
              kErrCancelled)
        << "polled before every comparison pass";
    EXPECT_EQ(polls, 5);
}

/// A colour image with shadows: a dark band under a bright one, noise in both.
uint16_t shadowSample(int64_t x, int64_t y, int64_t c)
{
    // Rows 0 to 8 hold 40000 to 43840 and the rows below 900 to 1188, both inside 16 bits. An
    // image needs at least ten rows to contain the shadow edge; an 8-row image is bright
    // throughout.
    const uint16_t base = y < 9 ? 40000 : 900;
    return static_cast<uint16_t>(base + ((x * 37 + y * 11 + c * 5) % 97) * (y < 9 ? 40 : 3));
}

class RetinexPasses : public test::RecordFixture
{
protected:
    void SetUp() override
    {
        RecordFixture::SetUp();
        m_id = m_store->newImage();
        ASSERT_NE(m_id, 0u);
        m_hub.publish(kIMretinex, ImageId(m_id), 1);
        m_hub.publish(kIMretinexStrength, ImageId(m_id), 65536);
    }
    // The hub value is 16.16 fixed point and the cast truncates: 0.35 becomes 22937, slightly less
    // than asked. Expected results are therefore computed from stage.strength() and not from the
    // number passed in here.
    void setStrength(double s) { m_hub.set(kIMretinexStrength, ImageId(m_id), static_cast<int32_t>(s * 65536)); }
    TImageRecDest* mask(uint32_t level = kFullRes) const
    {
        return m_store->findRecord(m_id)->buffer(kRetinexBuffer, level);
    }
    bool maskValid(uint32_t level = kFullRes) const
    {
        return m_probe->CoGetIndexedValue(kIMimageBufferValid, kRetinexBuffer, level, m_id) != 0;
    }
    std::vector<uint16_t> storedMask() const
    {
        TbufferBacked* b = mask()->buffer();
        std::vector<uint16_t> values(static_cast<size_t>(b->width()) * static_cast<size_t>(b->height()));
        EXPECT_EQ(b->seekLine(0), kErrNone);
        EXPECT_EQ(b->readLines({reinterpret_cast<uint8_t*>(values.data()), values.size() * 2}, b->height()),
                  kErrNone);
        (void)b->close();
        return values;
    }
    TestImage image(uint32_t format, int32_t w, int32_t h, uint32_t level = kFullRes,
                    uint16_t (*formula)(int64_t, int64_t, int64_t) = shadowSample) const
    {
        TestImage i = test::work16Image(format, w, h, 300, 300, formula);
        i.map.setLevel(level);
        return i;
    }
    test::ChainRun pass(Tretinex& stage, int32_t purpose, const TestImage& img, int32_t strip = 7)
    {
        EXPECT_EQ(stage.configure(purpose), kErrNone);
        return test::runStage(stage, img, strip);
    }

    uint32_t m_id = 0;
};

TEST_F(RetinexPasses, MaskPassStoresTheMaskAndApplyPassesAddIt)
{
    for (uint32_t format : {kFmtRgb48, kFmtGray16}) {
        Tretinex stage(m_hub.hub(), static_cast<int32_t>(m_id));
        const TestImage img = image(format, 23, 17);
        const test::ChainRun maskRun = pass(stage, kMaskPurpose, img);
        ASSERT_TRUE(maskRun.ok());
        EXPECT_TRUE(maskRun.bytes == img.bytes) << "the mask pass leaves the lines alone";
        ASSERT_TRUE(maskValid());
        const std::vector<uint16_t> want = maskReference(planeOf(img));
        EXPECT_EQ(storedMask(), want);
        EXPECT_EQ(mask()->buffer()->map().format(), kFmtGray16);

        for (double strength : {1.0, 0.35, 0.0}) {
            setStrength(strength);
            for (int32_t purpose : {kApplyPurpose, kAnalysisPurpose}) {
                const test::ChainRun run = pass(stage, purpose, img);
                ASSERT_TRUE(run.ok());
                EXPECT_EQ(planeOf(run, 23, static_cast<int32_t>(img.map.samples())).data,
                          applyReference(planeOf(img), want, stage.strength()).data)
                    << "strength " << strength << " purpose " << purpose;
            }
            (void)stage.configure(kApplyPurpose);
            // The purpose loop ended on the analysis purpose, so the stage is set back to apply
            // first; these helpers get a stage and an image but no purpose.
            test::ExpectStripHeightChangesNothing(stage, img);
            test::ExpectSecondJobChangesNothing(stage, img);
        }
        EXPECT_EQ(storedMask(), want) << "apply passes leave the mask as it was";
        (void)stage.configure(kMaskPurpose);
        test::ExpectStripHeightChangesNothing(stage, img);
        EXPECT_EQ(storedMask(), want) << "the mask of every strip height is the same";
    }
}

TEST_F(RetinexPasses, StrengthAndUniformImages)
{
    Tretinex stage(m_hub.hub(), static_cast<int32_t>(m_id));
    // Each column holds one value, and the width of 9 matches the number of entries; a wider image
    // would index past the array.
    const TestImage flat = image(kFmtGray16, 9, 6, kFullRes, [](int64_t x, int64_t, int64_t) {
        const uint16_t values[] = {0, 30000, 65000, 1000, 47999, 48000, 50000, 100, 20000};
        return values[x];
    });
    // The mask of a uniform image: 63695 - log v (one pixel wide, no comparison at all).
    const TestImage column = image(kFmtGray16, 1, 4, kFullRes, [](int64_t, int64_t, int64_t) -> uint16_t { return 1000; });
    ASSERT_TRUE(pass(stage, kMaskPurpose, column).ok());
    EXPECT_EQ(storedMask(), std::vector<uint16_t>(4, static_cast<uint16_t>(63695 - RetinexTables::get().log[1000])));
    setStrength(1.0);
    // At strength 1 the lift cancels the pixel's own log: log 1000 + (63695 - log 1000) = 63695,
    // which is the log of 48000.
    const test::ChainRun lifted = pass(stage, kApplyPurpose, column);
    ASSERT_TRUE(lifted.ok());
    EXPECT_EQ(lifted.samples16(), std::vector<uint16_t>(4, 48000)) << "a uniform image is lifted to 48000";

    // Strength 0 still sends each value through both tables; a strength beyond 1 counts as 1.
    ASSERT_TRUE(pass(stage, kMaskPurpose, flat).ok());
    setStrength(0.0);
    test::ChainRun run = pass(stage, kApplyPurpose, flat);
    ASSERT_TRUE(run.ok());
    // The lift is 0 here, so the output is antilog[log v] whatever the mask holds. 30000 and 65000
    // come back 2 and 5 too high because a high log step covers several values.
    EXPECT_EQ(run.samples16()[0], 1);
    EXPECT_EQ(run.samples16()[1], 30002);
    EXPECT_EQ(run.samples16()[2], 65005);
    EXPECT_EQ(run.samples16()[3], 1000);
    for (double s : {3.0, -2.0}) {
        setStrength(s);
        (void)stage.configure(kApplyPurpose);
        EXPECT_EQ(stage.strength(), s > 0 ? 1.0 : 0.0) << s;
    }
}

TEST_F(RetinexPasses, CancelsAndShortPassesStoreNoMask)
{
    const TestImage img = image(kFmtRgb48, 20, 12);
    {
        Tretinex stage(m_hub.hub(), static_cast<int32_t>(m_id));
        ASSERT_EQ(stage.configure(kMaskPurpose), kErrNone);
        test::TestSource source(m_hub.hub(), img, 3);
        source.cancelAtPull(2);
        ASSERT_EQ(stage.setSource(&source), kErrNone);
        const test::ChainRun run = test::runChain(stage, 4);
        EXPECT_EQ(run.pull, kErrCancelled);
        EXPECT_FALSE(maskValid()) << "cancelled at a pull";
        // Lowers the hub's cancel level again, so that the next run on the same stage does not
        // start cancelled.
        m_hub.set(kIMcancelLevel, 0);
        test::TestSource dry(m_hub.hub(), img, 3);
        // One line short of the 12. The pull reports no error in this case, so the invalid mask is
        // what tells that the job was incomplete.
        dry.setDeliverLines(11);
        ASSERT_EQ(stage.setSource(&dry), kErrNone);
        EXPECT_EQ(test::runChain(stage, 4).pull, kErrNone);
        EXPECT_FALSE(maskValid()) << "an upstream that ran dry";
        (void)stage.setSource(nullptr);
    }
    {
        // A cancel raised after the last line: the lightness loop stops at its first poll.
        Tretinex stage(m_hub.hub(), static_cast<int32_t>(m_id));
        ASSERT_EQ(stage.configure(kMaskPurpose), kErrNone);
        // The source is declared after the stage and so is destroyed before it; setSource(nullptr)
        // at the end of the block keeps the stage from holding a dead pointer.
        test::TestSource source(m_hub.hub(), img, 0);
        ASSERT_EQ(stage.setSource(&source), kErrNone);
        ASSERT_EQ(stage.init(), kErrNone);
        TlineBuffer lines(&stage.outMap());
        ASSERT_TRUE(lines.resize(12));
        int32_t count = 12;
        ASSERT_EQ(stage.getImage(&count, &lines), kErrNone);
        m_hub.set(kIMcancelLevel, 1);
        // The estimate needs the whole image, so it runs in term() after the last line. Driving
        // the stage by hand places the cancel between getImage() and term().
        EXPECT_EQ(stage.term(), kErrCancelled);
        EXPECT_FALSE(maskValid());
        m_hub.set(kIMcancelLevel, 0);
        (void)stage.setSource(nullptr);
    }
}

// The stage holds the retinex buffer for its job as a replay source does: a clear at a safe point in the
// middle waits for the job's end, so no file goes from under the pass; a mask being written is then
// discarded, and an apply pass passes the strips after the clear as it does without a mask.
TEST_F(RetinexPasses, AClearDuringAPassWaitsForTheJobsEnd)
{
    const TestImage img = image(kFmtRgb48, 20, 12);
    Tretinex stage(m_hub.hub(), static_cast<int32_t>(m_id));
    {
        SCOPED_TRACE("mask pass");
        ASSERT_EQ(stage.configure(kMaskPurpose), kErrNone);
        test::TestSource source(m_hub.hub(), img, 3);
        source.atPull(2, [this] {
            EXPECT_TRUE(mask()->isEmpty()) << "the former mask is given up while the pass writes";
            mask()->clearBuffer();
            EXPECT_TRUE(mask()->isClearPending()) << "the clear waits for the job";
        });
        ASSERT_EQ(stage.setSource(&source), kErrNone);
        EXPECT_TRUE(test::runChain(stage, 4).ok());
        (void)stage.setSource(nullptr);
        EXPECT_FALSE(mask()->isClearPending());
        EXPECT_FALSE(maskValid()) << "the clear discarded the mask the pass wrote";
        EXPECT_EQ(mask()->makeSource(), nullptr);
    }
    // The clear above removed the mask, so a new one is written. Its values are copied now because
    // the buffer is empty after the next block.
    ASSERT_TRUE(pass(stage, kMaskPurpose, img).ok());
    ASSERT_TRUE(maskValid());
    const std::vector<uint16_t> want = storedMask();
    {
        SCOPED_TRACE("apply pass");
        setStrength(1.0);
        ASSERT_EQ(stage.configure(kApplyPurpose), kErrNone);
        test::TestSource source(m_hub.hub(), img, 3);
        source.atPull(2, [this] {
            EXPECT_EQ(mask()->readers(), 1) << "the pass reads the mask";
            mask()->clearBuffer();
            EXPECT_TRUE(mask()->isClearPending());
        });
        ASSERT_EQ(stage.setSource(&source), kErrNone);
        const test::ChainRun run = test::runChain(stage, 4);
        (void)stage.setSource(nullptr);
        ASSERT_TRUE(run.ok());
        const std::vector<uint16_t> applied = applyReference(planeOf(img), want, stage.strength()).data;
        const std::vector<uint16_t> out = planeOf(run, 20, 3).data;
        const std::vector<uint16_t> in = planeOf(img).data;
        ASSERT_EQ(out.size(), applied.size());
        const size_t row = out.size() / 12;
        bool cleared = false;
        for (size_t y = 0; y < 12; ++y) {
            const auto begin = static_cast<std::ptrdiff_t>(y * row);
            const std::vector<uint16_t> line(out.begin() + begin, out.begin() + begin + static_cast<std::ptrdiff_t>(row));
            const bool withMask = std::equal(line.begin(), line.end(), applied.begin() + begin);
            const bool without = std::equal(line.begin(), line.end(), in.begin() + begin);
            // The row where the clear takes effect is not fixed, so a row may match either form
            // until the first one that matches only the input. From then on each row has to equal
            // the input; a lifted row would mean that the mask came back. A row that matches both
            // decides nothing.
            EXPECT_TRUE(cleared ? without : withMask || without) << "row " << y;
            cleared = cleared || (without && !withMask);
        }
        // Without this check an output that had not used the mask at all would get through the
        // loop.
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(row), applied.begin()))
            << "the rows before the clear have their mask";
        EXPECT_TRUE(cleared) << "the rows after it pass";
        EXPECT_EQ(mask()->readers(), 0);
        EXPECT_FALSE(mask()->isClearPending());
        EXPECT_TRUE(mask()->isEmpty()) << "cleared at the job's end";
    }
    {
        SCOPED_TRACE("a mask pass while the buffer is read");
        ASSERT_TRUE(pass(stage, kMaskPurpose, img).ok());
        // Marks the buffer as in use from outside the stage. The mask pass then has to fail in
        // init(), and the stored values must survive the refused attempt.
        mask()->beginDirectRead();
        ASSERT_EQ(stage.configure(kMaskPurpose), kErrNone);
        EXPECT_EQ(test::pullStage(stage, img, 7).init, kErrWrongState) << "a mask read now is not rewritten";
        mask()->endDirectRead();
        EXPECT_EQ(storedMask(), want);
    }
}

TEST_F(RetinexPasses, BypassesAndMissingMasks)
{
    Tretinex stage(m_hub.hub(), static_cast<int32_t>(m_id));
    const TestImage img = image(kFmtRgb48, 20, 8);
    // Purpose 0 without a mask: off, silently; purpose 1: the strip passes with its log line.
    for (int32_t purpose : {kApplyPurpose, kAnalysisPurpose}) {
        const test::ChainRun run = pass(stage, purpose, img);
        ASSERT_TRUE(run.ok());
        EXPECT_TRUE(run.bytes == img.bytes) << purpose;
        EXPECT_EQ(stage.isSkipped(), purpose == kApplyPurpose);
    }
    ASSERT_TRUE(pass(stage, kMaskPurpose, img).ok());
    ASSERT_TRUE(maskValid());
    // A mask of another size than the image counts as missing and is kept as it is.
    const std::vector<uint16_t> stored = storedMask();
    for (const TestImage& other : {image(kFmtRgb48, 21, 8), image(kFmtRgb48, 20, 9)})
        for (int32_t purpose : {kApplyPurpose, kAnalysisPurpose}) {
            const test::ChainRun run = pass(stage, purpose, other);
            ASSERT_TRUE(run.ok());
            EXPECT_TRUE(run.bytes == other.bytes) << purpose;
        }
    EXPECT_EQ(storedMask(), stored);
    // Off: purpose 3, retinex off, the temporary level, bi-level data, four samples.
    const TestImage temp = image(kFmtRgb48, 20, 8, kTempRes);
    const TestImage rgbi = image(kFmtRgbi64, 20, 8);
    TestImage art = TestImage::pattern(kFmtLineArt1, 64, 8);
    // The full-resolution level rules out the level as the reason for the skip, which leaves the
    // bi-level format to cause it.
    art.map.setLevel(kFullRes);
    struct Case
    {
        const char* what;
        int32_t purpose;
        int32_t enabled;
        const TestImage* in;
    };
    const Case cases[] = {{"purpose 3", 3, 1, &img},   {"retinex off", 0, 0, &img}, {"temporary level", 0, 1, &temp},
                          {"line art", 0, 1, &art},    {"four samples", 4, 1, &rgbi}};
    for (const Case& c : cases) {
        // Set anew for each case because the value stays on the hub; the case with retinex off
        // would otherwise switch off those after it.
        m_hub.set(kIMretinex, ImageId(m_id), c.enabled);
        const test::ChainRun run = pass(stage, c.purpose, *c.in);
        ASSERT_TRUE(run.ok()) << c.what;
        EXPECT_TRUE(stage.isSkipped()) << c.what;
        EXPECT_TRUE(run.bytes == c.in->bytes) << c.what;
    }
    EXPECT_EQ(storedMask(), stored);
}

TEST_F(RetinexPasses, AMaskPassAboveTheBudgetIsRefused)
{
    Tretinex stage(m_hub.hub(), static_cast<int32_t>(m_id));
    const TestImage img = image(kFmtRgb48, 20, 8);
    // Three 16-bit planes, like the log, estimate and scratch buffers that lightness() takes: 3 x
    // 160 pixels x 2 bytes = 960.
    EXPECT_EQ(Tretinex::maskPassBytes(20, 8), 3 * 20 * 8 * 2);
    m_hub.hub()->Services().wholeImageBudget = Tretinex::maskPassBytes(20, 8) - 1;
    ASSERT_EQ(stage.configure(kMaskPurpose), kErrNone);
    // The budget of 959 is one byte short. configure() still succeeds and init() refuses. The
    // limit is inclusive, as the run with 960 shows.
    const test::ChainRun run = test::pullStage(stage, img, 7);
    EXPECT_EQ(run.init, kErrNoMemory);
    EXPECT_FALSE(maskValid());
    m_hub.hub()->Services().wholeImageBudget = Tretinex::maskPassBytes(20, 8);
    EXPECT_TRUE(pass(stage, kMaskPurpose, img).ok()) << "the budget itself is enough";
    EXPECT_TRUE(maskValid());
}

} // namespace
} // namespace vortal
