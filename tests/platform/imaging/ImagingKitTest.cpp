/*
 * Saves pictures computed from closed formulas through the imaging kit, reads the files back with
 * other libraries and command-line tools, and compares the samples with the same formulas, so no
 * reference files are needed. A Source holds the bitmap's description, palette and flags, and its
 * static callback makes the rows when the kit asks for them. The fixture's save hands both to the
 * kit, and the oracle functions decode the result. Tests that need an outside tool skip when it is
 * not installed.
 */
#include "platform/imaging/ImagingKit.h"

#include "platform/imaging/KitOracles.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

namespace vortal::test {
namespace {

/// The row kinds a save can be given, with their bitmap depths.
enum class Kind
{
    kBilevel,
    kGrey8,
    kGrey16,
    kIndexed,
    kRgbBlueFirst,
    kRgb48,
};

// The names go into file names and failure messages, so they must stay distinct and fit for a
// path. The value after the switch is reached only by a number outside the enum.
const char* kindName(Kind k)
{
    switch (k) {
    case Kind::kBilevel: return "bilevel";
    case Kind::kGrey8: return "grey8";
    case Kind::kGrey16: return "grey16";
    case Kind::kIndexed: return "indexed";
    case Kind::kRgbBlueFirst: return "rgb24";
    case Kind::kRgb48: return "rgb48";
    }
    return "?";
}

// The closed formulas of the test images.
uint8_t tone(int x, int y, int c)
{
    // The cast wraps modulo 256: at (36, 22) channel 2 the sum is 252 + 66 + 100 = 418, stored as
    // 162. The step of 50 between channels makes swapped channels show.
    return static_cast<uint8_t>(x * 7 + y * 3 + c * 50);
}
uint16_t tone16(int x, int y, int c)
{
    // The tone is the high byte and x + c the low one, so lost low bytes or swapped bytes are
    // noticed. At (3, 2) channel 0 the tone is 27 and the sample 27 x 256 + 3 = 6915.
    return static_cast<uint16_t>(tone(x, y, c) * 256 + ((x + c) & 0xFF));
}
bool white(int x, int y)
{
    // Diagonal stripes three pixels wide: black where x + y is 0 to 2, white for 3 to 5, and so
    // on. They do not line up with byte boundaries.
    return ((x + y) / 3) % 2 == 1;
}
uint8_t indexAt(int x, int y)
{
    // At 37 x 23 the largest index is 36 + 44 = 80, so nothing wraps and each index has its
    // palette entry.
    return static_cast<uint8_t>(x + 2 * y);
}
std::array<uint8_t, 3> paletteColour(int i)
{
    // Each channel follows a different ramp, so a wrong channel order shows. The blue one wraps
    // from entry 86 on (258 becomes 2); entry 9 is 9, 246, 27.
    return {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 3)};
}

/// The expected RGB of pixel (x, y) as 8-bit samples (16-bit: the high byte).
std::array<uint8_t, 3> expectedRgb(Kind k, int x, int y)
{
    switch (k) {
    case Kind::kBilevel: {
        const uint8_t v = white(x, y) ? 255 : 0;
        return {v, v, v};
    }
    case Kind::kGrey8:
    case Kind::kGrey16: return {tone(x, y, 0), tone(x, y, 0), tone(x, y, 0)};
    case Kind::kIndexed: return paletteColour(indexAt(x, y));
    case Kind::kRgbBlueFirst:
    case Kind::kRgb48: return {tone(x, y, 0), tone(x, y, 1), tone(x, y, 2)};
    }
    return {};
}

/// A bitmap of the kind and the callback that makes its rows.
struct Source
{
    Kind kind;
    KitBitmap bitmap;
    // The bitmap points into this vector, so its entries must stay where they are for as long as
    // the kit uses the bitmap.
    std::vector<KitPaletteEntry> palette;
    int32_t flags = 0;
    // The row at which the callback aborts; -1 matches no row.
    int failAtRow = -1;
    // Rows completed by the callback, which tells a test how far the kit got.
    int rowsGiven = 0;

    Source(ImagingKit& kit, Kind k, int width, int height, int dpi = 300) : kind(k)
    {
        // Grey8 and indexed share a depth of 8 bits; what tells them apart for the kit is the
        // palette and its flag, set below.
        const int bpp = k == Kind::kBilevel ? 1
                        : k == Kind::kGrey8 || k == Kind::kIndexed ? 8
                        : k == Kind::kGrey16 ? 16
                        : k == Kind::kRgbBlueFirst ? 24
                                                   : 48;
        EXPECT_EQ(kit.initBitmap(bitmap, width, height, bpp), kKitOk);
        bitmap.xDpi = bitmap.yDpi = dpi;
        bitmap.channelOrder = k == Kind::kRgbBlueFirst ? KitChannelOrder::kBlueFirst : KitChannelOrder::kRedFirst;
        if (k == Kind::kGrey16)
            bitmap.sampleMode = 2;
        // Entry 0 is black and entry 1 white, which matches the callback setting a bit for each
        // white pixel.
        if (k == Kind::kBilevel)
            palette = {{0, 0, 0, 0}, {255, 255, 255, 0}};
        if (k == Kind::kIndexed)
            for (int i = 0; i < 256; ++i) {
                const auto c = paletteColour(i);
                // A palette entry takes blue, green, red and a fourth byte, the reverse of
                // paletteColour: entry 9 is stored as 27, 246, 9, 0.
                palette.push_back({c[2], c[1], c[0], 0});
            }
        // The pointer is taken only once the palette is complete, because adding entries can move
        // the vector's storage.
        if (!palette.empty()) {
            bitmap.palette = palette.data();
            bitmap.paletteEntries = static_cast<int32_t>(palette.size());
            flags |= kKitSaveHasPalette;
        }
    }

    // Static, so that it fits the kit's callback type; the Source comes back through the user
    // pointer that save passed along. It fills `lines` rows from `row` on, and any result other
    // than kKitOk stops the save.
    static int32_t line(const KitBitmap& b, uint8_t* buffer, int32_t row, int32_t lines, void* user)
    {
        auto* self = static_cast<Source*>(user);
        for (int32_t n = 0; n < lines; ++n) {
            const int y = row + n;
            // Checked before the row is written or counted, so an abort at row 5 leaves rowsGiven
            // at 5, for rows 0 to 4.
            if (y == self->failAtRow)
                return kKitAborted;
            uint8_t* out = buffer + static_cast<size_t>(n) * b.bytesPerLine;
            std::memset(out, 0xEE, static_cast<size_t>(b.bytesPerLine)); // padding that must not show
            for (int x = 0; x < b.width; ++x) {
                switch (self->kind) {
                case Kind::kBilevel:
                    // The row was just filled with 0xEE, so each byte is cleared at its first
                    // pixel before bits are or-ed into it. At width 37 the fifth byte holds five
                    // pixels and its last three bits stay zero.
                    if (x % 8 == 0)
                        out[x / 8] = 0;
                    // The leftmost pixel is the highest bit: x = 3 sets 0x80 >> 3 = 0x10.
                    out[x / 8] |= static_cast<uint8_t>(white(x, y) ? 0x80 >> (x % 8) : 0);
                    break;
                case Kind::kGrey8: out[x] = tone(x, y, 0); break;
                case Kind::kIndexed: out[x] = indexAt(x, y); break;
                case Kind::kGrey16: {
                    const uint16_t v = tone16(x, y, 0);
                    // Copied as bytes in the machine's own order, without assuming that the kit's
                    // buffer is aligned for 16-bit access.
                    std::memcpy(out + x * 2, &v, 2);
                    break;
                }
                case Kind::kRgbBlueFirst:
                    // Channel 0, red, goes to offset 2 and blue to offset 0, as the bitmap's
                    // channel order announces.
                    for (int c = 0; c < 3; ++c)
                        out[x * 3 + (2 - c)] = tone(x, y, c);
                    break;
                case Kind::kRgb48:
                    for (int c = 0; c < 3; ++c) {
                        const uint16_t v = tone16(x, y, c);
                        std::memcpy(out + x * 6 + c * 2, &v, 2);
                    }
                    break;
                }
            }
            ++self->rowsGiven;
        }
        return kKitOk;
    }
};

class ImagingKitTest : public ::testing::Test
{
protected:
    /// A new empty file to save into, as the save job hands the kit.
    std::filesystem::path newFile(const std::string& name)
    {
        const std::filesystem::path path = m_scratch.path() / name;
        // Opening for output creates the file, or empties one of the same name.
        std::ofstream(path).close();
        return path;
    }
    // Adds the caller's flags to those of the source, so a palette stays announced when a test
    // asks to append. The default quality of 2 is the best on the kit's scale.
    int32_t save(const std::filesystem::path& path, Source& source, int32_t format, int32_t quality = 2,
                 int32_t extraFlags = 0, KitSaveOptions options = {})
    {
        return m_kit.save(path, source.bitmap, format, source.bitmap.bitsPerPixel, quality,
                          source.flags | extraFlags, &Source::line, &source, options);
    }

    ScratchFolder m_scratch;
    // Keeps state between calls within a test: tags set on it wait for a later save.
    ImagingKit m_kit;
    // An odd width that is no multiple of 8 leaves unused bits at the end of a bilevel row (37 = 4
    // x 8 + 5) and makes a 24-bit row 111 bytes, so mistakes in padding show.
    static constexpr int kW = 37;
    static constexpr int kH = 23;
};

/// Checks that the decoded RGB equals the expected, pixel by pixel.
void expectRgbEqual(const oracle::Decoded& d, Kind k, const std::string& what)
{
    // A failure here returns from this helper only; the calling test goes on. The loops cover the
    // decoded size, which lets an image cut to fewer rows be checked too.
    ASSERT_EQ(d.channels, 3) << what;
    // Mismatches are counted and reported once, not as a failure for every sample.
    int wrong = 0;
    for (int y = 0; y < d.height; ++y)
        for (int x = 0; x < d.width; ++x) {
            const auto e = expectedRgb(k, x, y);
            for (int c = 0; c < 3; ++c)
                wrong += d.at(x, y, c) != e[static_cast<size_t>(c)];
        }
    EXPECT_EQ(wrong, 0) << what;
}

TEST_F(ImagingKitTest, QualityMapsTheKitScaleOntoLibjpegs)
{
    // Inside the range the pairs fit a straight line from (2, 100) to (255, 1): 59 gives 100 - 57
    // x 99 / 253 = 77.7, rounded to 78. Values beyond either end are clamped, so 1 gives 100 and
    // 300 gives 1.
    const std::array<std::pair<int, int>, 6> table{{{2, 100}, {59, 78}, {255, 1}, {1, 100}, {300, 1}, {130, 50}}};
    for (const auto& [kitQuality, libjpeg] : table)
        EXPECT_EQ(ImagingKit::jpegQuality(kitQuality), libjpeg) << kitQuality;
}

TEST_F(ImagingKitTest, LosslessFormatsReadBackPixelEqualByTheirOwnLibraries)
{
    struct Case
    {
        int32_t format;
        Kind kind;
    };
    const Kind all[] = {Kind::kBilevel, Kind::kGrey8, Kind::kGrey16, Kind::kIndexed, Kind::kRgbBlueFirst, Kind::kRgb48};
    std::vector<Case> cases;
    // Seven formats times six kinds make 42 saves, each with its own file and a new Source, so
    // that the row count starts at zero.
    for (int32_t format : {kKitTiff, kKitTiffLzw, kKitTiffCmyk, kKitPng, kKitGif, kKitJpeg2000, kKitPcx})
        for (Kind k : all)
            cases.push_back({format, k});
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.format) + " " + kindName(c.kind);
        Source source(m_kit, c.kind, kW, kH);
        const auto path = newFile("out-" + std::to_string(c.format) + "-" + kindName(c.kind));
        ASSERT_EQ(save(path, source, c.format), kKitOk) << what;
        EXPECT_EQ(source.rowsGiven, kH) << what;
        // The kinds whose full 16-bit samples are expected back from the formats that keep them.
        const bool deep = c.kind == Kind::kGrey16 || c.kind == Kind::kRgb48;
        switch (c.format) {
        case kKitTiff:
        case kKitTiffLzw: {
            const auto d = oracle::readTiff(path);
            ASSERT_TRUE(d) << what;
            EXPECT_NEAR(d->xDpi, 300, 0.01) << what;
            EXPECT_EQ(d->bits, c.kind == Kind::kBilevel ? 1 : deep ? 16 : 8) << what;
            int wrong = 0;
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x)
                    for (int s = 0; s < d->channels; ++s) {
                        // The expected value is the sample as stored, not its colour: 0 or 1 for
                        // bilevel, the index for a palette image.
                        uint32_t e = 0;
                        switch (c.kind) {
                        case Kind::kBilevel: e = white(x, y) ? 1 : 0; break;
                        case Kind::kGrey8: e = tone(x, y, 0); break;
                        case Kind::kGrey16: e = tone16(x, y, 0); break;
                        case Kind::kIndexed: e = indexAt(x, y); break;
                        case Kind::kRgbBlueFirst: e = tone(x, y, s); break;
                        case Kind::kRgb48: e = tone16(x, y, s); break;
                        }
                        wrong += d->at(x, y, s) != e;
                    }
            EXPECT_EQ(wrong, 0) << what;
            if (c.kind == Kind::kIndexed) {
                // 256 entries of three bytes. Entry 9 is then spot-checked through its blue value,
                // 27.
                ASSERT_EQ(d->paletteRgb.size(), 768U);
                EXPECT_EQ(d->paletteRgb[3 * 9 + 2], paletteColour(9)[2]);
            }
            break;
        }
        case kKitTiffCmyk: {
            // Read twice: the raw samples show which inks were stored, and the RGBA reading below
            // shows what a viewer would make of them.
            const auto raw = oracle::readTiff(path);
            ASSERT_TRUE(raw) << what;
            // Palette images count as colour here and are separated into inks; the bilevel and
            // grey kinds stay in one channel.
            const bool colour = c.kind == Kind::kIndexed || c.kind == Kind::kRgbBlueFirst || c.kind == Kind::kRgb48;
            EXPECT_EQ(raw->photometric, colour ? PHOTOMETRIC_SEPARATED : PHOTOMETRIC_MINISWHITE) << what;
            if (colour) { // C = 255 - R, M = 255 - G, Y = 255 - B, K = 0
                EXPECT_EQ(raw->at(5, 4, 0), 255U - expectedRgb(c.kind, 5, 4)[0]) << what;
                EXPECT_EQ(raw->at(5, 4, 3), 0U) << what;
            }
            const auto d = oracle::readTiffRgba(path);
            ASSERT_TRUE(d) << what;
            if (c.kind == Kind::kGrey8 || c.kind == Kind::kGrey16) { // grey rows come inverted: shown as given
                int wrong = 0;
                // Grey tones are stored unchanged in a file where 0 means white, so a viewer shows
                // the complement: tone 27 at (3, 2) appears as 228.
                for (int y = 0; y < kH; ++y)
                    for (int x = 0; x < kW; ++x)
                        wrong += d->at(x, y, 0) != 255U - tone(x, y, 0);
                EXPECT_EQ(wrong, 0) << what;
            } else {
                expectRgbEqual(*d, c.kind, what);
            }
            break;
        }
        case kKitPng: {
            const auto d = oracle::readPng(path);
            ASSERT_TRUE(d) << what;
            // PNG stores whole pixels per metre: 300 dpi is 11811.02, kept as 11811, so the value
            // read back is slightly off and needs the tolerance.
            EXPECT_NEAR(d->xDpi, 300, 0.1) << what;
            EXPECT_EQ(d->bits, c.kind == Kind::kBilevel ? 1 : deep ? 16 : 8) << what;
            if (deep) {
                EXPECT_EQ(d->at(3, 2, 0), tone16(3, 2, 0)) << what;
            }
            if (c.kind == Kind::kIndexed) {
                EXPECT_EQ(d->at(3, 2, 0), indexAt(3, 2)) << what;
            }
            // Blue at (3, 2) is 27 + 100 = 127 and red is 27, so a save that ignored the
            // blue-first order would fail here.
            if (c.kind == Kind::kRgbBlueFirst) {
                EXPECT_EQ(d->at(3, 2, 2), tone(3, 2, 2)) << what;
            }
            if (c.kind == Kind::kBilevel) {
                EXPECT_EQ(d->at(3, 2, 0), white(3, 2) ? 1U : 0U) << what;
            }
            if (!deep) { // ImageMagick scales 16-bit samples, it does not cut them
                const auto im = oracle::readWithImageMagick(path, kW, kH);
                ASSERT_TRUE(im) << what;
                expectRgbEqual(*im, c.kind, what);
            }
            break;
        }
        case kKitGif: {
            const auto d = oracle::readGif(path);
            ASSERT_TRUE(d) << what;
            // A GIF palette has at most 256 colours, so true colour is rounded per channel to the
            // steps 0, 51, ... 255: tone 27 is 0.53 steps and becomes 51. As 51 is odd, no tone
            // lies midway between two steps.
            if (c.kind == Kind::kRgbBlueFirst || c.kind == Kind::kRgb48) { // the nearest of the 6x6x6 cube
                int wrong = 0;
                for (int y = 0; y < kH; ++y)
                    for (int x = 0; x < kW; ++x)
                        for (int s = 0; s < 3; ++s)
                            wrong += d->at(x, y, s) != static_cast<uint32_t>(std::lround(tone(x, y, s) / 51.0) * 51);
                EXPECT_EQ(wrong, 0) << what;
            } else {
                // The other kinds need no more than 256 colours and must come back exactly, 16-bit
                // grey by its high byte.
                expectRgbEqual(*d, c.kind, what);
            }
            break;
        }
        case kKitJpeg2000: {
            const auto d = oracle::readJp2(path);
            ASSERT_TRUE(d) << what;
            int wrong = 0;
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x)
                    for (int s = 0; s < d->channels; ++s) {
                        // A grey image is made from channel 0 alone, so its expected value must
                        // not change with s as the colour one does.
                        const uint32_t e = deep ? tone16(x, y, c.kind == Kind::kGrey16 ? 0 : s)
                                                : expectedRgb(c.kind, x, y)[static_cast<size_t>(s)];
                        wrong += d->at(x, y, s) != e;
                    }
            EXPECT_EQ(wrong, 0) << what;
            EXPECT_EQ(d->bits, deep ? 16 : 8) << what;
            break;
        }
        case kKitPcx: {
            if (c.kind == Kind::kBilevel) {
                // ImageMagick 6 ignores a 1-bit file's palette (it shows 1 as black); a plain reader of
                // the format's run-length rows checks the bits against the palette instead.
                const std::string bytes = *readFile(path);
                // The header of a PCX file is 128 bytes, and the rows start right after it. Its
                // palette begins at byte 16 with three bytes an entry, so entry 1 starts at byte
                // 19.
                ASSERT_GT(bytes.size(), 128U);
                EXPECT_EQ(static_cast<uint8_t>(bytes[19]), 255) << "palette entry 1 is white";
                // Bytes 66 and 67 hold the length of a row in one plane, low byte first.
                const int perPlane = static_cast<uint8_t>(bytes[66]) | static_cast<uint8_t>(bytes[67]) << 8;
                std::vector<uint8_t> plain;
                for (size_t i = 128; i < bytes.size();) {
                    const auto b = static_cast<uint8_t>(bytes[i++]);
                    // With both top bits set, the low six bits are a repeat count for the byte
                    // that follows: C3 FF stands for three bytes of FF. Any other byte stands for
                    // itself.
                    if ((b & 0xC0) == 0xC0)
                        plain.insert(plain.end(), b & 0x3F, static_cast<uint8_t>(bytes[i++]));
                    else
                        plain.push_back(b);
                }
                // One plane of kH rows and nothing more: a run too long or too short would shift
                // all rows after it.
                ASSERT_EQ(plain.size(), static_cast<size_t>(perPlane) * kH);
                int wrong = 0;
                for (int y = 0; y < kH; ++y)
                    for (int x = 0; x < kW; ++x)
                        wrong += ((plain[static_cast<size_t>(y * perPlane + x / 8)] >> (7 - x % 8)) & 1) != (white(x, y) ? 1 : 0);
                EXPECT_EQ(wrong, 0) << what;
                break;
            }
            const auto d = oracle::readWithImageMagick(path, kW, kH);
            ASSERT_TRUE(d) << what;
            expectRgbEqual(*d, c.kind, what);
            break;
        }
        }
    }
}

TEST_F(ImagingKitTest, AGreyRampPaletteIsWrittenAsGrey)
{
    Source source(m_kit, Kind::kGrey8, kW, kH);
    std::vector<KitPaletteEntry> ramp;
    for (int i = 0; i < 256; ++i)
        ramp.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i), 0});
    // A grey source brings no palette of its own, so the ramp is attached by hand, together with
    // the flag that makes it count. The vector must live until the save is done.
    source.bitmap.palette = ramp.data();
    source.bitmap.paletteEntries = 256;
    source.flags |= kKitSaveHasPalette;
    const auto path = newFile("ramp.png");
    ASSERT_EQ(save(path, source, kKitPng), kKitOk);
    const auto d = oracle::readPng(path);
    ASSERT_TRUE(d);
    // Every ramp entry equals its index, so dropping the palette and writing one grey channel
    // loses nothing.
    EXPECT_TRUE(d->paletteRgb.empty());
    EXPECT_EQ(d->channels, 1);
    EXPECT_EQ(d->at(4, 5, 0), tone(4, 5, 0));
}

TEST_F(ImagingKitTest, JpegQualityRaisesPsnrAndProgressiveWritesSof2)
{
    double last = 0;
    // The kit's scale runs backwards, 200 being coarse and 2 the best, so each pass must come
    // closer to the original than the one before.
    for (int quality : {200, 100, 30, 2}) {
        Source source(m_kit, Kind::kRgbBlueFirst, 64, 48);
        const auto path = newFile("q" + std::to_string(quality) + ".jpg");
        ASSERT_EQ(save(path, source, kKitJpeg, quality), kKitOk);
        const auto d = oracle::readJpeg(path);
        ASSERT_TRUE(d);
        // Filled row by row with red, green and blue side by side, the order in which the decoded
        // samples are compared.
        std::vector<uint32_t> expected;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x)
                for (int c = 0; c < 3; ++c)
                    expected.push_back(tone(x, y, c));
        const double p = oracle::psnr(d->samples, expected);
        EXPECT_GT(p, last) << quality;
        last = p;
    }
    EXPECT_GT(last, 20.0);
    for (int progressive : {0, -1}) {
        Source source(m_kit, Kind::kGrey8, 64, 48);
        KitSaveOptions options;
        options.progressive = progressive;
        const auto path = newFile("p" + std::to_string(-progressive) + ".jpg");
        ASSERT_EQ(save(path, source, kKitJpeg, 2, 0, options), kKitOk);
        const std::string bytes = *readFile(path);
        // FF C2 starts a progressive frame and FF C0 a baseline one. Within the compressed data an
        // FF byte is followed by a zero, so picture data cannot imitate either marker.
        EXPECT_EQ(bytes.find("\xFF\xC2") != std::string::npos, progressive == -1);
        EXPECT_EQ(bytes.find("\xFF\xC0") != std::string::npos, progressive == 0);
    }
}

TEST_F(ImagingKitTest, JpegRefusesBilevelAndPaletteRows)
{
    // These two kinds are refused with kKitFormat instead of being converted silently; 8-bit grey
    // and 24-bit colour rows are accepted in the other JPEG tests.
    for (Kind k : {Kind::kBilevel, Kind::kIndexed}) {
        Source source(m_kit, k, kW, kH);
        EXPECT_EQ(save(newFile("refused.jpg"), source, kKitJpeg), kKitFormat) << kindName(k);
    }
}

TEST_F(ImagingKitTest, ExifSaveCarriesTheTagsAfterJfif)
{
    const std::string make = "QZ";
    const std::string model = "QZ Lumaset R7300";
    const std::string when = "2013:05:06 14:03:07";
    const uint16_t saturation = 2, sharpness = 1;
    std::vector<uint8_t> note(536);
    for (size_t i = 0; i < note.size(); ++i)
        note[i] = static_cast<uint8_t>(i * 7 + 1);
    // The lengths given for text include the terminating zero, hence size() + 1 here and 20 for
    // the date's 19 characters.
    ASSERT_EQ(m_kit.setTag(5, make.c_str(), static_cast<int32_t>(make.size() + 1)), kKitOk);
    ASSERT_EQ(m_kit.setTag(6, model.c_str(), static_cast<int32_t>(model.size() + 1)), kKitOk);
    ASSERT_EQ(m_kit.setTag(22, when.c_str(), 20), kKitOk);
    ASSERT_EQ(m_kit.setTag(236, &saturation, 2), kKitOk);
    ASSERT_EQ(m_kit.setTag(237, &sharpness, 2), kKitOk);
    ASSERT_EQ(m_kit.setTag(238, note.data(), 536), kKitOk);
    // An unknown tag number gives a negative result, and the tags already set still reach the file
    // below.
    EXPECT_LT(m_kit.setTag(99, note.data(), 1), 0);
    Source source(m_kit, Kind::kRgbBlueFirst, kW, kH);
    const auto path = newFile("exif.jpg");
    ASSERT_EQ(save(path, source, kKitJpegExif), kKitOk);
    const std::string bytes = *readFile(path);
    ASSERT_GT(bytes.size(), 30U);
    // The two bytes before this are the start-of-image marker. The JFIF name sits at byte 6, after
    // the segment's marker and its two-byte length.
    EXPECT_EQ(bytes.substr(2, 2), "\xFF\xE0"); // JFIF first
    EXPECT_EQ(bytes.substr(6, 4), "JFIF");
    EXPECT_NE(bytes.find("Exif"), std::string::npos);
    if (!oracle::haveTool("exiftool"))
        GTEST_SKIP() << "exiftool is not installed";
    // With -n the values print as numbers instead of words, so saturation and sharpness can be
    // compared with the 2 and 1 that were set.
    const auto [out, code] = oracle::run("exiftool -n -s -Make -Model -ModifyDate -Saturation -Sharpness " +
                                         oracle::quoted(path));
    ASSERT_EQ(code, 0);
    EXPECT_NE(out.find("Make                            : QZ"), std::string::npos) << out;
    EXPECT_NE(out.find("Model                           : QZ Lumaset R7300"), std::string::npos) << out;
    EXPECT_NE(out.find("ModifyDate                      : 2013:05:06 14:03:07"), std::string::npos) << out;
    EXPECT_NE(out.find("Saturation                      : 2"), std::string::npos) << out;
    EXPECT_NE(out.find("Sharpness                       : 1"), std::string::npos) << out;
    // The block as the maker note (tag 0x927c), whole: the verbose listing names its tag and size.
    const auto [noteOut, noteCode] = oracle::run("exiftool -v2 " + oracle::quoted(path));
    EXPECT_EQ(noteCode, 0);
    EXPECT_NE(noteOut.find("MakerNote"), std::string::npos) << noteOut;
    EXPECT_NE(noteOut.find("0x927c"), std::string::npos) << noteOut;
    EXPECT_NE(noteOut.find("536 bytes"), std::string::npos) << noteOut;
    // The tags went with that save: the next one has none.
    Source again(m_kit, Kind::kRgbBlueFirst, kW, kH);
    const auto plain = newFile("plain.jpg");
    ASSERT_EQ(save(plain, again, kKitJpegExif), kKitOk);
    EXPECT_EQ(readFile(plain)->find("Exif"), std::string::npos);
}

TEST_F(ImagingKitTest, PdfPagesPassQpdfCheckAndAppendAddsOnePage)
{
    if (!oracle::haveTool("qpdf") || !oracle::haveTool("pdfimages"))
        GTEST_SKIP() << "qpdf and pdfimages are not installed";
    const auto path = newFile("doc.pdf");
    Source bilevel(m_kit, Kind::kBilevel, kW, kH);
    ASSERT_EQ(save(path, bilevel, kKitPdfBilevel), kKitOk);
    Source colour(m_kit, Kind::kRgbBlueFirst, kW, kH);
    // The append flag keeps the bilevel page and adds this one behind it, so one document holds
    // pages with different compression.
    ASSERT_EQ(save(path, colour, kKitPdfJpeg, 59, kKitSaveAppend), kKitOk);
    // qpdf also returns a non-zero code for mere warnings, so the file must pass without any.
    EXPECT_EQ(oracle::run("qpdf --check " + oracle::quoted(path) + " >/dev/null 2>&1").second, 0);
    EXPECT_EQ(oracle::run("qpdf --show-npages " + oracle::quoted(path)).first, "2\n");
    const std::string list = oracle::run("pdfimages -list " + oracle::quoted(path)).first;
    EXPECT_NE(list.find("jpeg"), std::string::npos) << list;
    // One component of one bit that is not JPEG: the bilevel page was not turned into grey on its
    // way.
    EXPECT_NE(list.find("gray    1   1  image"), std::string::npos) << list;
    // Only the document is left in the folder: the kit's own side files are gone.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(m_scratch.path()))
        files += entry.path().filename() == "doc.pdf" ? 0 : 1;
    EXPECT_EQ(files, 0);
    // A file qpdf made itself takes a page too.
    const auto made = m_scratch.path() / "made.pdf";
    // Builds a new document from page 1 alone, so the append below must bring it to two pages.
    ASSERT_EQ(oracle::run("qpdf --empty --pages " + oracle::quoted(path) + " 1 -- " + oracle::quoted(made)).second, 0);
    Source more(m_kit, Kind::kGrey8, kW, kH);
    ASSERT_EQ(save(made, more, kKitPdfJpeg, 59, kKitSaveAppend), kKitOk);
    EXPECT_EQ(oracle::run("qpdf --show-npages " + oracle::quoted(made)).first, "2\n");
}

TEST_F(ImagingKitTest, TiffAppendAddsAPageAlsoToAFileOfTiffcp)
{
    const auto path = newFile("pages.tif");
    Source first(m_kit, Kind::kGrey8, kW, kH);
    ASSERT_EQ(save(path, first, kKitTiff), kKitOk);
    Source second(m_kit, Kind::kRgbBlueFirst, kW, kH);
    // The added page differs from the first in both colour and compression, so each page must
    // carry its own description.
    ASSERT_EQ(save(path, second, kKitTiffLzw, 2, kKitSaveAppend), kKitOk);
    // Pages are counted from 0, so 1 is the page just added.
    const auto d = oracle::readTiff(path, 1);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->pages, 2);
    EXPECT_EQ(d->at(6, 7, 1), tone(6, 7, 1));
    if (!oracle::haveTool("tiffcp"))
        GTEST_SKIP() << "tiffcp is not installed";
    const auto copied = m_scratch.path() / "copied.tif";
    // Recompressing makes tiffcp write the whole file anew, so the next append has to extend a
    // file the kit did not lay out itself.
    ASSERT_EQ(oracle::run("tiffcp -c zip " + oracle::quoted(path) + " " + oracle::quoted(copied)).second, 0);
    Source third(m_kit, Kind::kBilevel, kW, kH);
    ASSERT_EQ(save(copied, third, kKitTiff, 2, kKitSaveAppend), kKitOk);
    const auto page3 = oracle::readTiff(copied, 2);
    ASSERT_TRUE(page3);
    EXPECT_EQ(page3->pages, 3);
    EXPECT_EQ(page3->at(4, 0, 0), white(4, 0) ? 1U : 0U);
    EXPECT_EQ(oracle::readTiff(copied, 0)->at(6, 7, 0), tone(6, 7, 0)); // the earlier pages are intact
}

TEST_F(ImagingKitTest, AnAbortingCallbackEndsTheSaveWithItsResult)
{
    // 8-bit grey is used because all these formats accept it, JPEG included, so the abort is the
    // only reason for a save to fail.
    for (int32_t format : {kKitTiff, kKitJpeg, kKitPng, kKitGif, kKitPcx, kKitJpeg2000, kKitPdfJpeg}) {
        Source source(m_kit, Kind::kGrey8, kW, kH);
        source.failAtRow = 5;
        EXPECT_EQ(save(newFile("aborted"), source, format), kKitAborted) << format;
        // Rows 0 to 4 were made before the abort. Had the kit gone on to row 6, the count would be
        // higher.
        EXPECT_EQ(source.rowsGiven, 5) << format;
    }
}

TEST_F(ImagingKitTest, LoadKeepsTheDepthAndTheConversionsMakeJpegRows)
{
    const auto path = newFile("loaded.tif");
    Source bilevel(m_kit, Kind::kBilevel, kW, kH);
    ASSERT_EQ(save(path, bilevel, kKitTiff), kKitOk);
    KitBitmap loaded;
    KitFileInfo info;
    ASSERT_EQ(m_kit.load(path, loaded, info), kKitOk);
    EXPECT_EQ(loaded.bitsPerPixel, 1);
    // Changes the bitmap in place, unlike convertTo24Bits below, which fills a separate one.
    ASSERT_EQ(m_kit.changeTo8Bits(loaded), kKitOk);
    EXPECT_EQ(loaded.bitsPerPixel, 8);
    // One byte a pixel now, so row 2, x 3 lies at two row lengths plus 3. The pixel is white (5 /
    // 3 = 1, odd) and must be 255, not 1.
    EXPECT_EQ(loaded.pixels[static_cast<size_t>(loaded.bytesPerLine) * 2 + 3], white(3, 2) ? 255 : 0);

    Source indexed(m_kit, Kind::kIndexed, kW, kH);
    // Without the append flag the earlier bilevel page is replaced, so the load below finds the
    // indexed image.
    ASSERT_EQ(save(path, indexed, kKitTiff), kKitOk);
    KitBitmap palette;
    ASSERT_EQ(m_kit.load(path, palette, info), kKitOk);
    KitBitmap rgb;
    ASSERT_EQ(m_kit.convertTo24Bits(rgb, palette), kKitOk);
    m_kit.cutRows(rgb, 7);
    const auto out = newFile("converted.png");
    // No callback is given, so the rows come from the bitmap itself. The flags are 0 because the
    // conversion has already turned the palette into pixel colours.
    ASSERT_EQ(m_kit.save(out, rgb, kKitPng, 24, 2, 0, nullptr, nullptr, KitSaveOptions{}), kKitOk);
    const auto d = oracle::readPng(out);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->height, 7);
    // Compared as the indexed kind, whose expected colours are the palette's; this also shows that
    // the cut kept the top seven rows.
    expectRgbEqual(*oracle::readWithImageMagick(out, kW, 7), Kind::kIndexed, "converted");
}

} // namespace
} // namespace vortal::test
