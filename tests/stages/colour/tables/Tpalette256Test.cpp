/*
 * Checks a palette of at most 256 colours: its count, element access and copying, and the three
 * ways of filling it. Slots can be reached through `entry` whether or not they are in use; the
 * count decides which ones belong to the palette. `makeCube` gives 216 colours and `makeStandard`
 * a full 256, while `fillStandardColours` keeps what is there and appends colours not yet present
 * until the palette is full. `colourOf` and `wellFormed` carry most checks, comparing colours
 * without their index and testing that indices match positions and no colour repeats.
 */
#include "stages/colour/tables/Tpalette256.h"

#include <gtest/gtest.h>
#include <set>
#include <tuple>

namespace vortal {
namespace {

using Rgb = std::tuple<int, int, int>;

Rgb colourOf(const Tpalette256& p, int i)
{
    const PaletteEntry& e = p.entry(i);
    return {e.red, e.green, e.blue};
}

/// Every entry in use sits at its own index, and no colour appears twice.
::testing::AssertionResult wellFormed(const Tpalette256& p)
{
    std::set<Rgb> seen;
    // Stops at the count, since unused slots may well repeat a colour: a new palette holds black
    // in all 256.
    for (int i = 0; i < p.count(); ++i) {
        if (p.entry(i).index != i)
            return ::testing::AssertionFailure() << "entry " << i << " has index " << p.entry(i).index;
        if (!seen.insert(colourOf(p, i)).second)
            return ::testing::AssertionFailure() << "entry " << i << " repeats a colour";
    }
    return ::testing::AssertionSuccess();
}

TEST(Tpalette256Basics, ConstructionClearsAll256Entries)
{
    Tpalette256 p;
    EXPECT_EQ(p.count(), 0);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(p.entry(i).index, i);
        EXPECT_EQ(colourOf(p, i), Rgb(0, 0, 0));
    }
    // 2 + 256 * 4 * 2 = 2050 bytes. An added member, a wider type or padding would change the
    // layout and fail here.
    EXPECT_EQ(sizeof(Tpalette256), 2050u); // an int16 count and 256 x 4 uint16, published whole
}

TEST(Tpalette256Basics, ContainsComparesColoursOfEntriesInUseOnly)
{
    Tpalette256 p;
    // Writing through `entry` does not raise the count, so `setCount` must follow before the
    // colour is found. The index 5 differs on purpose from both the slot and the 0 searched for.
    p.entry(0) = PaletteEntry{5, 10, 20, 30};
    p.setCount(1);
    EXPECT_TRUE(p.contains(PaletteEntry{0, 10, 20, 30})); // the index takes no part
    EXPECT_FALSE(p.contains(PaletteEntry{0, 10, 20, 31}));
    p.entry(1) = PaletteEntry{1, 1, 2, 3};
    EXPECT_FALSE(p.contains(PaletteEntry{1, 1, 2, 3})); // entry 1 is beyond the count
    p.setCount(0);
    EXPECT_FALSE(p.contains(PaletteEntry{0, 10, 20, 30}));
}

TEST(Tpalette256Basics, CopyFromPointerCopiesTheWholeRecordAndIgnoresNull)
{
    Tpalette256 source;
    source.makeCube();
    source.entry(250) = PaletteEntry{250, 1, 2, 3}; // beyond the count, still copied

    Tpalette256 target;
    target.makeStandard();
    const Tpalette256 before = target;
    // The cast gives the null the pointer type that the assignment takes. The target must keep its
    // count and all 256 slots.
    target = static_cast<const Tpalette256*>(nullptr);
    EXPECT_EQ(target.count(), before.count());
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(colourOf(target, i), colourOf(before, i));

    target = &source;
    EXPECT_EQ(target.count(), 216);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(colourOf(target, i), colourOf(source, i)) << i;
}

TEST(Tpalette256Basics, CountAndAppendStayWithin256)
{
    Tpalette256 p;
    // Counts are held to 0..256, so 300 leaves a full palette, which refuses an append, and -4 an
    // empty one, whose next append goes to slot 0.
    p.setCount(300);
    EXPECT_EQ(p.count(), 256);
    EXPECT_FALSE(p.append(1, 2, 3));
    p.setCount(-4);
    EXPECT_EQ(p.count(), 0);
    EXPECT_TRUE(p.append(1, 2, 3));
    EXPECT_EQ(p.entry(0).index, 0);
    EXPECT_EQ(colourOf(p, 0), Rgb(1, 2, 3));
    // Comparing addresses proves that an index out of range is held to the nearest end and yields
    // that very slot, not a copy of it.
    EXPECT_EQ(&p.entry(-1), &p.entry(0));
    EXPECT_EQ(&p.entry(999), &p.entry(255));
}

TEST(Tpalette256Fillings, CubeFollowsItsClosedFormula)
{
    Tpalette256 p;
    p.makeCube();
    ASSERT_EQ(p.count(), 216);
    // The index is read as three base-6 digits, red first and blue changing fastest, each step
    // lowering a channel by 51. Index 86 has the digits 2, 2, 2 and gives 255 - 102 = 153 in every
    // channel.
    for (int i = 0; i < 216; ++i)
        EXPECT_EQ(colourOf(p, i), Rgb(255 - 51 * (i / 36), 255 - 51 * ((i / 6) % 6), 255 - 51 * (i % 6)))
            << i;
    EXPECT_EQ(colourOf(p, 0), Rgb(255, 255, 255));
    EXPECT_EQ(colourOf(p, 5), Rgb(255, 255, 0));
    EXPECT_EQ(colourOf(p, 215), Rgb(0, 0, 0));
    EXPECT_TRUE(wellFormed(p));
}

TEST(Tpalette256Fillings, StandardPalette)
{
    Tpalette256 p;
    p.makeStandard();
    ASSERT_EQ(p.count(), 256);
    EXPECT_TRUE(wellFormed(p)); // 256 distinct colours, each at its own index

    // Entries 15 and 86 hold each other's cube colours: by the formula 15 is (255, 153, 102) and
    // 86 is the grey 153. From 216 on come eight single colours, then grey, red, green and blue
    // runs of eight, sampled at both ends: 216 + 8 + 32 = 256.
    const struct
    {
        int entry;
        Rgb colour;
    } cases[] = {
        {0, {255, 255, 255}},   {15, {153, 153, 153}}, {86, {255, 153, 102}}, {215, {0, 0, 0}},
        {216, {128, 128, 128}}, {217, {128, 128, 0}},  {218, {128, 0, 128}},  {219, {128, 0, 0}},
        {220, {0, 128, 128}},   {221, {0, 128, 0}},    {222, {0, 0, 128}},    {223, {192, 192, 192}},
        {224, {221, 221, 221}}, {231, {34, 34, 34}},   {232, {221, 0, 0}},    {239, {34, 0, 0}},
        {240, {0, 221, 0}},     {247, {0, 34, 0}},     {248, {0, 0, 221}},    {255, {0, 0, 34}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(colourOf(p, c.entry), c.colour) << "entry " << c.entry;

    // Apart from the exchanged pair, the first 216 entries are the cube.
    for (int i = 0; i < 216; ++i) {
        if (i == 15 || i == 86)
            continue;
        EXPECT_EQ(colourOf(p, i), Rgb(255 - 51 * (i / 36), 255 - 51 * ((i / 6) % 6), 255 - 51 * (i % 6)));
    }
}

TEST(Tpalette256Fillings, TopUpOfAnEmptyPalette)
{
    Tpalette256 p;
    // The order of the additions is fixed: 10 basic colours, 14 greys, 192 cube colours and 40
    // ramp colours make 256.
    p.fillStandardColours();
    ASSERT_EQ(p.count(), 256);
    EXPECT_TRUE(wellFormed(p));

    EXPECT_EQ(colourOf(p, 0), Rgb(0, 0, 0));
    EXPECT_EQ(colourOf(p, 1), Rgb(255, 255, 255));
    EXPECT_EQ(colourOf(p, 2), Rgb(192, 192, 192));
    const Rgb halves[] = {{128, 0, 0},   {0, 128, 0},   {128, 128, 0},  {0, 0, 128},
                          {128, 0, 128}, {0, 128, 128}, {128, 128, 128}};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(colourOf(p, 3 + i), halves[i]);
    for (int k = 0; k < 14; ++k) // greys 238 down to 17
        EXPECT_EQ(colourOf(p, 10 + k), Rgb(238 - 17 * k, 238 - 17 * k, 238 - 17 * k));

    // 192 cube colours: levels 255 - 51k, neither grey nor with two zero channels.
    for (int i = 24; i < 24 + 192; ++i) {
        const auto [r, g, b] = colourOf(p, i);
        EXPECT_TRUE(r % 51 == 0 && g % 51 == 0 && b % 51 == 0) << i;
        EXPECT_FALSE(r == g && g == b) << i;
        EXPECT_LT((r == 0) + (g == 0) + (b == 0), 2) << i;
    }
    EXPECT_EQ(colourOf(p, 24), Rgb(255, 255, 204)); // the first eligible cube colour

    // Then the ramps: 14 reds, 14 greens and the first 12 blues (238 down to 51).
    for (int k = 0; k < 14; ++k) {
        EXPECT_EQ(colourOf(p, 216 + k), Rgb(238 - 17 * k, 0, 0));
        EXPECT_EQ(colourOf(p, 230 + k), Rgb(0, 238 - 17 * k, 0));
    }
    // The blues start at 216 + 14 + 14 = 244, which leaves room for 12; the palette is full before
    // 34 and 17 are reached.
    for (int k = 0; k < 12; ++k)
        EXPECT_EQ(colourOf(p, 244 + k), Rgb(0, 0, 238 - 17 * k));
}

TEST(Tpalette256Fillings, TopUpKeepsAnAdaptivePaletteAndAddsNoDuplicates)
{
    Tpalette256 p;
    // An adaptive palette of 40 colours, some of which are standard colours.
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(p.append(static_cast<uint16_t>(i * 6), static_cast<uint16_t>(255 - i), 7));
    // The 40 colours above have blue 7, which no standard colour has. These three do occur in the
    // top-up, as its first colour, its first cube colour and its second ramp grey, so adding them
    // again would make `wellFormed` fail.
    ASSERT_TRUE(p.append(0, 0, 0));
    ASSERT_TRUE(p.append(255, 255, 204));
    ASSERT_TRUE(p.append(221, 221, 221));
    const Tpalette256 adaptive = p;

    p.fillStandardColours();
    EXPECT_EQ(p.count(), 256);
    EXPECT_TRUE(wellFormed(p));
    for (int i = 0; i < adaptive.count(); ++i)
        EXPECT_EQ(colourOf(p, i), colourOf(adaptive, i));
    // The palette held 43 colours, so the first addition lands at index 43. Black is skipped
    // without using up a slot, and white takes its place.
    EXPECT_EQ(colourOf(p, adaptive.count()), Rgb(255, 255, 255)); // black was already present
}

TEST(Tpalette256Fillings, TopUpOfAFullPaletteChangesNothing)
{
    Tpalette256 p;
    p.makeStandard();
    // Replaces a standard colour, (255, 255, 102), so that one is missing from a full palette. The
    // top-up must still not overwrite anything to bring it back.
    p.entry(3) = PaletteEntry{3, 1, 2, 3};
    const Tpalette256 before = p;
    p.fillStandardColours();
    EXPECT_EQ(p.count(), 256);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(colourOf(p, i), colourOf(before, i));
}

} // namespace
} // namespace vortal
