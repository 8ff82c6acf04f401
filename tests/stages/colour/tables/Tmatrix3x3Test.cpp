/*
 * Checks a 3x3 colour matrix against values worked out by hand: element access, multiplication,
 * row normalisation, saturation and the near-identity test. Expected matrices are nine numbers in
 * row order, compared element by element through `equals`, while `applyTo` multiplies a pixel in
 * to show what a matrix does to a colour. Tests pass a tolerance of 0.0 where the result must be
 * exact and use the default 1e-12 where rounding may enter. The product tests rest on one rule:
 * `preMultiply(other)` stores other x self, so the object's earlier effect comes first, and it
 * keeps elements within 1.98 in magnitude.
 */
#include "stages/colour/tables/Tmatrix3x3.h"

#include <array>
#include <cmath>
#include <gtest/gtest.h>

namespace vortal {
namespace {

using Nine = std::array<double, 9>;

::testing::AssertionResult equals(const Tmatrix3x3& m, const Nine& expected, double tolerance = 1e-12)
{
    for (int16_t r = 0; r < 3; ++r) {
        for (int16_t c = 0; c < 3; ++c) {
            const double want = expected[static_cast<size_t>(r * 3 + c)];
            // The comparison is negated so that a NaN element fails: NaN <= tolerance is false,
            // whereas a plain `> tolerance` test would let it pass.
            if (!(std::fabs(m.get(r, c) - want) <= tolerance))
                return ::testing::AssertionFailure()
                       << "element (" << r << ", " << c << ") = " << m.get(r, c) << ", expected " << want;
        }
    }
    return ::testing::AssertionSuccess();
}

/// The matrix applied to an RGB column vector, written out by hand.
std::array<double, 3> applyTo(const Tmatrix3x3& m, const std::array<double, 3>& p)
{
    std::array<double, 3> out{};
    for (int16_t r = 0; r < 3; ++r)
        out[static_cast<size_t>(r)] = m.get(r, 0) * p[0] + m.get(r, 1) * p[1] + m.get(r, 2) * p[2];
    return out;
}

constexpr Nine kIdentity = {1, 0, 0, 0, 1, 0, 0, 0, 1};

TEST(Tmatrix3x3Basics, ConstructionAndElements)
{
    EXPECT_TRUE(equals(Tmatrix3x3(), kIdentity, 0.0));
    const Nine nine = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    Tmatrix3x3 m(nine);
    EXPECT_EQ(m.get(0, 2), 3.0);
    EXPECT_EQ(m.get(2, 0), 7.0); // row by row
    // Row 1, column 2 is position 1 * 3 + 2 = 5 in row order, which is why the 6 of `nine` becomes
    // -0.5 in the copy checked below.
    m.setElement(1, 2, -0.5);
    EXPECT_EQ(m.get(1, 2), -0.5);
    Tmatrix3x3 copy;
    copy = m;
    EXPECT_TRUE(equals(copy, {1, 2, 3, 4, 5, -0.5, 7, 8, 9}, 0.0));
    m.setZero();
    EXPECT_TRUE(equals(m, {}, 0.0));
    m.setIdentity();
    EXPECT_TRUE(equals(m, kIdentity, 0.0));
    m.set(nine);
    EXPECT_TRUE(equals(m, nine, 0.0));
}

TEST(Tmatrix3x3Basics, IndicesOutsideTheMatrixAreChecked)
{
    Tmatrix3x3 m;
    // Row and column need separate checks: (0, 3) has the flat position 3, which is inside the
    // nine elements but belongs to (1, 0). Only the first pair names its type; the others take it
    // from there.
    for (const auto& [r, c] : {std::pair<int16_t, int16_t>{3, 0}, {0, 3}, {-1, 0}, {0, -1}, {1, 9}}) {
        m.setElement(r, c, 42.0);
        EXPECT_EQ(m.get(r, c), 0.0);
    }
    // Shows that none of the rejected writes of 42.0 ended up in a neighbouring element.
    EXPECT_TRUE(equals(m, kIdentity, 0.0));
}

TEST(Tmatrix3x3Product, MatchesHandComputedValues)
{
    const Tmatrix3x3 first(Nine{0.5, 0.1, 0.0, 0.0, 0.8, 0.2, 0.1, 0.0, 0.9});
    const Tmatrix3x3 second(Nine{1.0, 0.2, 0.0, 0.0, 1.0, 0.1, 0.3, 0.0, 1.0});
    Tmatrix3x3 m = first;
    // Element (0, 1) reveals the order: second x first gives 1.0 * 0.1 + 0.2 * 0.8 = 0.26, first x
    // second would give 0.5 * 0.2 + 0.1 * 1.0 = 0.2. The largest element is 0.9, so the limit of
    // 1.98 does not interfere.
    Tmatrix3x3& result = m.preMultiply(second);
    EXPECT_EQ(&result, &m);
    // second x first, worked out by hand.
    EXPECT_TRUE(equals(m, {0.5, 0.26, 0.04, 0.01, 0.8, 0.29, 0.25, 0.03, 0.9}));

    // Applied to a pixel, the product does what `first` did and then what `second` does.
    const std::array<double, 3> pixel = {0.7, 0.2, 0.4};
    const auto once = applyTo(m, pixel);
    const auto twice = applyTo(second, applyTo(first, pixel));
    for (size_t k = 0; k < 3; ++k)
        EXPECT_NEAR(once[k], twice[k], 1e-12);
}

TEST(Tmatrix3x3Product, IdentityLaws)
{
    // The largest element, 1.2, is below 1.98, so no scaling takes place and the products with the
    // identity can be compared exactly.
    const Nine a = {0.9, -0.3, 0.4, 0.1, 1.2, -0.3, -0.2, 0.05, 1.15};
    Tmatrix3x3 left(a);
    left.preMultiply(Tmatrix3x3());
    EXPECT_TRUE(equals(left, a, 0.0));
    Tmatrix3x3 right;
    right.preMultiply(Tmatrix3x3(a));
    EXPECT_TRUE(equals(right, a, 0.0));
    Tmatrix3x3 both;
    both.preMultiply(Tmatrix3x3());
    EXPECT_TRUE(equals(both, kIdentity, 0.0));
}

TEST(Tmatrix3x3Product, LimitsTheLargestElement)
{
    struct Case
    {
        Nine self, other, expected;
    };
    const Case cases[] = {
        // Largest element 3.96: the whole product is halved.
        {{1.98, 0, 0, 0, 1, 0, 0, 0, 1}, {2, 0, 0, 0, 1, 0, 0, 0, 1}, {1.98, 0, 0, 0, 0.5, 0, 0, 0, 0.5}},
        // Most negative -2.5 beats the largest positive 2.0: scaled by 1.98 / 2.5.
        {kIdentity,
         {2.0, 0, 0, 0, -2.5, 0, 0, 0, 1},
         {2.0 * 1.98 / 2.5, 0, 0, 0, -1.98, 0, 0, 0, 1.98 / 2.5}},
        // Exactly 1.98 is kept.
        {kIdentity, {1.98, 0, 0, 0, -1.98, 0, 0, 0, 1}, {1.98, 0, 0, 0, -1.98, 0, 0, 0, 1}},
        // An off-diagonal peak from the sum: row 0 of other (1, 1, 1) times column 1 of self (1, 1, 1) = 3.
        {{1, 1, 0, 0, 1, 0, 0, 1, 1},
         {1, 1, 1, 0, 1, 0, 0, 0, 1},
         {0.66, 1.98, 0.66, 0, 0.66, 0, 0, 0.66, 0.66}},
    };
    // When the largest magnitude exceeds 1.98, every element is multiplied by 1.98 / peak, which
    // preserves the ratios between them. In the last case the peak of 3 gives the factor 0.66, so
    // the product's ones become 0.66 and the peak 1.98.
    for (const Case& c : cases) {
        Tmatrix3x3 m(c.self);
        m.preMultiply(Tmatrix3x3(c.other));
        EXPECT_TRUE(equals(m, c.expected));
    }
}

TEST(Tmatrix3x3Product, SquaringItself)
{
    const Nine a = {0.5, 0.5, 0, 0, 1, 0, 0, 0.5, 0.5};
    Tmatrix3x3 m(a);
    // Operand and target are the same object, so the product must not read elements it has already
    // replaced. Element (0, 1) is 0.5 * 0.5 + 0.5 * 1 = 0.75; with (0, 0) already overwritten by
    // 0.25 it would come out as 0.625.
    m.preMultiply(m);
    EXPECT_TRUE(equals(m, {0.25, 0.75, 0, 0, 1, 0, 0, 0.75, 0.25}));
}

TEST(Tmatrix3x3Shape, NormalizeRows)
{
    // Each row is divided by its own sum: 2 + 1 + 1 = 4 turns row 0 into 0.5, 0.25, 0.25, while
    // row 2 sums to 1 and stays as it is.
    Tmatrix3x3 m(Nine{2, 1, 1, 0, 4, 0, 1, -1, 1});
    m.normalizeRows();
    EXPECT_TRUE(equals(m, {0.5, 0.25, 0.25, 0, 1, 0, 1, -1, 1}));

    Tmatrix3x3 zero(Nine{1, -1, 0, 2, 2, 4, 0, 0, 0}); // rows summing to zero are left as they are
    zero.normalizeRows();
    EXPECT_TRUE(equals(zero, {1, -1, 0, 0.25, 0.25, 0.5, 0, 0, 0}));
}

TEST(Tmatrix3x3Shape, SaturationMatrices)
{
    Tmatrix3x3 grey;
    grey.makeSaturation(0.0);
    // The diagonal for factor 0, about 1/3, is spelled out as a calculation because the comparison
    // has zero tolerance and must meet the same rounding. The other elements are the literal
    // 0.3333333, not 1/3.
    const double d0 = 2.0 * (-1.0) / 3.0 + 1.0;
    EXPECT_TRUE(
        equals(grey, {d0, 0.3333333, 0.3333333, 0.3333333, d0, 0.3333333, 0.3333333, 0.3333333, d0}, 0.0));

    Tmatrix3x3 strong;
    // Above 1 the diagonal follows another slope: the expression used for `d0` would give 5/3 at
    // factor 2, but 1.5 is expected. The rows still sum to 1.5 - 0.25 - 0.25 = 1.
    strong.makeSaturation(2.0);
    EXPECT_TRUE(equals(strong, {1.5, -0.25, -0.25, -0.25, 1.5, -0.25, -0.25, -0.25, 1.5}, 0.0));

    Tmatrix3x3 one;
    one.makeSaturation(1.0);
    EXPECT_TRUE(one.isNearIdentity());

    Tmatrix3x3 below, above;
    // Factors are held to 0..2, so -3 must equal the result for 0 and 7 the result for 2.
    below.makeSaturation(-3.0);
    above.makeSaturation(7.0);
    EXPECT_TRUE(
        equals(below, {d0, 0.3333333, 0.3333333, 0.3333333, d0, 0.3333333, 0.3333333, 0.3333333, d0}, 0.0));
    EXPECT_TRUE(equals(above, {1.5, -0.25, -0.25, -0.25, 1.5, -0.25, -0.25, -0.25, 1.5}, 0.0));

    Tmatrix3x3 nan;
    nan.makeSaturation(std::nan(""));
    EXPECT_TRUE(nan.isNearIdentity());

    // Neutral grey stays grey at every factor; s = 0.5 by hand: d = 2/3, o = 0.3333333 - 1/6.
    for (const double s : {0.0, 0.25, 0.5, 0.999, 1.0, 1.5, 2.0}) {
        Tmatrix3x3 m;
        m.makeSaturation(s);
        // A grey pixel survives when each row sums to 1. With 0.3333333 the sum at factor 0 is
        // about 0.99999993, an error near 4e-8 on 0.6, hence the tolerance of 1e-6.
        const auto out = applyTo(m, {0.6, 0.6, 0.6});
        for (const double v : out)
            EXPECT_NEAR(v, 0.6, 1e-6) << s;
    }
    Tmatrix3x3 half;
    half.makeSaturation(0.5);
    EXPECT_NEAR(half.get(0, 0), 2.0 / 3.0, 1e-15);
    EXPECT_NEAR(half.get(0, 1), 0.3333333 - 1.0 / 6.0, 1e-15);
}

TEST(Tmatrix3x3Shape, NearIdentityBoundsAreStrict)
{
    struct Case
    {
        int16_t row, column;
        double value;
        bool near;
    };
    // The bounds themselves are outside: a diagonal element must lie between 0.99 and 1.01, any
    // other between -0.01 and 0.01. Each case changes one element of an identity, so that element
    // alone decides, and NaN counts as not near.
    const Case cases[] = {
        {0, 0, 1.01, false},  {1, 1, 0.99, false},   {2, 2, 1.0099, true},
        {0, 0, 0.9901, true}, {0, 1, 0.01, false},   {1, 0, -0.01, false},
        {2, 1, 0.0099, true}, {1, 2, -0.0099, true}, {0, 0, std::nan(""), false},
    };
    for (const Case& c : cases) {
        Tmatrix3x3 m;
        m.setElement(c.row, c.column, c.value);
        EXPECT_EQ(m.isNearIdentity(), c.near) << c.row << "," << c.column << " = " << c.value;
    }
}

} // namespace
} // namespace vortal
