/*
 * Builds control blocks with their default constructors and checks what a stage may rely on: that
 * a block's run-time type identifies its kind, and that its starting values leave data unchanged
 * where it carries a matrix or a curve. The blocks are handled through TscanControl pointers only
 * in the first test; the others read the concrete types directly.
 */
#include "device/control/TcompressionControl.h"
#include "device/control/TgeomControl.h"
#include "device/control/ThalfControl.h"
#include "device/control/TimtypControl.h"
#include "device/control/TlutControl.h"
#include "device/control/TmatrixControl.h"
#include "stages/colour/tables/Ttonemap.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace vortal {
namespace {

/// Stages recognise a block by its run-time type; every kind must be told apart from every other.
TEST(ControlBlocks, EachKindIsRecognisedOnlyAsItself)
{
    std::vector<std::unique_ptr<TscanControl>> blocks;
    // The order here must match the order of the casts below, since a block's index doubles as the
    // number of its kind.
    blocks.push_back(std::make_unique<TgeomControl>());
    blocks.push_back(std::make_unique<TimtypControl>());
    blocks.push_back(std::make_unique<TlutControl>());
    blocks.push_back(std::make_unique<ThalfControl>());
    blocks.push_back(std::make_unique<TmatrixControl>());
    blocks.push_back(std::make_unique<TcompressionControl>());

    for (size_t i = 0; i < blocks.size(); ++i) {
        TscanControl* b = blocks[i].get();
        const std::vector<bool> is = {
            dynamic_cast<TgeomControl*>(b) != nullptr,   dynamic_cast<TimtypControl*>(b) != nullptr,
            dynamic_cast<TlutControl*>(b) != nullptr,    dynamic_cast<ThalfControl*>(b) != nullptr,
            dynamic_cast<TmatrixControl*>(b) != nullptr, dynamic_cast<TcompressionControl*>(b) != nullptr};
        // Only the diagonal may be true: for i = 2, the TlutControl, is[2] holds and the other
        // five casts give null. A kind derived from another listed kind would also cast to its
        // base and fail here.
        for (size_t k = 0; k < is.size(); ++k)
            EXPECT_EQ(is[k], k == i) << "block " << i << " as kind " << k;
    }
}

TEST(ControlBlocks, StartingValues)
{
    const TimtypControl type;
    EXPECT_EQ(type.deviceImageType, 0);
    EXPECT_EQ(type.bitsPerSample, 8);

    const TlutControl lut;
    EXPECT_EQ(lut.mode, TlutControl::kModeConstructed);
    EXPECT_FALSE(lut.hasCurves());

    ThalfControl half;
    for (uint8_t t : half.thresholds)
        EXPECT_EQ(t, 0);
    // A non-zero fill comes first so that clear() has something to wipe.
    half.fill(0x80);
    EXPECT_EQ(half.thresholds[63], 0x80);
    half.clear();
    EXPECT_EQ(half.thresholds[63], 0);

    const TmatrixControl matrix;
    for (int16_t r = 0; r < 3; ++r)
        for (int16_t c = 0; c < 3; ++c)
            EXPECT_EQ(matrix.matrix.get(r, c), r == c ? 1.0 : 0.0);
}

TEST(ControlBlocks, CompressionBlockOwnsAnIdentityCurveOfFullSize)
{
    TcompressionControl block;
    EXPECT_EQ(block.deviceImageType, 0);
    EXPECT_EQ(block.linearWanted, 0);
    // One entry for each 16-bit value, 0 to 65535. A wrong size ends the test before the lookup at
    // 12345.
    ASSERT_EQ(block.curve().size(), 65536);
    EXPECT_EQ(block.curve().kind(), Ttonemap::kPlain);
    EXPECT_TRUE(block.curve().isIdentity());
    EXPECT_EQ(block.curve().get(12345), 12345);
}

} // namespace
} // namespace vortal
