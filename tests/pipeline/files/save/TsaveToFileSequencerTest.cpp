/*
 * Runs the complete save job on synthetic records and reads the resulting files back with separate
 * decoders or command-line tools. A typical test stores an image through the fixture, sets hub
 * values, saves, and then checks the status, the target and the folder for stray temporaries.
 * Faults come in from two sides: a file layer that fails on request, and an extra pipe stage that
 * cancels or runs dry after some rows. Hub values and the extra stage outlast a single save, so
 * tests that make several saves reset them in between.
 */
#include "pipeline/files/save/TsaveToFileSequencer.h"

#include "SaveFixtures.h"
#include "pipeline/files/save/SaveMetadata.h"
#include "platform/imaging/KitOracles.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace vortal::test {
namespace {

// At 41 pixels a one-bit row ends inside its sixth byte, and a 24-bit row takes 123 bytes, which
// is not a multiple of four. Mistakes in row padding therefore show up as wrong pixels.
constexpr int kW = 41;
constexpr int kH = 19;

/// The expected 8-bit RGB of a stored format's pixel.
std::array<uint32_t, 3> rgbOf(uint32_t format, int x, int y)
{
    // The stored formats reduce to three expectations: black or white, one tone repeated over the
    // channels, or one tone per channel. The 16-bit formats share the 8-bit values because this
    // function describes the output after conversion to 8 bits.
    switch (format) {
    case kFmtLineArt1: {
        const uint32_t v = white(x, y) ? 255 : 0;
        return {v, v, v};
    }
    case kFmtGray8:
    case kFmtGray16: return {tone(x, y, 0), tone(x, y, 0), tone(x, y, 0)};
    default: return {tone(x, y, 0), tone(x, y, 1), tone(x, y, 2)};
    }
}

int countWrongRgb(const oracle::Decoded& d, uint32_t format)
{
    // Counts samples and not pixels, so one bad pixel can add up to three. Grey files need a
    // reader that delivers three channels, since channels 0 to 2 are read whatever the stored
    // format.
    int wrong = 0;
    for (int y = 0; y < d.height; ++y)
        for (int x = 0; x < d.width; ++x)
            for (int c = 0; c < 3; ++c)
                wrong += d.at(x, y, c) != rgbOf(format, x, y)[static_cast<size_t>(c)];
    return wrong;
}

class TsaveToFileSequencerTest : public SaveFixture
{};

TEST_F(TsaveToFileSequencerTest, EveryTypeByImageTypeIsReadBackByItsOwnReader)
{
    // Colour and grey records hold 16-bit data, as the engine's records do; the chain's 8-bit conversion
    // gives each destination the family it asks for. Deep cases ask for 16-bit output.
    struct Case
    {
        int32_t type;
        uint32_t format;
        int32_t imageType;
        const char* name;
        // Selects 16-bit output and, with it, tone16 instead of tone as the expected value. The
        // cases that leave it out stay at 8 bits.
        bool deep = false;
    };
    const std::vector<Case> cases = {
        {kSaveKitFormat3, kFmtLineArt1, kImageLineArt, "a.tif"},  {kSaveKitFormat3, kFmtGray16, kImageGrey, "b.tif"},
        {kSaveKitFormat3, kFmtRgb48, kImageColour, "c.tif"},      {kSaveKitFormat17, kFmtRgb48, kImageColour, "d.tif", true},
        {kSaveKitFormat17, kFmtGray16, kImageGrey, "e.tif", true}, {kSaveKitFormat56, kFmtRgb48, kImageColour, "f.tif"},
        {kSaveKitFormat56, kFmtGray16, kImageGrey, "g.tif"},      {kSaveJpeg, kFmtRgb48, kImageColour, "h.jpg"},
        {kSaveJpeg, kFmtGray16, kImageGrey, "i.jpg"},             {kSaveJpeg, kFmtLineArt1, kImageLineArt, "j.jpg"},
        {kSaveKitFormat1, kFmtRgb48, kImageColour, "k.pcx"},      {kSaveKitFormat1, kFmtGray16, kImageGrey, "l.pcx"},
        {kSaveKitFormat2, kFmtGray16, kImageGrey, "m.gif"},       {kSaveKitFormat2, kFmtLineArt1, kImageLineArt, "n.gif"},
        {kSaveKitFormat80, kFmtRgb48, kImageColour, "o.jp2", true}, {kSaveKitFormat80, kFmtGray16, kImageGrey, "p.jp2"},
        {kSaveKitFormat75, kFmtLineArt1, kImageLineArt, "q.png"}, {kSaveKitFormat75, kFmtRgb48, kImageColour, "r.png", true},
        {kSaveKitFormat75, kFmtGray16, kImageGrey, "s.png"},      {kSaveBmp, kFmtRgb48, kImageColour, "t.bmp"},
        {kSaveBmp, kFmtGray16, kImageGrey, "u.bmp"},              {kSaveBmp, kFmtLineArt1, kImageLineArt, "v.bmp"},
        {kSavePdf, kFmtLineArt1, kImageLineArt, "w.pdf"},         {kSavePdf, kFmtRgb48, kImageColour, "x.pdf"},
        {kSaveBmpDeep, kFmtRgb48, kImageColour, "y.bmp", true},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.name) + " type " + std::to_string(c.type);
        storeImage(c.format, kW, kH, c.imageType);
        // Both depth settings are written for each case, also when they are off. The hub outlives
        // the iteration, so a deep case would otherwise pass its 16 bits on to the next one.
        m_hub.set(kIMdeepPixel, ImageId(m_id), c.deep ? 1 : 0);
        m_hub.set(kIMhwBitDepth, c.deep ? 16 : 8);
        const auto file = out() / c.name;
        ASSERT_EQ(save(file, c.type), kErrNone) << what;
        const bool deep = c.deep;
        switch (c.type) {
        case kSaveKitFormat3:
        case kSaveKitFormat17: {
            const auto d = oracle::readTiff(file);
            ASSERT_TRUE(d) << what;
            // One reader serves three depths. A line-art sample is a single bit, so white is
            // expected as 1 here and not as the 255 that rgbOf gives.
            EXPECT_EQ(d->bits, c.format == kFmtLineArt1 ? 1 : deep ? 16 : 8) << what;
            int wrong = 0;
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x)
                    for (int s = 0; s < d->channels; ++s)
                        wrong += d->at(x, y, s) != (c.format == kFmtLineArt1 ? (white(x, y) ? 1U : 0U)
                                                    : deep ? tone16(x, y, s) : tone(x, y, s));
            EXPECT_EQ(wrong, 0) << what;
            break;
        }
        case kSaveKitFormat56:
            // The RGBA reader delivers colour channels for the grey record too, so the same
            // three-channel count serves both cases of this type.
            EXPECT_EQ(countWrongRgb(*oracle::readTiffRgba(file), c.format), 0) << what;
            break;
        case kSaveJpeg: {
            const auto d = oracle::readJpeg(file);
            ASSERT_TRUE(d) << what;
            EXPECT_EQ(d->width, kW) << what;
            // Only the colour record takes the Exif variant of the kit format; grey and line art
            // take the plain one. The search for "Exif" in the bytes confirms that the choice
            // reached the file.
            EXPECT_EQ(m_lastKitFormat, c.format == kFmtRgb48 ? kKitJpegExif : kKitJpeg) << what;
            const std::string bytes = *readFile(file);
            EXPECT_EQ(bytes.find("Exif") != std::string::npos, c.format == kFmtRgb48) << what;
            // JPEG is lossy, so the samples are compared by signal-to-noise ratio and not one by
            // one. With a peak of 255, 14 dB allows an RMS error of about 51 levels, which still
            // fails an inverted or misplaced image.
            std::vector<uint32_t> expected;
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x)
                    for (int s = 0; s < d->channels; ++s)
                        expected.push_back(rgbOf(c.format, x, y)[static_cast<size_t>(s)]);
            EXPECT_GT(oracle::psnr(d->samples, expected), 14.0) << what;
            break;
        }
        case kSaveKitFormat1:
        case kSaveBmp: {
            const auto d = oracle::readWithImageMagick(file, kW, kH);
            ASSERT_TRUE(d) << what;
            EXPECT_EQ(countWrongRgb(*d, c.format), 0) << what;
            break;
        }
        case kSaveBmpDeep: { // 48-bit rows, blue first as BMP stores them, bottom-up, unpadded
            const std::string bytes = *readFile(file);
            // 54 bytes are the 14-byte file header plus the 40-byte info header. The bit count
            // sits at offset 28 and the start of the pixels at offset 10; memcpy reads them
            // without depending on alignment.
            ASSERT_GT(bytes.size(), 54U) << what;
            uint16_t bitCount = 0;
            uint32_t offBits = 0;
            std::memcpy(&bitCount, bytes.data() + 28, 2);
            std::memcpy(&offBits, bytes.data() + 10, 4);
            EXPECT_EQ(bitCount, 48) << what;
            // Without row padding the pixels take exactly 41 * 19 * 6 = 4674 bytes after the
            // header. Padding each 246-byte row to a multiple of four would make the file longer
            // and fail here.
            ASSERT_EQ(bytes.size(), offBits + static_cast<size_t>(kW) * kH * 6) << what;
            int wrong = 0;
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x)
                    for (int c = 0; c < 3; ++c) {
                        uint16_t v = 0;
                        // The top image row is the last one in the file: y = 0 is file row 18,
                        // which starts 18 * 41 * 6 = 4428 bytes after offBits. Red, c = 0, lies 4
                        // bytes into the pixel, behind blue and green.
                        std::memcpy(&v, bytes.data() + offBits + (static_cast<size_t>(kH - 1 - y) * kW + x) * 6 + (2 - c) * 2, 2);
                        wrong += v != tone16(x, y, c);
                    }
            EXPECT_EQ(wrong, 0) << what;
            break;
        }
        case kSaveKitFormat2: EXPECT_EQ(countWrongRgb(*oracle::readGif(file), c.format), 0) << what; break;
        case kSaveKitFormat80: {
            // The samples must match exactly, so this type has to be written losslessly at both 8
            // and 16 bits; a lossy setting would fail here.
            const auto d = oracle::readJp2(file);
            ASSERT_TRUE(d) << what;
            int wrong = 0;
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x)
                    for (int s = 0; s < d->channels; ++s)
                        wrong += d->at(x, y, s) != (deep ? tone16(x, y, s) : tone(x, y, s));
            EXPECT_EQ(wrong, 0) << what;
            break;
        }
        case kSaveKitFormat75: {
            const auto d = oracle::readPng(file);
            ASSERT_TRUE(d) << what;
            EXPECT_EQ(d->bits, c.format == kFmtLineArt1 ? 1 : deep ? 16 : 8) << what;
            EXPECT_EQ(d->at(5, 6, 0), c.format == kFmtLineArt1 ? (white(5, 6) ? 1U : 0U)
                                      : deep ? tone16(5, 6, 0) : tone(5, 6, 0)) << what;
            break;
        }
        case kSavePdf: {
            // This break leaves the switch and not the loop, so the checks for temporaries and
            // file mode below still run on a machine without the tool.
            if (!oracle::haveTool("pdfimages"))
                break;
            EXPECT_EQ(oracle::run("qpdf --check " + oracle::quoted(file) + " >/dev/null 2>&1").second, 0) << what;
            const std::string list = oracle::run("pdfimages -list " + oracle::quoted(file)).first;
            // In the pdfimages listing the colour space is followed by the components and the bits
            // per component, so "gray 1 1" proves that line art stayed one bit deep. Colour images
            // are recognised by their jpeg encoding.
            EXPECT_NE(list.find(c.format == kFmtLineArt1 ? "gray    1   1" : "jpeg"), std::string::npos) << list;
            break;
        }
        }
        // Files from earlier iterations stay in the folder, so the whole set of names is excused
        // each time. Whatever remains beside them was left by a save.
        EXPECT_TRUE(leftovers({"a.tif", "b.tif", "c.tif", "d.tif", "e.tif", "f.tif", "g.tif", "h.jpg", "i.jpg",
                               "j.jpg", "k.pcx", "l.pcx", "m.gif", "n.gif", "o.jp2", "p.jp2", "q.png", "r.png",
                               "s.png", "t.bmp", "u.bmp", "v.bmp", "w.pdf", "x.pdf", "y.bmp"})
                        .empty())
            << what << ": a temporary was left";
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        // The mask keeps just the permission bits. The target did not exist before, so it must
        // carry the mode for new files and not a tighter one from a temporary.
        EXPECT_EQ(info.st_mode & 0777, FileLayer::newFileMode()) << what;
    }
}

TEST_F(TsaveToFileSequencerTest, TypesWithoutAFileAndUnknownTypesFailBeforeAnythingIsBuilt)
{
    storeImage(kFmtRgb24, kW, kH, kImageColour);
    // The record is valid here, so the type alone causes the refusal. The existence check shows
    // that not even an empty file was created.
    for (int32_t type : {9, 10, 11, 14, -1}) {
        EXPECT_EQ(save(out() / "none", type), kErrInvalid) << type;
        EXPECT_FALSE(std::filesystem::exists(out() / "none")) << type;
    }
    // Overwrites the image type that storeImage set. The file types are now valid ones, but JPEG
    // and PDF both refuse image type 5, with the same code as an unknown file type.
    m_hub.set(kIMimageType, ImageId(m_id), 5);
    EXPECT_EQ(save(out() / "none.jpg", kSaveJpeg), kErrInvalid);
    EXPECT_EQ(save(out() / "none.pdf", kSavePdf), kErrInvalid);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(TsaveToFileSequencerTest, WithoutAStoredImageTheSaveAnswersNoObject)
{
    // The image type is set by hand although no image is stored. That way the save gets past the
    // image type and fails on the missing image, with kErrNoObject instead of kErrInvalid.
    m_hub.set(kIMimageType, ImageId(m_id), kImageColour);
    EXPECT_EQ(save(out() / "nothing.png", kSaveKitFormat75), kErrNoObject);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(TsaveToFileSequencerTest, TheJpegTypeRowFollowsImageTypeAndProgressiveOutput)
{
    storeImage(kFmtRgb24, kW, kH, kImageColour);
    m_hub.set(kIMjpegProgressive, 1);
    ASSERT_EQ(save(out() / "p.jpg", kSaveJpeg), kErrNone);
    EXPECT_EQ(m_lastKitFormat, kKitJpeg);
    const std::string bytes = *readFile(out() / "p.jpg");
    // FF C2 is the marker that opens a progressive JPEG frame; a baseline frame opens with FF C0.
    // With progressive output on, this colour save uses the plain kit format and carries no Exif
    // block.
    EXPECT_NE(bytes.find("\xFF\xC2"), std::string::npos) << "a direct progressive save is progressive";
    EXPECT_EQ(bytes.find("Exif"), std::string::npos);
    // A bi-level image goes through a TIFF and ends as a progressive JPEG too.
    storeImage(kFmtLineArt1, kW, kH, kImageLineArt);
    ASSERT_EQ(save(out() / "b.jpg", kSaveJpeg), kErrNone);
    EXPECT_NE(readFile(out() / "b.jpg")->find("\xFF\xC2"), std::string::npos);
    // The progressive setting from above is still on. The bi-level source must end as a
    // single-channel JPEG and not be widened to colour.
    EXPECT_EQ(oracle::readJpeg(out() / "b.jpg")->channels, 1);
}

TEST_F(TsaveToFileSequencerTest, AnIndexedImageSavedAsJpegIsConvertedAndCarriesTheMetadata)
{
    Tpalette256 palette;
    palette.setCount(256);
    // Each channel follows its own curve, so swapped channels or raw indexes would not match.
    // Entry 100, for example, is red 100, green 155 and blue 300 & 0xFF = 44.
    for (int i = 0; i < 256; ++i) {
        PaletteEntry& e = palette.entry(i);
        e.index = static_cast<uint16_t>(i);
        e.red = static_cast<uint16_t>(i);
        e.green = static_cast<uint16_t>(255 - i);
        e.blue = static_cast<uint16_t>((i * 3) & 0xFF);
    }
    storeImage(kFmtIndexed8, kW, kH, kImageType4, &palette);
    ASSERT_EQ(save(out() / "i.jpg", kSaveJpeg), kErrNone);
    const auto d = oracle::readJpeg(out() / "i.jpg");
    ASSERT_TRUE(d);
    ASSERT_EQ(d->channels, 3);
    std::vector<uint32_t> expected;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            // The stored sample is a palette index, so the expected colour repeats the palette
            // formula for that index instead of using the tone directly.
            const int i = tone(x, y, 0);
            expected.insert(expected.end(), {static_cast<uint32_t>(i), static_cast<uint32_t>(255 - i),
                                             static_cast<uint32_t>((i * 3) & 0xFF)});
        }
    EXPECT_GT(oracle::psnr(d->samples, expected), 14.0);
    if (oracle::haveTool("exiftool")) {
        const std::string tags = oracle::run("exiftool -s -Make -Model " + oracle::quoted(out() / "i.jpg")).first;
        EXPECT_NE(tags.find("QZ Lumaset R7300"), std::string::npos) << tags;
    }
}

TEST_F(TsaveToFileSequencerTest, TheMakeAndModelReadBackAsTheyWereHandedOver)
{
    // Large enough that a reader taking the short Make's inline value for an offset lands inside the file.
    storeImage(kFmtRgb48, 300, 200, kImageColour);
    const auto path = out() / "tags.jpg";
    ASSERT_EQ(save(path, kSaveJpeg), kErrNone);
    ASSERT_EQ(m_lastKitFormat, kKitJpegExif);
    // The letters Q and Z are 0x51 and 0x5A, so a little-endian reader that takes them for an
    // offset gets 0x5A51, or 23121. The file must be longer than that, or such a misreading would
    // fall outside it and go unnoticed.
    ASSERT_GT(std::filesystem::file_size(path), 0x5A51U);
    const auto make = oracle::readExifEntry(path, EXIF_IFD_0, EXIF_TAG_MAKE);
    ASSERT_TRUE(make.has_value());
    EXPECT_EQ(*make, std::string(kSaveMake) + '\0'); // "QZ" and its NUL: three bytes, kept in the entry itself
    // The model has 16 characters and a NUL, 17 bytes, which is more than the four an entry can
    // hold. Its value therefore lies elsewhere in the block, so the pair covers both ways of
    // storing a text.
    EXPECT_EQ(oracle::readExifEntry(path, EXIF_IFD_0, EXIF_TAG_MODEL), std::string("QZ Lumaset R7300") + '\0');
    if (oracle::haveTool("exiftool")) {
        const std::string tags = oracle::run("exiftool -s -s -s -Make -Model " + oracle::quoted(path)).first;
        // Three -s options make exiftool print bare values, one per line, so the output can be
        // compared as a whole.
        EXPECT_EQ(tags, "QZ\nQZ Lumaset R7300\n");
    }
}

TEST_F(TsaveToFileSequencerTest, QualityIsClampedToTheKitScale)
{
    storeImage(kFmtRgb24, kW, kH, kImageColour);
    // Values below the scale rise to 2 and values above it drop to 255, while 59 passes unchanged.
    // The job is built here and not through save(), because quality() is read from it after the
    // run.
    for (const auto& [asked, used] : std::vector<std::pair<int, int>>{{1, 2}, {300, 255}, {59, 59}}) {
        m_hub.set(kIMjpegQuality, asked);
        TsaveToFileSequencer job(m_hub.hub(), m_id, m_pipe.get(), kFullRes, (out() / "q.jpg").wstring(), kSaveJpeg);
        EXPECT_EQ(runJob(job).first, kErrNone);
        EXPECT_EQ(job.quality(), used) << asked;
    }
}

TEST_F(TsaveToFileSequencerTest, FailuresLeaveNoTemporaryAndTheTargetAsItWas)
{
    storeImage(kFmtRgb24, kW, kH, kImageColour);
    const auto target = out() / "keep.png";
    const std::string before = "the file that was here";
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before the first save.
    std::ofstream(target) << before;
    struct Case
    {
        const char* name;
        std::function<void(FailingFileLayer&)> setUp;
        Status expected;
    };
    // A trial save measures the finished PNG, so that a later case can run out of space exactly
    // one byte before the end. The probe is deleted again because leftovers() would report it.
    const uint64_t pngBytes = [&] {
        EXPECT_EQ(save(out() / "probe.png", kSaveKitFormat75), kErrNone);
        const uint64_t n = std::filesystem::file_size(out() / "probe.png");
        std::filesystem::remove(out() / "probe.png");
        return n;
    }();
    // The faults hit successive stages: creating the file, the first and the last byte, the final
    // rename, the space check and the row loop. The reported space of 41 * 19 * 3 = 2337 bytes
    // equals the raw pixels and is still refused, so the check wants a margin.
    const std::vector<Case> cases = {
        {"unwritable folder", [](FailingFileLayer& l) { l.createError = EACCES; }, kErrFileAccess},
        {"disk full at the first byte", [](FailingFileLayer& l) { l.diskSpaceLeft = 0; }, kErrFileAccess},
        {"disk full at the last byte", [&](FailingFileLayer& l) { l.diskSpaceLeft = pngBytes - 1; }, kErrFileAccess},
        {"failed rename", [](FailingFileLayer& l) { l.renameError = EXDEV; }, kErrFileAccess},
        {"too little space", [](FailingFileLayer& l) { l.reportedSpace = kW * kH * 3; }, kErrDiskSpace},
        {"cancel mid-save", [](FailingFileLayer&) {}, kErrCancelled},
    };
    for (const Case& c : cases) {
        FailingFileLayer layer;
        c.setUp(layer);
        CancelAtPull cancel(m_hub.hub(), m_hub, 5);
        // The cancelling stage is built for each case but hooked into the pipe only for the cancel
        // case; the others must fail through the file layer alone.
        m_pipe->extra = c.expected == kErrCancelled ? &cancel : nullptr;
        m_hub.set(kIMcancelLevel, 0);
        EXPECT_EQ(save(target, kSaveKitFormat75, layer), c.expected) << c.name;
        // The cancel leaves its level on the hub, where it would stop later saves as well, so it
        // is put back to 0.
        m_hub.set(kIMcancelLevel, 0);
        EXPECT_EQ(*readFile(target), before) << c.name;
        EXPECT_TRUE(leftovers({"keep.png"}).empty()) << c.name;
        EXPECT_NE(m_hub.pointer(kIMsaveFailedFile, ImageId(m_id)), nullptr) << c.name;
        // The stage is a local of this iteration, so the pipe must drop the pointer before it is
        // destroyed.
        m_pipe->extra = nullptr;
        if (c.expected == kErrDiskSpace) {
            EXPECT_TRUE(layer.writes.empty()) << "the disk check comes before any write";
        }
    }
}

TEST_F(TsaveToFileSequencerTest, ACancelOrAFullDiskDuringAnAppendKeepsTheEarlierPages)
{
    storeImage(kFmtGray8, kW, kH, kImageGrey);
    // With this value on, a save to an existing TIFF adds a page, which the page count of 2 below
    // confirms.
    m_hub.set(kIMmultiPageFile, 1);
    const auto target = out() / "pages.tif";
    ASSERT_EQ(save(target, kSaveKitFormat3), kErrNone);
    ASSERT_EQ(save(target, kSaveKitFormat3), kErrNone);
    ASSERT_EQ(oracle::readTiff(target)->pages, 2);
    const std::string twoPages = *readFile(target);
    {
        FailingFileLayer full;
        full.diskSpaceLeft = twoPages.size() + 100; // the copy fits, the new page does not
        EXPECT_NE(save(target, kSaveKitFormat3, full), kErrNone);
    }
    {
        // The cancel comes at pull 9 of 19 rows, when the new page is under way. The file must
        // then equal its earlier bytes, not merely still hold two pages.
        CancelAtPull cancel(m_hub.hub(), m_hub, kH / 2);
        m_pipe->extra = &cancel;
        EXPECT_EQ(save(target, kSaveKitFormat3), kErrCancelled);
        m_pipe->extra = nullptr;
        // Without this reset the PDF saves below would be cancelled too.
        m_hub.set(kIMcancelLevel, 0);
    }
    EXPECT_EQ(*readFile(target), twoPages);
    EXPECT_TRUE(leftovers({"pages.tif"}).empty());
    // PDF: the earlier pages survive a failed append too, and a good one adds one page.
    storeImage(kFmtRgb24, kW, kH, kImageColour);
    const auto pdf = out() / "pages.pdf";
    ASSERT_EQ(save(pdf, kSavePdf), kErrNone);
    const std::string onePage = *readFile(pdf);
    FailingFileLayer full;
    // Ten bytes beyond the existing file are not enough for another page, so the append has to
    // fail after the old content was accounted for.
    full.diskSpaceLeft = onePage.size() + 10;
    EXPECT_NE(save(pdf, kSavePdf, full), kErrNone);
    EXPECT_EQ(*readFile(pdf), onePage);
    ASSERT_EQ(save(pdf, kSavePdf), kErrNone);
    if (oracle::haveTool("qpdf")) {
        // Two pages after one good save, one failed append and one good append prove that the
        // failed one left nothing behind.
        EXPECT_EQ(oracle::run("qpdf --show-npages " + oracle::quoted(pdf)).first, "2\n");
    }
    EXPECT_TRUE(leftovers({"pages.tif", "pages.pdf"}).empty());
}

TEST_F(TsaveToFileSequencerTest, AChainThatRunsDryFailsTheSaveInsteadOfWritingAShortFile)
{
    storeImage(kFmtGray8, kW, kH, kImageGrey);
    for (int32_t type : {kSaveKitFormat75, kSaveJpeg, kSaveKitFormat3}) {
        // The chain stops after 5 pulls although the image has 19 rows. The save must report the
        // shortfall, since a file closed at that point could pass for a finished one.
        DryAfterPulls dry(m_hub.hub(), 5);
        m_pipe->extra = &dry;
        // The target has no extension, so the type argument alone decides which writer runs.
        EXPECT_EQ(save(out() / "short", type), kErrLineRange) << type;
        m_pipe->extra = nullptr;
        EXPECT_FALSE(std::filesystem::exists(out() / "short")) << type;
    }
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(TsaveToFileSequencerTest, AReplacedFileKeepsItsMode)
{
    storeImage(kFmtGray8, kW, kH, kImageGrey);
    const auto target = out() / "mode.png";
    std::ofstream(target) << "old";
    // The mode is set explicitly because the umask affects what the stream creates. A file swapped
    // in by rename brings its own mode along, so 0640 survives only if the save carries it over.
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    ASSERT_EQ(save(target, kSaveKitFormat75), kErrNone);
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640U);
    EXPECT_TRUE(oracle::readPng(target).has_value());
}

TEST_F(TsaveToFileSequencerTest, TheDiskCheckOfAnAppendCountsTheExistingFile)
{
    storeImage(kFmtGray8, kW, kH, kImageGrey);
    m_hub.set(kIMmultiPageFile, 1);
    const auto target = out() / "grow.tif";
    ASSERT_EQ(save(target, kSaveKitFormat3), kErrNone);
    const uint64_t existing = std::filesystem::file_size(target);
    // Worked out for this image: 779 * 1.25 = 973.75, divided by 1.024 gives about 950.9, cut to
    // 950 bytes. The size of the existing file comes on top, because an append copies it first.
    const auto needed = static_cast<uint64_t>(static_cast<double>(kW * kH) * 1.25 / 1.024e9 * 1e9);
    FailingFileLayer tight;
    tight.reportedSpace = needed + existing; // not more than needed: refused
    EXPECT_EQ(save(target, kSaveKitFormat3, tight), kErrDiskSpace);
    EXPECT_TRUE(tight.writes.empty());
    FailingFileLayer enough;
    // One byte more than the refused amount is accepted, so the free space must be strictly
    // greater than the need.
    enough.reportedSpace = needed + existing + 1;
    EXPECT_EQ(save(target, kSaveKitFormat3, enough), kErrNone);
    // Two pages and not three: the refused save added none.
    EXPECT_EQ(oracle::readTiff(target)->pages, 2);
}

TEST_F(TsaveToFileSequencerTest, AppendingToADamagedFileFailsAndKeepsIt)
{
    storeImage(kFmtGray8, kW, kH, kImageGrey);
    m_hub.set(kIMmultiPageFile, 1);
    for (const auto& [name, type] : std::vector<std::pair<std::string, int32_t>>{{"bad.tif", kSaveKitFormat3},
                                                                                 {"bad.pdf", kSavePdf}}) {
        const auto target = out() / name;
        // The length of 16 is passed because the text contains a NUL, at which the plain
        // constructor would stop. The header is a valid little-endian TIFF start, but its
        // directory offset, 0x7FFFFFFF, points far beyond the end.
        const std::string damaged = name == "bad.tif" ? std::string("II*\0\xFF\xFF\xFF\x7F garbage", 16)
                                                      : std::string("%PDF-1.4\n1 0 obj broken");
        std::ofstream(target) << damaged;
        // Both files look right at the start, so they count as something to append to. The save
        // must then fail and not quietly begin a new file over the damaged one.
        EXPECT_EQ(save(target, type), kErrKitSave) << name;
        EXPECT_EQ(*readFile(target), damaged) << name;
    }
    EXPECT_TRUE(leftovers({"bad.tif", "bad.pdf"}).empty());
}

TEST_F(TsaveToFileSequencerTest, ASaveOverALinkReplacesTheLinkAndNotItsTarget)
{
    storeImage(kFmtGray8, kW, kH, kImageGrey);
    const auto elsewhere = out() / "elsewhere.txt";
    std::ofstream(elsewhere) << "not an image";
    const auto link = out() / "link.png";
    std::filesystem::create_symlink(elsewhere, link);
    // Renaming onto a link replaces the link itself, whereas opening the path for writing would
    // follow it and overwrite elsewhere.txt.
    ASSERT_EQ(save(link, kSaveKitFormat75), kErrNone);
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    EXPECT_TRUE(oracle::readPng(link).has_value());
    EXPECT_EQ(*readFile(elsewhere), "not an image");
    // An append over a link copies the pages of the file it points to; that file stays as it was.
    m_hub.set(kIMmultiPageFile, 1);
    const auto pages = out() / "pages.tif";
    ASSERT_EQ(save(pages, kSaveKitFormat3), kErrNone);
    const std::string onePage = *readFile(pages);
    const auto pagesLink = out() / "pages-link.tif";
    std::filesystem::create_symlink(pages, pagesLink);
    // Reading follows the link and the final rename does not. The link's name therefore ends up
    // with two pages while pages.tif keeps its one.
    ASSERT_EQ(save(pagesLink, kSaveKitFormat3), kErrNone);
    EXPECT_EQ(oracle::readTiff(pagesLink)->pages, 2);
    EXPECT_EQ(*readFile(pages), onePage);
}

TEST_F(TsaveToFileSequencerTest, ASaveNeverReplacesWhatIsNotAFile)
{
    storeImage(kFmtRgb24, kW, kH, kImageColour);
    const auto fifo = out() / "pipe.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto folder = out() / "folder.bmp";
    std::filesystem::create_directory(folder);
    std::ofstream(folder / "inside.txt") << "kept";
    // Neither target is a regular file. The three types are tried on both, so the refusal does not
    // depend on which writer would have run.
    for (const auto& target : {fifo, folder})
        for (int32_t type : {kSaveKitFormat75, kSaveBmp, kSaveJpeg}) {
            const std::string what = target.filename().string() + " type " + std::to_string(type);
            FailingFileLayer layer;
            // Cleared before each save, so the non-null check below can only be met by the save
            // that has just failed.
            m_hub.CoPublisherPutValue(kIMsaveFailedFile, static_cast<void*>(nullptr), ImageId(m_id).key());
            EXPECT_EQ(save(target, type, layer), kErrFileAccess) << what;
            EXPECT_TRUE(layer.writes.empty()) << what;
            EXPECT_NE(m_hub.pointer(kIMsaveFailedFile, ImageId(m_id)), nullptr) << what;
            EXPECT_TRUE(leftovers({"pipe.png", "folder.bmp"}).empty()) << what;
        }
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    ASSERT_TRUE(std::filesystem::is_directory(folder));
    // The text inside shows that the folder was not emptied or replaced by another of the same
    // name.
    EXPECT_EQ(*readFile(folder / "inside.txt"), "kept");
    // A link to such a thing is a link: it is replaced, the FIFO stays.
    const auto link = out() / "to-pipe.png";
    std::filesystem::create_symlink(fifo, link);
    ASSERT_EQ(save(link, kSaveKitFormat75), kErrNone);
    EXPECT_TRUE(oracle::readPng(link).has_value());
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

TEST_F(TsaveToFileSequencerTest, NamesKeepEveryCharacter)
{
    storeImage(kFmtGray8, kW, kH, kImageGrey);
    // The names cover leading and doubled blanks, non-ASCII letters, a leading dash and great
    // length. In the last one the file name takes 120 * 2 + 4 = 244 bytes in UTF-8, and folder and
    // file together have 275 characters.
    for (const std::wstring& name : {std::wstring(L" two  blanks .png"), std::wstring(L"gr\u00FC\u00DFe \u6F22.png"),
                                     std::wstring(L"-leading.png"), std::wstring(150, L'a') + L"/" + std::wstring(120, L'\u00E9') + L".png"}) {
        const std::filesystem::path file = FixedWideString(out().wstring() + L"/" + name).path();
        // The last name contains a slash, so its parent folder has to exist before the job runs.
        std::filesystem::create_directories(file.parent_path());
        m_hub.set(kIMfinalFileType, kSaveKitFormat75);
        TsaveToFileSequencer job(m_hub.hub(), m_id, m_pipe.get(), kFullRes, out().wstring() + L"/" + name,
                                 kSaveKitFormat75);
        ASSERT_EQ(runJob(job).first, kErrNone);
        EXPECT_TRUE(std::filesystem::exists(file)) << file;
        // Each file is removed after its check, so the final listing shows just the folder of 150
        // letters, and that folder must be empty.
        std::filesystem::remove(file);
    }
    EXPECT_EQ(leftovers(), std::vector<std::string>{std::string(150, 'a')});
    EXPECT_TRUE(std::filesystem::is_empty(out() / std::string(150, 'a')));
}

TEST_F(TsaveToFileSequencerTest, KitResultsAndSystemErrorsMapToEngineCodes)
{
    // Of these results only 1 means success; 0 counts as a file access failure, like several of
    // the negative codes.
    const std::vector<std::pair<int32_t, Status>> kit = {{1, kErrNone},           {-100, kErrCancelled},
                                                         {-14, kErrKitSave},      {-5, kErrFileAccess},
                                                         {-4, kErrFileAccess},    {-3, kErrNoMemory},
                                                         {-1, kErrNoMemory},      {-9, kErrFileAccess},
                                                         {0, kErrFileAccess}};
    for (const auto& [result, code] : kit)
        EXPECT_EQ(TsaveToFileSequencer::mapKitError(result), code) << result;
    // The second argument of mapErrno is the fallback: EIO comes back as the kErrCloseFailed
    // passed in, while the other errors have codes of their own and 0 stays kErrNone.
    const std::vector<std::pair<int, Status>> errnos = {{0, kErrNone},         {EMFILE, kErrOpenFailed},
                                                        {ENFILE, kErrOpenFailed}, {EACCES, kErrFileAccess},
                                                        {EPERM, kErrFileAccess},  {EROFS, kErrDriveUnavailable},
                                                        {ENODEV, kErrDriveUnavailable}, {ENOSPC, kErrTempFile},
                                                        {EDQUOT, kErrTempFile},   {EIO, kErrCloseFailed}};
    for (const auto& [error, code] : errnos)
        EXPECT_EQ(CMemMappedBmpFile::mapErrno(error, kErrCloseFailed), code) << error;
}

TEST_F(TsaveToFileSequencerTest, ProgressFollowsTheRowsAndTheBeginIsPostedOnce)
{
    storeImage(kFmtGray8, kW, kH, kImageGrey);
    TsaveToFileSequencer job(m_hub.hub(), m_id, m_pipe.get(), kFullRes, (out() / "p.png").wstring(), kSaveKitFormat75);
    job.setInitMessage(kIMinitTherm);
    for (const int32_t id : {kIMinitTherm, kIMdisposeTherm})
        m_hub.publish(id, 0);
    // This entry is keyed by the record's image id, unlike the two above, which are published
    // without one.
    m_hub.publish(kIMclearHighResBuffers, ImageId(m_id), 0);
    // Read before the run: a job that has not started must answer 0 and not divide by a row count
    // it does not know yet.
    EXPECT_EQ(job.getProgress(), 0);
    EXPECT_EQ(runJob(job).first, kErrNone);
    EXPECT_EQ(m_hub.postCount(kIMdisposeTherm), 1);
    EXPECT_EQ(m_hub.postCount(kIMclearHighResBuffers), 1);
    EXPECT_EQ(m_pipe->askedResolution, 0);
}

} // namespace
} // namespace vortal::test
