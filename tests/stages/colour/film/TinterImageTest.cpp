/*
 * Compares the colour correction for film, and the stage that applies it to lines, with a second
 * calculation in 64-bit integers. The correction reads gains and a matrix from the hub in begin
 * and then changes pixels one at a time: to density, across the channel differences, back to
 * linear, through the matrix. Later tests cover records it must ignore and the way the stages of
 * one hub share a single correction. The hub is given pointers to the records, so a record has to
 * outlive its use, and a change made in place is seen at the next begin.
 */
#include "stages/colour/film/TinterImage.h"

#include "core/base/CollaboratorHub.h"
#include "core/base/MessageIds.h"
#include "pipeline/frame/PixelFormat.h"
#include "stages/colour/film/TpaperInterImage.h"
#include "stages/colour/tables/TdensityTables.h"
#include "support/StageHarness.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <random>

namespace vortal::test {
namespace {

using Coefficients = std::array<double, 18>;
using Matrix = std::array<double, 9>;

// Stored row by row: three factors for red, then green, then blue.
constexpr Matrix kIdentity = {1, 0, 0, 0, 1, 0, 0, 0, 1};

/// The records on a hub, as the device publishes them.
struct Records
{
    explicit Records(TestHub& hub, const Coefficients& k = {}, const Matrix& m = kIdentity) : k(k), m(m)
    {
        // The members are published, not the parameters of the same name, whose storage ends with
        // the constructor. For the same reason a Records object has to stay where it was built.
        hub.publishPointer(kIMinterImageCoefficients, this->k.data());
        hub.publishPointer(kIMinterImageMatrix, this->m.data());
        hub.publish(kIMhwDensityMode, 0);
    }
    Coefficients k;
    Matrix m;
};

// --- The reference: the correction worked out here in 64-bit integers from the formulas ---------------

int64_t fixed(double v)
{
    // Thirteen fraction bits, cut towards zero and held within 32 bits: 0.4 becomes 3276, -0.3
    // becomes -2457 and 1e9 becomes 2147483647.
    const double t = std::trunc(v * 8192.0);
    return static_cast<int64_t>(std::clamp(t, -2147483648.0, 2147483647.0));
}

int64_t toDensity(int64_t v)
{
    return TdensityTables::linearToDensityEntry(static_cast<int32_t>(std::clamp<int64_t>(v, 0, 65535)));
}

int64_t toLinear(int64_t d)
{
    // A corrected density may exceed the table, so the index is held at its last entry.
    return TdensityTables::densityToLinearEntry(static_cast<int32_t>(std::clamp<int64_t>(d, 0, 65535)));
}

std::array<uint16_t, 3> reference(std::array<uint16_t, 3> in, const Coefficients& kd, const Matrix& md)
{
    // The largest product, about 65535 * 2^31, and the sum of three of them fit easily in 64 bits,
    // so nothing here can wrap.
    int64_t k[18], m[9];
    for (int i = 0; i < 18; ++i)
        k[i] = fixed(kd[static_cast<size_t>(i)]);
    for (int i = 0; i < 9; ++i)
        m[i] = fixed(md[static_cast<size_t>(i)]);
    const int64_t d[3] = {toDensity(in[0]), toDensity(in[1]), toDensity(in[2])};
    // The floor of 255 applies only to the values being compared; the correction itself starts
    // from the unfloored density.
    const int64_t c[3] = {std::max<int64_t>(d[0], 255), std::max<int64_t>(d[1], 255),
                          std::max<int64_t>(d[2], 255)};
    // Per channel: its two others in the order red, green, blue, and its four gains.
    const int others[3][2] = {{1, 2}, {0, 2}, {0, 1}};
    int64_t out[3];
    for (int ch = 0; ch < 3; ++ch) {
        int64_t v = d[ch];
        for (int o = 0; o < 2; ++o) {
            const int64_t self = c[ch], other = c[others[ch][o]];
            // Each channel has six gains, of which four are used here: a pair for each other
            // channel, the first for when this channel is denser and the second for when it is
            // not.
            const int64_t more = k[ch * 6 + o * 2], less = k[ch * 6 + o * 2 + 1];
            // With densities 3000 and 2000 and a gain of 0.5, stored as 4096, the density rises by
            // 1000 * 4096 >> 13 = 500. Equal densities take the other branch with a difference of
            // zero. The shift rounds down, so negative products do not behave as they would with a
            // division.
            if (self > other)
                v += ((self - other) * more) >> 13;
            else
                v -= ((other - self) * less) >> 13;
        }
        // A density below zero has no entry and counts as zero, the lightest value.
        out[ch] = toLinear(std::max<int64_t>(v, 0));
    }
    std::array<uint16_t, 3> result{};
    for (int row = 0; row < 3; ++row) {
        // The three products are summed before the shift, so the fraction is dropped once for each
        // output and not once for each product.
        const int64_t s = out[0] * m[row * 3] + out[1] * m[row * 3 + 1] + out[2] * m[row * 3 + 2];
        result[static_cast<size_t>(row)] = static_cast<uint16_t>(std::clamp<int64_t>(s >> 13, 0, 65535));
    }
    return result;
}

std::array<uint16_t, 3> corrected(const TinterImage& c, std::array<uint16_t, 3> p)
{
    // The correction works in place on its arguments; p is a copy, so the caller's pixel stays as
    // it was.
    c.correct(p[0], p[1], p[2]);
    return p;
}

TEST(TinterImage, AgreesWithAnInt64Reference)
{
    // A fixed seed, so a failing record and pixel can be found again.
    std::mt19937 rng(26);
    std::uniform_real_distribution<double> gain(-2.0, 2.0);
    std::uniform_real_distribution<double> element(-1.5, 2.5);
    std::uniform_int_distribution<int> sample(0, 65535);
    for (int record = 0; record < 100; ++record) {
        TestHub hub;
        Coefficients k;
        Matrix m;
        for (double& v : k)
            v = gain(rng);
        for (double& v : m)
            v = element(rng);
        // The first record gets extreme factors: 1e6 * 8192 is past 32 bits and saturates, while
        // 4000 fits but its product with a sample does not.
        if (record == 0)
            m = {4000, -4000, 4000, 1e6, 1e6, 1e6, -1e6, 0, 1e6}; // far outside 32 bits in the products
        Records records(hub, k, m);
        TinterImage c(hub.hub());
        ASSERT_TRUE(c.begin());
        for (int i = 0; i < 1000; ++i) {
            const std::array<uint16_t, 3> p = {static_cast<uint16_t>(sample(rng)),
                                               static_cast<uint16_t>(sample(rng)),
                                               static_cast<uint16_t>(sample(rng))};
            ASSERT_EQ(corrected(c, p), reference(p, k, m)) << "record " << record << " pixel " << i;
        }
    }
}

TEST(TinterImage, NeutralPixelsOnlyMakeTheRoundTrip)
{
    TestHub hub;
    Coefficients k;
    // Gains from -2.0 to 3.1, all different, so a neutral pixel stays neutral only because its
    // channel differences are zero.
    for (size_t i = 0; i < k.size(); ++i)
        k[i] = 0.3 * static_cast<double>(i) - 2.0;
    Records records(hub, k);
    TinterImage c(hub.hub());
    ASSERT_TRUE(c.begin());
    for (int32_t v = 0; v < 65536; v += 7) {
        const auto u = static_cast<uint16_t>(v);
        // The round trip through the tables may itself change a value, so the expected result is
        // the trip and not the input.
        const uint16_t trip = static_cast<uint16_t>(toLinear(toDensity(v)));
        ASSERT_EQ(corrected(c, {u, u, u}), (std::array<uint16_t, 3>{trip, trip, trip})) << v;
    }
}

TEST(TinterImage, DensityBelowZeroIsWhite)
{
    TestHub hub;
    Coefficients k{};
    k[1] = 50.0; // red lighter than green: pushed far below density 0
    Records records(hub, k);
    TinterImage c(hub.hub());
    ASSERT_TRUE(c.begin());
    // Red is far lighter than green, so the large gain is subtracted from its density. Blue equals
    // red and adds nothing.
    const std::array<uint16_t, 3> out = corrected(c, {60000, 1000, 60000});
    EXPECT_EQ(out[0], 65535);
}

TEST(TinterImage, DensityModeMakesSymmetricPairs)
{
    TestHub hub;
    Coefficients k;
    // Rising values make every entry distinct, so a pair taken from the wrong place shows up.
    for (size_t i = 0; i < k.size(); ++i)
        k[i] = 0.1 * static_cast<double>(i + 1);
    Records records(hub, k);
    hub.set(kIMhwDensityMode, 1);
    TinterImage c(hub.hub());
    ASSERT_TRUE(c.begin());
    const auto& got = c.coefficients();
    // The loop goes to the first gain of each channel. In density mode the first two record values
    // are each used for both directions: for red, 0.1 and 0.2 become 0.1, 0.1, 0.2, 0.2, and the
    // fifth entry stays 0.5.
    for (size_t ch : {0u, 6u, 12u}) {
        EXPECT_EQ(got[ch], TinterImage::toFixed(k[ch]));
        EXPECT_EQ(got[ch + 1], TinterImage::toFixed(k[ch]));
        EXPECT_EQ(got[ch + 2], TinterImage::toFixed(k[ch + 1]));
        EXPECT_EQ(got[ch + 3], TinterImage::toFixed(k[ch + 1]));
        EXPECT_EQ(got[ch + 4], TinterImage::toFixed(k[ch + 4]));
    }
    // The same gain in both directions: swapping red and green mirrors the red and green corrections.
    const std::array<uint16_t, 3> a = corrected(c, {20000, 5000, 12000});
    Coefficients mirrored{};
    mirrored[0] = mirrored[1] = k[0];
    // Publishes new records on the same hub; the result of the first correction has already been
    // taken.
    Records plain(hub, mirrored);
    hub.set(kIMhwDensityMode, 0);
    TinterImage d(hub.hub());
    ASSERT_TRUE(d.begin());
    EXPECT_EQ(corrected(d, {20000, 5000, 12000})[0], reference({20000, 5000, 12000}, mirrored, kIdentity)[0]);
    EXPECT_NE(a[0], 20000);
}

TEST(TinterImage, BadRecordsAreIgnored)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    TestHub hub;
    Coefficients good{};
    good[0] = 0.5;
    Records records(hub, good);
    TinterImage c(hub.hub());
    ASSERT_TRUE(c.begin());
    // A copy, so it keeps the old gains when begin runs again.
    const auto before = c.coefficients();
    // A NaN in the record: the previous values stay.
    records.k[3] = nan;
    // Still succeeds: a record that cannot be used is passed over, not reported as a failure.
    ASSERT_TRUE(c.begin());
    EXPECT_EQ(c.coefficients(), before);
    // No record: the same.
    hub.publishPointer(kIMinterImageCoefficients, nullptr);
    ASSERT_TRUE(c.begin());
    EXPECT_EQ(c.coefficients(), before);
    // Huge values saturate instead of wrapping; results stay in range.
    Coefficients huge;
    huge.fill(1e9);
    Records big(hub, huge, {1e9, 1e9, 1e9, -1e9, -1e9, -1e9, 1e9, -1e9, 1e9});
    TinterImage h(hub.hub());
    ASSERT_TRUE(h.begin());
    // Checked on a new correction, so the value cannot be left over from the good record.
    EXPECT_EQ(h.coefficients()[0], std::numeric_limits<int32_t>::max());
    EXPECT_EQ(corrected(h, {1000, 30000, 50000}), reference({1000, 30000, 50000}, huge, big.m));

    // Never had a matrix: pixels untouched.
    TestHub bare;
    Coefficients k{};
    k[0] = 1.0;
    bare.publishPointer(kIMinterImageCoefficients, k.data());
    TinterImage none(bare.hub());
    // A successful begin does not mean that there is anything to apply; isActive tells that.
    ASSERT_TRUE(none.begin());
    EXPECT_FALSE(none.isActive());
    EXPECT_EQ(corrected(none, {1, 2, 3}), (std::array<uint16_t, 3>{1, 2, 3}));
    Matrix badMatrix = kIdentity;
    // One infinite element spoils the matrix, and this new correction has no earlier one to fall
    // back on, so it stays inactive.
    badMatrix[4] = std::numeric_limits<double>::infinity();
    bare.publishPointer(kIMinterImageMatrix, badMatrix.data());
    TinterImage inf(bare.hub());
    ASSERT_TRUE(inf.begin());
    EXPECT_FALSE(inf.isActive());
}

// --- The stage ----------------------------------------------------------------------------------------

TestImage rgbImage(int32_t width, int32_t height)
{
    TestImage image = TestImage::pattern(kFmtRgb48, width, height);
    // Marks the samples as 16-bit working data, which is what the stage is given in these tests.
    image.map.setFamily(kFamilyWork16);
    return image;
}

std::vector<uint16_t> referenceImage(const TestImage& image, const Coefficients& k, const Matrix& m)
{
    const auto* in = reinterpret_cast<const uint16_t*>(image.bytes.data());
    std::vector<uint16_t> out(in, in + image.bytes.size() / 2);
    // Walks the buffer as one run of triples, so it needs lines without padding between them.
    for (size_t i = 0; i + 2 < out.size(); i += 3) {
        const auto p = reference({out[i], out[i + 1], out[i + 2]}, k, m);
        std::copy(p.begin(), p.end(), out.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return out;
}

TEST(TpaperInterImage, ZeroCoefficientsStillMakeTheRoundTrip)
{
    TestHub hub;
    Records records(hub);
    TpaperInterImage stage(hub.hub());
    const TestImage image = rgbImage(37, 21);
    const ChainRun run = runStage(stage, image, 5);
    ASSERT_TRUE(run.ok());
    // Zero gains and an identity matrix still count as a record, so the pixels go through the
    // density tables.
    EXPECT_EQ(run.samples16(), referenceImage(image, {}, kIdentity));
    ExpectStripHeightChangesNothing(stage, image);
    ExpectSecondJobChangesNothing(stage, image);
}

TEST(TpaperInterImage, NoRecordsLeaveTheLinesAlone)
{
    TestHub hub;
    TpaperInterImage stage(hub.hub());
    const TestImage image = rgbImage(16, 8);
    const ChainRun run = runStage(stage, image, 3);
    ASSERT_TRUE(run.ok());
    // Without records the bytes must match exactly; not even the density round trip may take
    // place.
    EXPECT_TRUE(run.bytes == image.bytes);
}

TEST(TpaperInterImage, OneCorrectionPerEngine)
{
    TestHub first, second;
    Coefficients k{};
    k[0] = 0.4;
    Records a(first, k), b(second);
    TpaperInterImage one(first.hub()), two(first.hub()), other(second.hub());
    const TestImage image = rgbImage(8, 4);
    ASSERT_TRUE(runStage(one, image, 4).ok());
    // Holding a shared pointer keeps this correction alive, so the comparisons below cannot be
    // misled by a new object at the same address.
    const std::shared_ptr<TinterImage> shared = first.hub()->Services().interImage;
    ASSERT_NE(shared, nullptr);
    ASSERT_TRUE(runStage(two, image, 4).ok());
    EXPECT_EQ(first.hub()->Services().interImage, shared); // both pipes of the engine use it
    ASSERT_TRUE(runStage(other, image, 4).ok());
    EXPECT_NE(second.hub()->Services().interImage, shared);
    // The second hub has zero gains, and its run must not have touched the 0.4 of the first.
    EXPECT_EQ(second.hub()->Services().interImage->coefficients()[0], 0);
    EXPECT_EQ(shared->coefficients()[0], TinterImage::toFixed(0.4));
}

TEST(TpaperInterImage, APipeMadeOrDeletedDuringAJobLeavesItsOutput)
{
    Coefficients k{};
    k[0] = 0.7;
    k[9] = -0.3;
    const TestImage image = rgbImage(40, 30);
    // Worked out from the gains before the job, so a re-read of the record in mid-job would show
    // as a difference.
    const std::vector<uint16_t> want = referenceImage(image, k, kIdentity);
    for (bool make : {true, false}) {
        TestHub hub;
        Records records(hub, k);
        // Held by pointer so that it can be deleted while the other stage is running.
        auto bystander = std::make_unique<TpaperInterImage>(hub.hub());
        TpaperInterImage stage(hub.hub());
        ASSERT_TRUE(runStage(*bystander, image, 30).ok()); // the engine's correction is in use
        TestSource source(hub.hub(), image, 4);
        ASSERT_EQ(stage.setSource(&source), kErrNone);
        std::unique_ptr<TpaperInterImage> made;
        // At the third pull the job is under way. Making or deleting a stage must not take the
        // correction from the running one, and the altered gain would reveal a fresh read.
        source.atPull(3, [&] {
            if (make)
                made = std::make_unique<TpaperInterImage>(hub.hub());
            else
                bystander.reset();
            records.k[0] = 2.0; // what a fresh correction would read
        });
        const ChainRun run = runChain(stage, 16);
        ASSERT_TRUE(run.ok());
        EXPECT_EQ(run.samples16(), want) << (make ? "made" : "deleted");
        // Either event makes the hub drop its shared correction, and the stage lets go of its own
        // once the job is over, so the next job starts with a new one.
        EXPECT_EQ(hub.hub()->Services().interImage, nullptr);
        EXPECT_EQ(stage.instance(), nullptr);
    }
}

} // namespace
} // namespace vortal::test
