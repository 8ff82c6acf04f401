#include "stages/colour/tables/PaletteReader.h"

#include "core/base/MessageIds.h"
#include "support/TestHub.h"

#include <gtest/gtest.h>

namespace vortal {
namespace {

using test::TestHub;

/// Both published forms of an image's palette, keyed by the image: the 16-bit record when the palette
/// type is 3, the diffusion's logical palette otherwise, at most 256 entries, none when nothing is there.
TEST(PaletteReader, ReadsTheImagesOwnPaletteInEitherForm)
{
    TestHub board;
    const ImageId image(6);
    // The 16-bit record: count 2, then (index, red, green, blue) per entry.
    uint16_t words[1 + 4 * 2] = {2, 0, 1000, 2000, 3000, 1, 40000, 50000, 60000};
    // The logical palette: version 0x300, count 3 (little-endian), then red, green, blue, flags per entry.
    uint8_t bytes[4 + 4 * 3] = {0x00, 0x03, 3, 0, 10, 20, 30, 0, 40, 50, 60, 0, 70, 80, 90, 0};
    board.publish(kIMpaletteType, image, 3);
    board.publishPointer(kIMpalette16, image, words);
    board.publishPointer(kIMdiffusionPalette, image, bytes);

    Tpalette256 wide = ReadImagePalette(board, image);
    ASSERT_EQ(wide.count(), 2);
    EXPECT_EQ(wide.entry(1).red, 40000);
    EXPECT_EQ(wide.entry(1).blue, 60000);
    EXPECT_EQ(wide.entry(1).index, 1);

    board.set(kIMpaletteType, image, 1);
    Tpalette256 logical = ReadImagePalette(board, image);
    ASSERT_EQ(logical.count(), 3);
    EXPECT_TRUE(logical.entry(2).sameColour({2, 70, 80, 90}));

    board.set(kIMpaletteType, image, 3);
    std::vector<uint16_t> many(1 + 4 * 300, 7);
    many[0] = 300;
    board.publishPointer(kIMpalette16, image, many.data());
    EXPECT_EQ(ReadImagePalette(board, image).count(), Tpalette256::kMaxEntries);

    EXPECT_EQ(ReadImagePalette(board, ImageId(7)).count(), 0) << "another image has no palette";
}

} // namespace
} // namespace vortal
