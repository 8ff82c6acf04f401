// The value maps on the way between the client and the hub, against a board that stands in for the
// publishers (so what reaches the hub is seen as it is, before any clamp), and the extremes a client may
// pass, through the engine's real publishers.

#include "core/engine/EngineFixture.h"

#include "core/base/DoublePair.h"
#include "core/base/FixedPoint.h"
#include "core/base/FixedWideString.h"
#include "core/base/MessageIds.h"
#include "core/base/TinchRect.h"
#include "core/base/TpixelRect.h"
#include "support/TestHub.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

namespace vortal::test {
namespace {

// Checks how client values are converted on their way to the hub and back. The fixture makes image
// 7 the current image and publishes the ids the tests touch, so a property put lands on the board
// under that image's key or, for defaults and device state, under no key. Tests put through the
// interpreter and read the raw value, or set a raw value and read it through the interpreter. The
// file name test brings a publisher of its own, and the last test works on the engine's own
// fields.
constexpr ImageId kImage{7};

class PropertyMaps : public EngineFixture
{
protected:
    PropertyMaps() : board(&engine().hub())
    {
        board.publish(kIMcurrentImageID, kImage.value());
        for (const int32_t id : {kIMimageType, kIMpaletteType, kIMblackWhiteThreshold, kIMblackWhiteScanChannel,
                                 kIMsmallAngleRotation, kIMsmallAngleDelta, kIMhueHighlightX, kIMhueMidtoneX,
                                 kIMhighlight, kIMblackIsZero, kIMliftedImageValid, kIMgamma})
            board.publish(id, kImage, 0);
        for (const int32_t id : {kIMdefImageType, kIMdefPaletteType, kIMdefaultBlackWhiteThreshold,
                                 kIMdefBlackWhiteScanChannel, kIMscanSourceSelection, kIMnetworkState})
            board.publish(id, 0);
        board.publishPointer(kIMimageRect, kImage, nullptr);
        board.publishPointer(kIMhueHighlightXY, kImage, nullptr);
        board.publishPointer(kIMhueMidtoneXY, kImage, nullptr);
        board.publishPointer(kIMrenderRect, nullptr);
        board.publishPointer(kIMfinalFileName, nullptr);
        board.publishPointer(kIMhistogramDataRed, kImage, nullptr);
    }

    int32_t stored(int32_t id) { return board.value(id, kImage); }

    TestBoard board;
};

TEST_F(PropertyMaps, ImageTypesMapBothWaysWithThePaletteType)
{
    struct Case
    {
        long client;
        int32_t type;
        int32_t palette; // 0: none written
        long readBack;
    };
    // Client 2 becomes type 4 with palette 2 and reads back as 2. Clients 1 and 4 share type 4
    // with palette 3, so 4 reads back as 1. Whatever lies outside 1 to 7 is stored as type 3,
    // which reads back as 0.
    const Case cases[] = {{1, 4, 3, 1}, {2, 4, 2, 2}, {3, 4, 1, 3}, {4, 4, 3, 1}, {5, 2, 0, 5},
                          {6, 0, 0, 6}, {7, 1, 0, 7}, {0, 3, 0, 0}, {9, 3, 0, 0}, {-1, 3, 0, 0},
                          {LONG_MAX, 3, 0, 0}, {LONG_MIN, 3, 0, 0}};
    for (const Case& c : cases) {
        // A palette that no mapping writes. It must still be there after clients 5, 6 and 7 and
        // after the numbers out of range, which leave the palette alone.
        board.set(kIMpaletteType, kImage, -5);
        props().PutPropLong(tImageType, c.client);
        EXPECT_EQ(stored(kIMimageType), c.type) << c.client;
        EXPECT_EQ(stored(kIMpaletteType), c.palette == 0 ? -5 : c.palette) << c.client;
        board.set(kIMpaletteType, kImage, c.palette);
        EXPECT_EQ(props().GetPropLong(tImageType), c.readBack) << c.client;
    }
    // The defaults use their own ids, and read the palette type of the current image back.
    props().PutPropDefaultLong(tImageType, 2);
    EXPECT_EQ(board.value(kIMdefImageType), 4);
    EXPECT_EQ(board.value(kIMdefPaletteType), 2);
    // The put above left 2 in the default palette, but the read takes the image's own: type 4 with
    // palette 1 gives 3.
    board.set(kIMpaletteType, kImage, 1);
    EXPECT_EQ(props().GetPropDefaultLong(tImageType), 3);
    board.set(kIMdefImageType, 17);
    EXPECT_EQ(props().GetPropDefaultLong(tImageType), 0);
}

TEST_F(PropertyMaps, ThresholdIsTimes128InSixtyFourBitsAndTheChannelPassesOnlyZeroToFive)
{
    struct Case
    {
        long value;
        int32_t stored;
    };
    // 16777215 * 128 is 2147483520 and still fits 32 bits; one more gives 2147483648, one above
    // INT32_MAX, and saturates. LONG_MAX times 128 would not fit 64 bits either, and must saturate
    // too instead of wrapping.
    const Case thresholds[] = {{100, 12800}, {0, 0}, {-3, -384}, {16777215, 2147483520},
                               {16777216, INT32_MAX}, {LONG_MAX, INT32_MAX}, {LONG_MIN, INT32_MIN}};
    for (const Case& c : thresholds) {
        props().PutPropLong(tBlackWhiteThreshold, c.value);
        EXPECT_EQ(stored(kIMblackWhiteThreshold), c.stored) << c.value;
    }
    board.set(kIMblackWhiteThreshold, kImage, 200);
    EXPECT_EQ(props().GetPropLong(tBlackWhiteThreshold), 1);
    // A shift rounds down, so -200 / 128 = -1.56 becomes -2, where an integer division would give
    // -1.
    board.set(kIMblackWhiteThreshold, kImage, -200);
    EXPECT_EQ(props().GetPropLong(tBlackWhiteThreshold), -2); // arithmetic shift
    props().PutPropDefaultLong(tBlackWhiteThreshold, 100);
    EXPECT_EQ(board.value(kIMdefaultBlackWhiteThreshold), 12800);

    for (const long channel : {-1L, 0L, 3L, 5L, 6L, 9L, LONG_MAX}) {
        props().PutPropLong(tBlackWhiteScanChannel, channel);
        EXPECT_EQ(stored(kIMblackWhiteScanChannel), channel >= 0 && channel <= 5 ? channel : 0) << channel;
        // The clamp to -1 and 9 only makes the number fit 32 bits. Both ends stay outside 0 to 5,
        // so the read still meets a bad channel and must answer 0 for it.
        board.set(kIMblackWhiteScanChannel, kImage, static_cast<int32_t>(std::max(-1L, std::min(channel, 9L))));
        EXPECT_EQ(props().GetPropLong(tBlackWhiteScanChannel), channel >= 0 && channel <= 5 ? channel : 0);
    }
}

TEST_F(PropertyMaps, NetworkStateEnableAndLongSaturation)
{
    const std::array<std::pair<int32_t, long>, 6> states = {{{1, 1}, {2, 2}, {3, 4}, {0, 5}, {4, 5}, {33, 5}}};
    for (const auto& [state, client] : states) {
        board.set(kIMnetworkState, state);
        EXPECT_EQ(props().GetPropLong(tNetworkState), client) << state;
    }
    // A stored 5 comes back as 5: through the long family this flag is not reduced to 0 or 1.
    board.set(kIMblackIsZero, kImage, 5);
    // tBlackIsZero is the current image's.
    EXPECT_EQ(props().GetPropLong(tBlackIsZero), 5);
    props().PutPropLong(tBlackIsZero, 1);
    EXPECT_EQ(stored(kIMblackIsZero), 1);
    // 1L << 40 has only zeros in its low 32 bits, so a plain cast would store 0; the expected
    // INT32_MAX shows that the value is saturated.
    for (const auto& [value, kept] : {std::pair{LONG_MAX, INT32_MAX}, std::pair{LONG_MIN, INT32_MIN},
                                      std::pair{1L << 40, INT32_MAX}, std::pair{-7L, -7}}) {
        props().PutPropLong(tHighlight, value);
        EXPECT_EQ(stored(kIMhighlight), kept) << value;
    }
}

TEST_F(PropertyMaps, TheSmallAngleIsNegatedAsADoubleAndBadNumbersSaturate)
{
    struct Case
    {
        double angle;
        int32_t stored; // 16.16 of the negated angle
    };
    const double inf = std::numeric_limits<double>::infinity();
    // 2.5 is negated and stored as -2.5 * 65536 = -163840. Since the sign flips before the
    // conversion, plus infinity and 1e12 end at INT32_MIN and minus infinity at INT32_MAX; NaN
    // becomes 0.
    const Case cases[] = {{2.5, doubleToFixed(-2.5)}, {-1.25, doubleToFixed(1.25)}, {0.0, 0},
                          {std::nan(""), 0},          {inf, INT32_MIN},             {-inf, INT32_MAX},
                          {1e12, INT32_MIN}};
    for (const Case& c : cases) {
        props().PutPropDouble(tSmallAngleRotation, c.angle);
        EXPECT_EQ(stored(kIMsmallAngleRotation), c.stored) << c.angle;
    }
    board.set(kIMsmallAngleRotation, kImage, doubleToFixed(-2.5));
    EXPECT_DOUBLE_EQ(props().GetPropDouble(tSmallAngleRotation), 2.5);
    EXPECT_DOUBLE_EQ(props().GetPropDouble(tSkewAngle), 2.5);
    // Unlike the rotation, the delta keeps its sign, and so does gamma, where plus infinity goes
    // to INT32_MAX.
    props().PutPropDouble(tSmallAngleDelta, 1.5);
    EXPECT_EQ(stored(kIMsmallAngleDelta), doubleToFixed(1.5));
    props().PutPropDouble(tGamma, std::nan(""));
    EXPECT_EQ(stored(kIMgamma), 0);
    props().PutPropDouble(tGamma, inf);
    EXPECT_EQ(stored(kIMgamma), INT32_MAX);
}

TEST_F(PropertyMaps, HueChoosesHighlightOnlyForSelectionTwo)
{
    board.set(kIMscanSourceSelection, 2);
    props().PutPropDouble(tHueX, 0.5);
    EXPECT_EQ(stored(kIMhueHighlightX), doubleToFixed(0.5));
    EXPECT_EQ(stored(kIMhueMidtoneX), 0);
    board.set(kIMscanSourceSelection, 1);
    props().PutPropDouble(tHueX, 0.25);
    EXPECT_EQ(stored(kIMhueMidtoneX), doubleToFixed(0.25));

    // The pair: a wrong size stores nothing; 16 bytes put a pair keyed by the image.
    const double pair[2] = {0.125, -0.5};
    // For this tag a wrong size or null data is dropped without a throw, while tPixelLocation at
    // the end of the test throws 22 for a wrong size.
    props().PutPropStructEx(tHueXY, 8, pair);
    EXPECT_EQ(board.pointer(kIMhueMidtoneXY, kImage), nullptr);
    props().PutPropStructEx(tHueXY, 16, nullptr);
    EXPECT_EQ(board.pointer(kIMhueMidtoneXY, kImage), nullptr);
    props().PutPropStructEx(tHueXY, 16, pair);
    // Only its presence is checked: the board keeps the pointer and no copy, so the pair behind it
    // may be gone once the put returns.
    EXPECT_NE(board.pointer(kIMhueMidtoneXY, kImage), nullptr);

    // The get reads the image's pair; without one it answers zeros and a size of 0.
    DoublePair cast(0.75, 0.25);
    board.publishPointer(kIMhueMidtoneXY, kImage, &cast);
    long size = -1;
    const auto* got = static_cast<const double*>(props().GetPropStructEx(tHueXY, &size));
    EXPECT_EQ(size, 16);
    EXPECT_EQ(got[0], 0.75);
    EXPECT_EQ(got[1], 0.25);
    board.publishPointer(kIMhueMidtoneXY, kImage, nullptr);
    // Even without a pair the call returns readable storage holding zeros, so a client that
    // ignores the size of 0 can still read both doubles.
    got = static_cast<const double*>(props().GetPropStructEx(tHueXY, &size));
    EXPECT_EQ(size, 0);
    EXPECT_EQ(got[0], 0.0);
    got = static_cast<const double*>(props().GetPropStructEx(tHueXY, nullptr));
    EXPECT_EQ(got[0], 0.0);
    EXPECT_EQ(got[1], 0.0);

    EXPECT_EQ(thrown([&] { props().PutPropStructEx(tPixelLocation, 4, pair); }), 22);
}

TEST_F(PropertyMaps, RectanglesKeepTheSizeOnlyOrMarkTheLiftedImageAndRefuseBadNumbers)
{
    props().PutPropRect(tRenderRect, sRect(100, 100, 640.7, 480.2, 150));
    const auto* pixels = static_cast<const TpixelRect*>(board.pointer(kIMrenderRect));
    ASSERT_NE(pixels, nullptr);
    // The receiver copies during the put: the board keeps the pointer only, so the put's rectangle is gone.
    board.set(kIMliftedImageValid, kImage, 1);
    props().PutPropRect(tImageRect, sRect(300, 300, 600, 600, 300));
    EXPECT_EQ(stored(kIMliftedImageValid), 0);

    const double inf = std::numeric_limits<double>::infinity();
    for (const sRect bad : {sRect(std::nan(""), 0, 10, 10, 300), sRect(0, inf, 10, 10, 300),
                            sRect(0, 0, -inf, 10, 300), sRect(0, 0, 10, 10, 0), sRect(0, 0, 10, 10, -300),
                            sRect(0, 0, 10, 10, std::nan(""))}) {
        // Set again for each bad rectangle. The flag still being 1 afterwards shows that the check
        // comes before this change, since an accepted rectangle sets it to 0.
        board.set(kIMliftedImageValid, kImage, 1);
        EXPECT_EQ(thrown([&] { props().PutPropRect(tImageRect, bad); }), 22);
        EXPECT_EQ(stored(kIMliftedImageValid), 1);
    }

    // A render rectangle reads back at 300 dpi from the stored pixels.
    TpixelRect render(0, 0, 480, 640);
    board.publishPointer(kIMrenderRect, &render);
    const sRect out = props().GetPropRect(tRenderRect);
    EXPECT_DOUBLE_EQ(out.width, 640.0);
    EXPECT_DOUBLE_EQ(out.height, 480.0);
    EXPECT_DOUBLE_EQ(out.resolution, 300.0);

    // An extent of an unknown selection is empty at 300 dpi.
    board.set(kIMscanSourceSelection, 64);
    const sRect extent = props().GetPropRect(tExtent);
    EXPECT_EQ(extent.width, 0.0);
    EXPECT_EQ(extent.height, 0.0);
    EXPECT_EQ(extent.resolution, 300.0);
}

TEST_F(PropertyMaps, TheImageRectOfNoImageThrows52)
{
    board.set(kIMcurrentImageID, 0);
    EXPECT_EQ(thrown([&] { (void)props().GetPropRect(tImageRect); }), 52);
    EXPECT_NO_THROW((void)props().GetPropRect(tReferenceRect));
}

TEST_F(PropertyMaps, FileNamesTravelWholeBothWays)
{
    // A publisher that keeps the text is needed here, since the fixture's board holds only a
    // pointer. This one copies the name while the put runs and hands out its own copy on a get.
    // Its CoPublish below takes the id over from the board.
    struct Keeper final : cCollaborator
    {
        using cCollaborator::cCollaborator;
        void CoPublisherPutValue(int32_t id, void* pointer) override
        {
            if (id == kIMfinalFileName)
                name = *static_cast<const FixedWideString*>(pointer);
        }
        void* CoPublisherGetPointer(int32_t id) override { return id == kIMfinalFileName ? &name : nullptr; }
        FixedWideString name;
    } keeper(&engine().hub());
    keeper.CoPublish(kIMfinalFileName);
    // 609 characters in all, long enough to show a cut at a smaller fixed length. The short name
    // put afterwards shows that no tail of the long one remains.
    const std::wstring longName = L"/tmp/" + std::wstring(600, L'n') + L".tif";
    props().PutPropStrEx(tFinalFileName, longName);
    EXPECT_EQ(props().GetPropStrEx(tFinalFileName), longName);
    std::wstring out;
    props().PutPropStr(tFinalFileName, L"short.tif");
    props().GetPropStr(tFinalFileName, &out);
    EXPECT_EQ(out, L"short.tif");
    EXPECT_EQ(thrown([&] { props().GetPropStr(tFinalFileName, nullptr); }), 22);

    props().PutPropStr(tDeviceName, L"simulated");
    EXPECT_EQ(engine().fields().selectedDeviceName, L"simulated");
    // This pointer is read as plain wide characters, whereas the final file name travels as a
    // FixedWideString.
    EXPECT_STREQ(static_cast<const wchar_t*>(engine().CoGetPointer(kIMselectedDeviceName)), L"simulated");
}

TEST_F(PropertyMaps, HistogramsCopyExactly16384BytesAndRefuseWhatCannotBeCopied)
{
    std::array<int32_t, 4096> table{};
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = static_cast<int32_t>(i * 3);
    std::array<uint8_t, 20000> buffer;
    // A marker to find writes beyond the copy. The table is 4096 * 4 = 16384 bytes, so
    // buffer[16384] is the first byte past it and must keep 0xAB although 20000 bytes are offered.
    buffer.fill(0xAB);
    EXPECT_EQ(thrown([&] { props().GetPropData(tHistogramDataRed, 16383, buffer.data()); }), 22);
    EXPECT_EQ(thrown([&] { props().GetPropData(tHistogramDataRed, 16384, nullptr); }), 22);
    // No table published for the image: 22, the buffer untouched.
    EXPECT_EQ(thrown([&] { props().GetPropData(tHistogramDataRed, 20000, buffer.data()); }), 22);
    EXPECT_EQ(buffer[0], 0xAB);
    board.publishPointer(kIMhistogramDataRed, kImage, table.data());
    props().GetPropData(tHistogramDataRed, 20000, buffer.data());
    EXPECT_EQ(std::memcmp(buffer.data(), table.data(), 16384), 0);
    EXPECT_EQ(buffer[16384], 0xAB);
    EXPECT_EQ(thrown([&] { props().GetPropData(tPixel, 20000, buffer.data()); }), 23);
}

TEST_F(PropertyMaps, EngineFieldsAndConstants)
{
    EXPECT_EQ(props().GetPropLong(tVersion), 5);
    EXPECT_EQ(props().GetPropLong(tMinResolution), 12);
    EXPECT_EQ(props().GetPropLong(tMaxResolution), 9600);
    EXPECT_EQ(props().GetPropLong(tJPEGQuality), 2);
    EXPECT_EQ(props().GetPropLong(tPdfQuality), 59);
    props().PutPropLong(tJPEGQuality, 80);
    EXPECT_EQ(engine().CoGetValue(kIMjpegQuality), 80);
    props().PutPropEnable(tJPEGProgressive, 5);
    // The get of the enable family turns the stored 5 into 1, while the hub still shows 5.
    EXPECT_EQ(props().GetPropEnable(tJPEGProgressive), 1);
    EXPECT_EQ(engine().CoGetValue(kIMjpegProgressive), 5);
    props().PutPropLong(tPdfQuality, LONG_MAX);
    EXPECT_EQ(engine().CoGetValue(kIMpdfQuality), INT32_MAX);
    props().PutPropLong(tFinalDC, 9);
    EXPECT_EQ(props().GetPropLong(tFinalDC), 9);
    // Puts of the engine's published values by others are ignored.
    (void)engine().CoPutValue(kIMjpegQuality, 3);
    EXPECT_EQ(engine().CoGetValue(kIMjpegQuality), 80);
    EXPECT_EQ(props().GetPropLong(tActivity), 0);
}

} // namespace
} // namespace vortal::test
