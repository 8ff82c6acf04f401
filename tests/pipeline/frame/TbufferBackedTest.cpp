/*
 * Writes image lines into a disk-backed TbufferBacked, reads them back and compares the bytes,
 * then repeats this with misuse and with injected disk faults. The fixture supplies a scratch
 * folder and a FaultyFileLayer that the buffer works through, so a test steers file errors by
 * setting fields on that layer. Data runs from randomImage through writeLines into a file and back
 * through readLines or readLine. Order matters throughout: writing ends when the map's height is
 * reached or when a read, spool or close comes first, and an early end lowers the height to the
 * lines written.
 */
#include "pipeline/frame/TbufferBacked.h"

#include "support/FaultyFileLayer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <ostream>
#include <random>
#include <vector>

namespace vortal {
namespace {

using test::FaultyFileLayer;
using test::PrivateScratchFolder;

// Both resolutions are fixed at 300; the test on maps differing only in resolution relies on that
// value.
TimageMap makeMap(uint32_t format, int32_t width, int32_t height)
{
    TimageMap map;
    map.setFormat(format);
    map.setWidth(width);
    map.setHeight(height);
    map.setXResolution(300);
    map.setYResolution(300);
    return map;
}

// The fixed seed gives the same bytes on each run, so a failure can be repeated. The size comes
// from bytesPerLine, so padding bytes are random too and a comparison also proves that they
// survive.
std::vector<uint8_t> randomImage(const TimageMap& map, uint32_t seed)
{
    std::mt19937 generator(seed);
    std::vector<uint8_t> bytes(static_cast<size_t>(map.bytesPerLine() * map.height()));
    for (uint8_t& byte : bytes)
        byte = static_cast<uint8_t>(generator());
    return bytes;
}

// Buffers are locals of the test bodies, so they are destroyed before m_layer and m_folder, which
// they still need for removing their files.
class TbufferBackedTest : public ::testing::Test
{
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test works with an empty
    // directory path.
    void SetUp() override { ASSERT_FALSE(m_folder.path().empty()); }

    // The buffer works through the fixture's own m_layer, so a fault set there after this call
    // still takes effect.
    std::unique_ptr<TbufferBacked> makeBuffer(const TimageMap& map, int32_t mode = TbufferBacked::kStoreAsIs)
    {
        auto buffer = std::make_unique<TbufferBacked>(m_layer);
        buffer->SetDirectory(m_folder.path());
        buffer->setMap(map, mode);
        return buffer;
    }
    /// Writes the image in chunks of `chunk` lines.
    static Status writeAll(TbufferBacked& buffer, const std::vector<uint8_t>& image, int64_t chunk)
    {
        const int64_t line = buffer.bytesPerLine();
        // Read once before the loop, because a buffer that stops writing early lowers its height.
        const int64_t height = buffer.height();
        for (int64_t y = 0; y < height; y += chunk) {
            // The last chunk is cut to what is left: 64 lines in chunks of 7 give nine full chunks
            // and one of a single line.
            const int64_t n = std::min(chunk, height - y);
            const Status status =
                buffer.writeLines({image.data() + y * line, static_cast<size_t>(n * line)}, n);
            // Stops at the first failing chunk, so the caller sees that chunk's status and later
            // chunks are not tried.
            if (status != kErrNone)
                return status;
        }
        return kErrNone;
    }

    PrivateScratchFolder m_folder;
    FaultyFileLayer m_layer;
};

// Chunks are counted in lines and must be at least 1, or the loops over y would not advance. A
// chunk larger than the height is fine, since it is cut to the remaining lines.
struct RoundTrip
{
    uint32_t format;
    int32_t width;
    int32_t height;
    int64_t writeChunk;
    int64_t readChunk;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of RoundTrip; without it a failing case would be shown as raw bytes.
void PrintTo(const RoundTrip& c, std::ostream* out)
{
    *out << "format " << c.format << ", " << c.width << " x " << c.height << ", write " << c.writeChunk
         << ", read " << c.readChunk;
}

class TbufferBackedRoundTripTest : public TbufferBackedTest, public ::testing::WithParamInterface<RoundTrip>
{};

TEST_P(TbufferBackedRoundTripTest, WhatGoesInComesOutByteEqual)
{
    const RoundTrip& c = GetParam();
    const TimageMap map = makeMap(c.format, c.width, c.height);
    // The write chunk is part of the seed, so the five kFmtRgb48 cases of equal size each work on
    // different data.
    const std::vector<uint8_t> image = randomImage(map, c.format * 131 + static_cast<uint32_t>(c.writeChunk));
    // Declared outside the block so that the path outlives the buffer and can be checked after its
    // destructor has run.
    std::filesystem::path file;
    {
        auto buffer = makeBuffer(map);
        ASSERT_EQ(writeAll(*buffer, image, c.writeChunk), kErrNone);
        EXPECT_FALSE(buffer->isWriting()) << "reaching the height closes the file";
        EXPECT_EQ(buffer->linesWritten(), c.height);
        file = buffer->FileName();
        // The file holds the lines alone, padding included, with no header or trailer.
        EXPECT_EQ(std::filesystem::file_size(file), image.size());

        // Twice sequentially (the second pass reopens from the top), in chunks of another height.
        const int64_t line = buffer->bytesPerLine();
        for (int pass = 0; pass < 2; ++pass) {
            std::vector<uint8_t> back(image.size());
            for (int64_t y = 0; y < c.height; y += c.readChunk) {
                const int64_t n = std::min(c.readChunk, c.height - y);
                ASSERT_EQ(buffer->readLines({back.data() + y * line, static_cast<size_t>(n * line)}, n),
                          kErrNone);
            }
            EXPECT_FALSE(buffer->isReading());
            EXPECT_EQ(back, image) << "pass " << pass;
        }

        // Random lines.
        std::mt19937 generator(5);
        std::vector<uint8_t> one(static_cast<size_t>(line));
        for (int i = 0; i < 20; ++i) {
            // The remainder keeps y within 0 to height - 1; for the 1 x 1 case it is always 0.
            const int64_t y = static_cast<int64_t>(generator() % static_cast<uint32_t>(c.height));
            ASSERT_EQ(buffer->readLine(one, y), kErrNone);
            EXPECT_TRUE(std::equal(one.begin(), one.end(), image.begin() + y * line)) << "line " << y;
        }
    }
    // Destroying the buffer has to delete its file, not merely close it.
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(m_folder.entries().empty());
}

// Write and read chunks differ in each case but the 1 x 1 one, so a line's place in the file
// cannot depend on how it was grouped. The formats cover padding and packed pixels:
// kFmtRgb24Padded at width 5 has 15 pixel bytes and 1 padding byte per line, and kFmtGray4 at
// width 9 packs 36 bits into 5 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, TbufferBackedRoundTripTest,
    ::testing::Values(RoundTrip{kFmtRgb48, 37, 64, 1, 7}, RoundTrip{kFmtRgb48, 37, 64, 2, 64},
                      RoundTrip{kFmtRgb48, 37, 64, 3, 1}, RoundTrip{kFmtRgb48, 37, 64, 7, 3},
                      RoundTrip{kFmtRgb48, 37, 64, 64, 2}, RoundTrip{kFmtGray8, 13, 50, 7, 64},
                      RoundTrip{kFmtRgb24Padded, 5, 33, 3, 2}, RoundTrip{kFmtGray4, 9, 20, 1, 20},
                      RoundTrip{kFmtGray16, 1, 1, 1, 1}));

TEST_F(TbufferBackedTest, ChunksOfThirtyCloseAfterTheFourthChunk)
{
    const TimageMap map = makeMap(kFmtGray16, 10, 100);
    const std::vector<uint8_t> image = randomImage(map, 1);
    auto buffer = makeBuffer(map);
    const int64_t line = buffer->bytesPerLine();
    for (int chunk = 0; chunk < 4; ++chunk) {
        // Gives 30, 30, 30 and then min(30, 100 - 90) = 10 lines.
        const int64_t n = std::min<int64_t>(30, 100 - chunk * 30);
        ASSERT_EQ(buffer->writeLines({image.data() + chunk * 30 * line, static_cast<size_t>(n * line)}, n),
                  kErrNone);
        // After the third chunk 90 lines are in and the file is still open; the fourth reaches 100
        // and closes it without a call to close.
        EXPECT_EQ(buffer->isWriting(), chunk < 3) << chunk;
    }
    EXPECT_EQ(buffer->height(), 100);
    EXPECT_EQ(buffer->State(), BackerState::kOnDisk);
}

TEST_F(TbufferBackedTest, ClosingEarlyShortensTheMapAndReadingEndsWritingFirst)
{
    const TimageMap map = makeMap(kFmtRgb48, 8, 100);
    const std::vector<uint8_t> image = randomImage(map, 2);
    auto buffer = makeBuffer(map);
    const int64_t line = buffer->bytesPerLine();
    // The block holds all 100 lines but only 60 are asked for: a block may be larger than needed,
    // just not smaller.
    ASSERT_EQ(buffer->writeLines(image, 60), kErrNone);
    EXPECT_TRUE(buffer->isWriting());

    // A read while writing ends the writing: the map shrinks to the 60 lines written.
    std::vector<uint8_t> back(static_cast<size_t>(60 * line));
    ASSERT_EQ(buffer->readLines(back, 60), kErrNone);
    EXPECT_EQ(buffer->height(), 60);
    EXPECT_FALSE(buffer->isReading()) << "all lines read";
    EXPECT_TRUE(std::equal(back.begin(), back.end(), image.begin()));
}

TEST_F(TbufferBackedTest, ARewriteGoesIntoANewFileAndLeavesNothingOfTheOld)
{
    const TimageMap map = makeMap(kFmtRgb48, 8, 100);
    const std::vector<uint8_t> first = randomImage(map, 3);
    const std::vector<uint8_t> second = randomImage(map, 4);
    auto buffer = makeBuffer(map);
    const int64_t line = buffer->bytesPerLine();
    // Writing the full height closes the file, so the next writeLines starts a new image instead
    // of being refused as running past the height.
    ASSERT_EQ(buffer->writeLines(first, 100), kErrNone);
    const std::filesystem::path old = buffer->FileName();
    ASSERT_TRUE(std::filesystem::exists(old));

    // A shorter second image: none of the first one's tail may survive in the file.
    ASSERT_EQ(buffer->writeLines(second, 60), kErrNone);
    std::vector<uint8_t> back(static_cast<size_t>(60 * line));
    // This read also ends the second writing, so the file is complete when its size is checked
    // below.
    ASSERT_EQ(buffer->readLines(back, 60), kErrNone);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), second.begin()));
    EXPECT_FALSE(std::filesystem::exists(old)) << "the old file is removed";
    EXPECT_EQ(m_folder.entries().size(), 1u);
    // 60 lines of 48 bytes make 2880 bytes; a reused file would still have the first image's 4800.
    EXPECT_EQ(std::filesystem::file_size(buffer->FileName()), static_cast<uintmax_t>(60 * line));
}

TEST_F(TbufferBackedTest, ReadsThatWouldDeliverStalePixelsAreRefused)
{
    const TimageMap map = makeMap(kFmtGray8, 16, 10);
    const std::vector<uint8_t> image = randomImage(map, 3);
    auto buffer = makeBuffer(map);
    // Twice the image size, so that asking for 11 lines (176 bytes) fits the 320-byte block and
    // can only be refused for its line count.
    std::vector<uint8_t> data(image.size() * 2);

    EXPECT_EQ(buffer->readLines(data, 1), kErrInvalid) << "empty";
    EXPECT_TRUE(m_folder.entries().empty()) << "an empty read touches no disk";
    // For an empty buffer the two calls differ: readLines reports kErrInvalid, while readLine
    // reports the line as out of range.
    EXPECT_EQ(buffer->readLine(data, 0), kErrLineRange);

    ASSERT_EQ(buffer->writeLines(image, 10), kErrNone);
    struct Refusal
    {
        int64_t line;
        Status expected;
    };
    // With 10 lines the valid numbers are 0 to 9, so 10 is the first one past the end.
    for (const Refusal& r : {Refusal{-1, kErrLineRange}, Refusal{10, kErrLineRange},
                             Refusal{11, kErrLineRange}, Refusal{9, kErrNone}, Refusal{0, kErrNone}})
        EXPECT_EQ(buffer->readLine(data, r.line), r.expected) << "line " << r.line;

    // Sets the sequential position back to the top after the single-line reads. The refused calls
    // that follow must not move it, since the final read expects all 10 lines.
    ASSERT_EQ(buffer->seekLine(0), kErrNone);
    EXPECT_EQ(buffer->readLines(data, 11), kErrInvalid) << "more lines than remain";
    EXPECT_EQ(buffer->readLines(data, -1), kErrInvalid);
    EXPECT_EQ(buffer->readLines({data.data(), 15}, 1), kErrInvalid) << "block smaller than a line";
    // A refused write must not begin a new image either: the stored lines are still read back
    // afterwards.
    EXPECT_EQ(buffer->writeLines({image.data(), 15}, 1), kErrInvalid) << "block smaller than a line";
    ASSERT_EQ(buffer->readLines(data, 10), kErrNone);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), data.begin()));
}

TEST_F(TbufferBackedTest, WritingPastTheHeightIsRefusedAndKeepsTheLinesWritten)
{
    const TimageMap map = makeMap(kFmtGray8, 4, 5);
    const std::vector<uint8_t> image = randomImage(map, 4);
    auto buffer = makeBuffer(map);
    ASSERT_EQ(buffer->writeLines(image, 3), kErrNone);
    std::vector<uint8_t> more(4 * 3, 0);
    // 3 + 3 lines would exceed the height of 5. The call is refused as a whole; the two lines that
    // would still fit are not taken.
    EXPECT_EQ(buffer->writeLines(more, 3), kErrInvalid);
    EXPECT_EQ(buffer->linesWritten(), 3);
    ASSERT_EQ(buffer->writeLines({image.data() + 12, 8}, 2), kErrNone);
    std::vector<uint8_t> back(image.size());
    ASSERT_EQ(buffer->readLines(back, 5), kErrNone);
    EXPECT_EQ(back, image);
}

TEST_F(TbufferBackedTest, HighByteModeHalvesSixteenBitFilesOnly)
{
    TimageMap map = makeMap(kFmtGray16, 3, 2);
    auto buffer = makeBuffer(map, TbufferBacked::kStoreHighBytes);
    EXPECT_EQ(buffer->storageMode(), TbufferBacked::kStoreHighBytes);
    const std::vector<uint16_t> samples{0x1234, 0xFFFF, 0x00FF, 0x0100, 0x8001, 0x0000};
    std::vector<uint8_t> bytes(samples.size() * 2);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    ASSERT_EQ(buffer->writeLines(bytes, 2), kErrNone);
    // One byte is stored per 16-bit sample, so 6 samples take 6 bytes instead of 12.
    EXPECT_EQ(std::filesystem::file_size(buffer->FileName()), samples.size());

    std::vector<uint8_t> back(bytes.size());
    ASSERT_EQ(buffer->readLines(back, 2), kErrNone);
    std::vector<uint16_t> widened(samples.size());
    std::memcpy(widened.data(), back.data(), back.size());
    // Reading puts the stored byte back as the high byte and fills the low one with zero: 0xFFFF
    // returns as 0xFF00 and 0x00FF as 0.
    for (size_t i = 0; i < samples.size(); ++i)
        EXPECT_EQ(widened[i], static_cast<uint16_t>((samples[i] >> 8) * 256)) << i;
    EXPECT_EQ(widened[0], 0x1200);

    // 8-bit samples are stored as they are, whatever mode is asked for.
    auto gray8 = makeBuffer(makeMap(kFmtGray8, 6, 2), TbufferBacked::kStoreHighBytes);
    EXPECT_EQ(gray8->storageMode(), TbufferBacked::kStoreAsIs);
    ASSERT_EQ(gray8->writeLines(bytes, 2), kErrNone);
    ASSERT_EQ(gray8->readLines(back, 2), kErrNone);
    EXPECT_EQ(back, bytes);
}

TEST_F(TbufferBackedTest, AMapDifferingOnlyInResolutionChangesNothing)
{
    TimageMap map = makeMap(kFmtGray16, 4, 4);
    auto buffer = makeBuffer(map, TbufferBacked::kStoreHighBytes);
    const std::vector<uint8_t> image = randomImage(map, 9);
    // Only 2 of the 4 lines, so that the buffer is in the middle of writing when setMap is called.
    ASSERT_EQ(buffer->writeLines(image, 2), kErrNone);

    TimageMap other = map;
    other.setXResolution(600);
    // The map counts as unchanged, so the whole call is ignored: neither the new resolution nor
    // the new storage mode is taken over, and writing goes on.
    buffer->setMap(other, TbufferBacked::kStoreAsIs);
    EXPECT_EQ(buffer->xResolution(), 300u);
    EXPECT_EQ(buffer->storageMode(), TbufferBacked::kStoreHighBytes);
    EXPECT_EQ(buffer->linesWritten(), 2);
    EXPECT_TRUE(buffer->isWriting());

    // A changed width makes it a different image: the two lines written are dropped and the buffer
    // is empty again.
    other.setWidth(5);
    buffer->setMap(other, TbufferBacked::kStoreAsIs);
    EXPECT_EQ(buffer->width(), 5);
    EXPECT_EQ(buffer->linesWritten(), 0);
    EXPECT_FALSE(buffer->isWriting());
    EXPECT_EQ(buffer->State(), BackerState::kEmpty);
}

TEST_F(TbufferBackedTest, SpoolAndRemove)
{
    const TimageMap map = makeMap(kFmtGray8, 4, 4);
    auto buffer = makeBuffer(map);
    const std::vector<uint8_t> image = randomImage(map, 10);
    ASSERT_EQ(buffer->writeLines(image, 2), kErrNone);
    // Spooling ends the writing just as a read does, so the height falls from 4 to the 2 lines
    // present.
    ASSERT_EQ(buffer->spool(), kErrNone);
    EXPECT_EQ(buffer->State(), BackerState::kOnDisk);
    EXPECT_EQ(buffer->height(), 2);
    ASSERT_EQ(buffer->closeAndRemove(), kErrNone);
    EXPECT_TRUE(m_folder.entries().empty());
    std::vector<uint8_t> back(image.size());
    // After removal the map still has its lines but the file is gone, so the read fails on
    // opening, unlike the kErrInvalid of a buffer that was never written.
    EXPECT_EQ(buffer->readLines(back, 2), kErrOpenFailed);
}

// One fault and its expected outcome. The line size is passed to inject so that limits can be
// given in lines, even fractions of one. When linesKept is 0 nothing is read and readStatus is not
// compared.
struct IoFault
{
    const char* name;
    void (*inject)(FaultyFileLayer&, int64_t lineBytes);
    Status writeStatus; ///< of writing the whole image
    int64_t linesKept;  ///< lines the buffer holds afterwards
    Status readStatus;  ///< of reading those lines back
};

void PrintTo(const IoFault& c, std::ostream* out)
{
    *out << c.name;
}

class TbufferBackedFaultTest : public TbufferBackedTest, public ::testing::WithParamInterface<IoFault>
{};

TEST_P(TbufferBackedFaultTest, FaultsGiveAClearErrorAndLeaveNothingBehind)
{
    const IoFault& c = GetParam();
    const TimageMap map = makeMap(kFmtRgb48, 11, 20);
    const std::vector<uint8_t> image = randomImage(map, 11);
    {
        auto buffer = makeBuffer(map);
        // Has to follow makeBuffer, because the line size comes from the buffer's map, and precede
        // the first write.
        c.inject(m_layer, buffer->bytesPerLine());
        // 20 lines go in as chunks of 8, 8 and 4.
        EXPECT_EQ(writeAll(*buffer, image, 8), c.writeStatus);
        // The status is not checked here; what counts is that after closing the buffer reports
        // exactly the lines it kept.
        const Status closed = buffer->close();
        (void)closed;
        EXPECT_EQ(buffer->linesWritten(), c.linesKept);
        if (c.linesKept > 0) {
            EXPECT_EQ(buffer->height(), c.linesKept);
            std::vector<uint8_t> back(image.size());
            const Status read = buffer->readLines(back, c.linesKept);
            EXPECT_EQ(read, c.readStatus);
            if (read == kErrNone) {
                EXPECT_TRUE(std::equal(back.begin(), back.begin() + c.linesKept * buffer->bytesPerLine(),
                                       image.begin()));
            }
        }
    }
    // Checked once the buffer is destroyed: a failed write or read must not leave a file in the
    // folder.
    EXPECT_TRUE(m_folder.entries().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, TbufferBackedFaultTest,
    ::testing::Values(
        IoFault{"FolderNotWritable", [](FaultyFileLayer& l, int64_t) { l.createError = EACCES; },
                kErrOpenFailed, 0, kErrNone},
        IoFault{"DiskFillsUp",
                [](FaultyFileLayer& l, int64_t b) { l.diskSpaceLeft = static_cast<uint64_t>(b * 5 / 2); },
                kErrTempFile, 2, kErrNone},
        IoFault{"DiskFullAfterTheFirstChunk",
                [](FaultyFileLayer& l, int64_t b) { l.diskSpaceLeft = static_cast<uint64_t>(b * 8); },
                kErrTempFile, 8, kErrNone},
        IoFault{"ShortRead",
                [](FaultyFileLayer& l, int64_t b) { l.readEndsAt = static_cast<uint64_t>(b * 7 / 2); },
                kErrNone, 20, kErrLineRange},
        IoFault{"ReadError", [](FaultyFileLayer& l, int64_t) { l.readError = EIO; }, kErrNone, 20,
                kErrLineRange},
        IoFault{"ReadsInSmallPieces", [](FaultyFileLayer& l, int64_t) { l.maxBytesPerRead = 7; }, kErrNone,
                20, kErrNone}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TbufferBackedTest, AFailingCloseAfterWritingIsReported)
{
    const TimageMap map = makeMap(kFmtGray8, 4, 2);
    auto buffer = makeBuffer(map);
    const std::vector<uint8_t> image = randomImage(map, 12);
    // Two lines reach the height, so writeLines itself closes the file and has to return the close
    // error.
    m_layer.closeError = EIO;
    EXPECT_EQ(buffer->writeLines(image, 2), kErrFileAccess);
    m_layer.closeError = 0;
    // Reading needs to open the file again, which is made to fail here with the close error
    // already cleared.
    m_layer.openError = ENOENT;
    std::vector<uint8_t> back(image.size());
    EXPECT_EQ(buffer->readLines(back, 2), kErrOpenFailed);
}

TEST_F(TbufferBackedTest, DiskSpaceCheckComparesWithTheImageSizeWithoutOverflow)
{
    const TimageMap map = makeMap(kFmtRgb48, 1000, 1024); // 6,144,000 bytes
    auto buffer = makeBuffer(map);
    // Comes to 6,000,000 bytes. The space has to be strictly greater: 6,000,000 is refused and
    // 6,000,001 is enough.
    const uint64_t needed = 6144000ull * 125 / 128;
    struct SpaceCase
    {
        uint64_t available;
        Status expected;
    };
    for (const SpaceCase& s : {SpaceCase{needed, kErrDiskSpace}, SpaceCase{needed - 1, kErrDiskSpace},
                               SpaceCase{needed + 1, kErrNone}, SpaceCase{0, kErrDiskSpace}}) {
        m_layer.reportedSpace = s.available;
        EXPECT_EQ(buffer->checkDiskSpace(), s.expected) << s.available;
    }

    // Bytes per line x height beyond 64 bits never wraps to a small number.
    // 8 x (2^31 - 1) x (2^30 + 2) = 2^64 + 2^33 - 16: wrapped, it would look like 8.6 GB.
    auto huge = makeBuffer(makeMap(kFmtRgbi64, std::numeric_limits<int32_t>::max(), (1 << 30) + 2));
    // Must exceed what a wrapped size would come to; otherwise that size would be refused as well
    // and the check would prove nothing.
    m_layer.reportedSpace = uint64_t{1} << 40;
    EXPECT_EQ(huge->checkDiskSpace(), kErrDiskSpace);

    m_layer.reportedSpace = FaultyFileLayer::kUnlimited;
    auto small = makeBuffer(makeMap(kFmtGray8, 4, 4));
    EXPECT_EQ(small->checkDiskSpace(), kErrNone) << "the real volume has room for 16 bytes";
}

} // namespace
} // namespace vortal
