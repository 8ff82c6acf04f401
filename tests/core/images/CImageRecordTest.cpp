/*
 * Exercises the buffers of one image record, addressed by kind and resolution level. Each buffer
 * is a chain destination that stores the lines passing through it and later hands out sources that
 * replay them. The tests fill a buffer with fill(), then replay it with runChain() or strip by
 * strip with pullLines(), and compare bytes. The later ones put a clear, a refill or a second
 * reader in the middle of a running job: a clear takes validity away at once, while lines and file
 * last until the job ends.
 */
#include "core/images/CImageRecord.h"

#include "RecordTestSupport.h"
#include "pipeline/frame/TImageRecDest.h"
#include "pipeline/frame/TfullImageSource.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <vector>

namespace vortal::test {
namespace {

constexpr uint32_t kKinds = kBufferKinds;
// The temporary level is the highest index, so the count is one more. The clear messages cover
// only kStoredResLevels, which leaves the temporary level out.
constexpr uint32_t kAllLevels = kTempRes + 1;

/// Writes image into the buffer through a chain ending in it, in strips of stripHeight lines.
ChainRun fill(TImageRecDest& dest, const TestImage& image, int32_t stripHeight = 7, int32_t deliver = -1)
{
    TestSource source(dest.Hub(), image, stripHeight);
    // The default of -1 lets the source deliver all the lines it announced. 0 is a real request
    // for an empty delivery, so the test is for >= 0 and not > 0.
    if (deliver >= 0)
        source.setDeliverLines(deliver);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. Callers check the returned run.
    EXPECT_EQ(dest.setSource(&source), kErrNone);
    ChainRun run = runChain(dest, 16);
    // The source is a local of this function, so the destination must let go of it before the
    // return.
    EXPECT_EQ(dest.setSource(nullptr), kErrNone);
    return run;
}

/// The lines of image in document storage: each 16-bit sample keeps only its high byte.
std::vector<uint8_t> highBytesOnly(const TestImage& image)
{
    std::vector<uint8_t> bytes = image.bytes;
    // A sample 0x1234 lies in memory as 34 12 and becomes 00 12, that is 0x1200. Stopping at i + 1
    // < size keeps the loop on whole samples.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        bytes[i] = 0; // little-endian samples: the low byte comes first
    return bytes;
}

/// Pulls up to `count` lines from a source whose init has run, appending them to got; answers the lines.
int32_t pullLines(TfullImageSource& source, TlineBuffer& lines, int32_t count, std::vector<uint8_t>& got)
{
    // The count goes in as the lines wanted and comes back as the lines delivered, which is 0 at
    // the end of the image. Only that many rows of the line buffer are read.
    int32_t pulled = count;
    EXPECT_EQ(source.getImage(&pulled, &lines), kErrNone);
    for (int32_t y = 0; y < pulled; ++y)
        got.insert(got.end(), lines.row8(y).begin(), lines.row8(y).end());
    return pulled;
}

class CImageRecordTest : public RecordFixture
{
protected:
    CImageRecord& newRecord()
    {
        const uint32_t id = m_store->newImage();
        EXPECT_NE(id, 0u);
        // valid(), bufferAt() and takeSource() all ask about this id, so they refer to the record
        // made last, and newRecord() must run before them.
        m_id = id;
        return *m_store->findRecord(id);
    }
    int32_t valid(uint32_t kind, uint32_t level) const
    {
        return m_probe->CoGetIndexedValue(kIMimageBufferValid, kind, level, m_id);
    }
    TImageRecDest* bufferAt(uint32_t kind, uint32_t level) const
    {
        return static_cast<TImageRecDest*>(m_probe->CoGetIndexedPointer(kIMimageBuffer, kind, level, m_id));
    }
    std::unique_ptr<TfullImageSource> takeSource(uint32_t kind, uint32_t level) const
    {
        // The answer points to a unique_ptr kept on the other side, and moving out of it passes
        // ownership to the test. No source can show as a null answer or as an empty unique_ptr;
        // callers see null either way.
        auto* handout = static_cast<std::unique_ptr<TfullImageSource>*>(
            m_probe->CoGetIndexedPointer(kIMimageBufferSource, kind, level, m_id));
        return handout != nullptr ? std::move(*handout) : nullptr;
    }

    uint32_t m_id = 0;
};

TEST_F(CImageRecordTest, EveryKindAndLevelReplaysTwiceByteEqual)
{
    struct Case
    {
        int32_t pipelineMode;
        uint32_t format;
    };
    for (const Case& c : {Case{0, kFmtRgb48}, Case{0, kFmtGray16}, Case{0, kFmtRgbi64}, Case{1, kFmtGray16},
                          Case{1, kFmtRgb48}}) {
        m_hub.set(kIMpipelineMode, c.pipelineMode);
        CImageRecord& record = newRecord();
        // 53 lines are a multiple of neither the 7-line strips written nor the 5 used for the
        // replay, so both end in a short strip: 4 lines and 3 lines.
        const TestImage image = TestImage::pattern(c.format, 37, 53);
        // Mode 1 stores one byte a sample. The replay is still 16 bits wide, with the low byte
        // zero, so it is compared with the reduced image and not with the one written.
        const std::vector<uint8_t> expected = c.pipelineMode == 1 ? highBytesOnly(image) : image.bytes;
        for (uint32_t kind = 0; kind < kKinds; ++kind) {
            for (uint32_t level = 0; level < kAllLevels; ++level) {
                SCOPED_TRACE(::testing::Message() << "mode " << c.pipelineMode << " format " << c.format
                                                  << " kind " << kind << " level " << level);
                // All kinds share one temporary buffer. It is empty when kind 0 reaches it, but
                // already valid for kinds 1 and 2, because kind 0 has just filled it.
                EXPECT_EQ(valid(kind, level), level == kTempRes && kind > 0 ? valid(0, kTempRes) : 0);
                TImageRecDest* dest = bufferAt(kind, level);
                ASSERT_NE(dest, nullptr);
                const ChainRun written = fill(*dest, image);
                ASSERT_TRUE(written.ok());
                EXPECT_TRUE(written.bytes == image.bytes); // the destination passes its lines on untouched
                EXPECT_EQ(valid(kind, level), 1);
                for (int replay = 0; replay < 2; ++replay) {
                    // A source is good for one replay here, so each round takes a new one from the
                    // same filled buffer.
                    std::unique_ptr<TfullImageSource> source = takeSource(kind, level);
                    ASSERT_TRUE(source);
                    EXPECT_EQ(source->getResLevel(), static_cast<int32_t>(level));
                    const ChainRun read = runChain(*source, 5);
                    ASSERT_TRUE(read.ok());
                    EXPECT_EQ(read.lines, image.map.height());
                    EXPECT_TRUE(read.bytes == expected) << "replay " << replay;
                }
            }
        }
        if (c.pipelineMode == 1) {
            const TImageRecDest* dest = record.buffer(kImageBuffer, kFullRes);
            EXPECT_EQ(std::filesystem::file_size(dest->buffer()->FileName()),
                      static_cast<uintmax_t>(image.bytes.size() / 2)); // one byte a sample
        }
        m_store->deleteRecord(m_id);
    }
}

// However a write ends early, the buffer takes the height of the lines that arrived, and a replay
// delivers exactly those.
TEST_F(CImageRecordTest, ACancelledScanLeavesTheShortenedImage)
{
    CImageRecord& record = newRecord();
    const TestImage image = TestImage::pattern(kFmtRgb48, 20, 100);

    // A source that runs dry after 40 of the 100 lines it announced.
    TImageRecDest& dest = *record.buffer(kImageBuffer, kFullRes);
    ASSERT_TRUE(fill(dest, image, 7, 40).ok());
    EXPECT_EQ(dest.getHeight(), 40);

    // A cancel in mid-scan: the chain stops, term still marks what arrived.
    TImageRecDest& high = *record.buffer(kImageBuffer, kHighRes);
    TestSource source(high.Hub(), image, 10);
    ASSERT_EQ(high.setSource(&source), kErrNone);
    ASSERT_EQ(high.init(), kErrNone);
    TimageMap map = high.getOutputMap();
    TlineBuffer lines(&map);
    ASSERT_TRUE(lines.resize(10));
    // Three pulls of 10 get through before the cancel, hence the height of 30 checked below.
    for (int pull = 0; pull < 3; ++pull) {
        int32_t count = 10;
        ASSERT_EQ(high.getImage(&count, &lines), kErrNone);
    }
    m_hub.set(kIMcancelLevel, 2);
    int32_t count = 10;
    EXPECT_EQ(high.getImage(&count, &lines), kErrCancelled);
    // The cancel level is a hub value that outlives this chain, so it goes back to 0 before the
    // replays run.
    m_hub.set(kIMcancelLevel, 0);
    EXPECT_EQ(high.term(), kErrNone);
    ASSERT_EQ(high.setSource(nullptr), kErrNone);
    EXPECT_EQ(high.getHeight(), 30);

    for (TImageRecDest* shortened : {&dest, &high}) {
        std::unique_ptr<TfullImageSource> replay = shortened->makeSource();
        ASSERT_TRUE(replay);
        const ChainRun read = runChain(*replay, 16);
        ASSERT_TRUE(read.ok());
        const auto bytes = static_cast<size_t>(image.map.bytesPerLine() * shortened->getHeight());
        // The size must be settled first: std::equal below takes its length from the replayed
        // bytes alone and reads as many from the image.
        ASSERT_EQ(read.bytes.size(), bytes);
        EXPECT_TRUE(std::equal(read.bytes.begin(), read.bytes.end(), image.bytes.begin()));
    }

    // A chain that delivers nothing leaves a filled buffer of height 0 whose source delivers nothing.
    TImageRecDest& thumb = *record.buffer(kImageBuffer, kThumbRes);
    ASSERT_TRUE(fill(thumb, image, 7, 0).ok());
    // Empty means never filled or cleared. A finished write of no lines counts as filled, so it
    // still gives a source.
    EXPECT_FALSE(thumb.isEmpty());
    EXPECT_EQ(thumb.getHeight(), 0);
    std::unique_ptr<TfullImageSource> nothing = thumb.makeSource();
    ASSERT_TRUE(nothing);
    EXPECT_EQ(runChain(*nothing, 16).lines, 0);
}

TEST_F(CImageRecordTest, SwapsValidityAndBadIndexes)
{
    CImageRecord& record = newRecord();
    const TestImage image = TestImage::pattern(kFmtGray16, 8, 12);
    // Both objects are noted before the swap, so the checks can follow the objects rather than the
    // slots.
    TImageRecDest* formerTemp = bufferAt(0, kTempRes);
    TImageRecDest* formerFull = bufferAt(0, kFullRes);
    ASSERT_TRUE(fill(*formerTemp, image).ok()); // a render into the temporary buffer

    // The swap exchanges objects and copies no lines: the rendered temporary buffer becomes the
    // full-resolution one, and the former full buffer takes the temporary slot. Each gets the
    // level number of its new slot, and validity travels with the object, so full reads 1 and
    // temporary 0.
    auto* swapped =
        static_cast<TImageRecDest*>(m_probe->CoGetIndexedPointer(kIMswapTempBuffer, 0, kFullRes, m_id));
    EXPECT_EQ(swapped, formerTemp);
    EXPECT_EQ(bufferAt(0, kFullRes), formerTemp);
    EXPECT_EQ(formerTemp->getResLevel(), kFullRes);
    EXPECT_EQ(bufferAt(0, kTempRes), formerFull);
    EXPECT_EQ(formerFull->getResLevel(), kTempRes);
    EXPECT_EQ(valid(0, kFullRes), 1);
    EXPECT_EQ(valid(0, kTempRes), 0);
    EXPECT_EQ(m_probe->CoGetIndexedPointer(kIMswapTempBuffer, 2, kTempRes, m_id), formerFull);
    EXPECT_EQ(bufferAt(0, kTempRes), formerFull); // j = temp swaps nothing

    // Kind 3 is one past the last kind, and levels 5 and 99 are out of range. Every request must
    // answer null or 0 for them.
    for (const auto& [kind, level] : {std::pair{0u, 5u}, std::pair{3u, 1u}, std::pair{0u, 99u}}) {
        EXPECT_EQ(bufferAt(kind, level), nullptr);
        EXPECT_EQ(takeSource(kind, level), nullptr);
        EXPECT_EQ(valid(kind, level), 0);
        EXPECT_EQ(m_probe->CoGetIndexedPointer(kIMswapTempBuffer, kind, level, m_id), nullptr);
    }
    EXPECT_EQ(takeSource(1, kFullRes), nullptr); // empty buffer: no source
    // An id without a record gives null as well.
    EXPECT_EQ(m_probe->CoGetIndexedPointer(kIMimageBuffer, 0, kFullRes, m_id + 1), nullptr);
    EXPECT_EQ(record.imageId(), m_id);
}

TEST_F(CImageRecordTest, ClearMessagesAndTheLiftedImage)
{
    newRecord();
    const TestImage image = TestImage::pattern(kFmtRgb48, 6, 9);
    for (uint32_t kind = 0; kind < kKinds; ++kind)
        for (uint32_t level = 0; level < kAllLevels; ++level)
            ASSERT_TRUE(fill(*bufferAt(kind, level), image).ok());
    // The lifted image's flag belongs to the image's geometry; each clear below starts from 1.
    const auto lifted = [&] { return m_probe->CoGetValueKeyed(kIMliftedImageValid, m_id); };
    const auto setLifted = [&] { ASSERT_TRUE(m_probe->CoPutValueKeyed(kIMliftedImageValid, 1, m_id)); };
    // Noted while the buffer is filled, so that the same path can be looked up after the clear.
    const std::filesystem::path highFile = bufferAt(1, kHighRes)->buffer()->FileName();
    ASSERT_TRUE(std::filesystem::exists(highFile));

    setLifted();
    ASSERT_EQ(lifted(), 1);
    m_probe->CoPostMessageKeyed(kIMclearHighResBuffers, m_id);
    // One level is cleared in all kinds, and the lifted image survives. Clearing the full
    // resolution further down also drops the lifted image.
    for (uint32_t kind = 0; kind < kKinds; ++kind)
        EXPECT_EQ(valid(kind, kHighRes), 0);
    EXPECT_FALSE(std::filesystem::exists(highFile));
    EXPECT_EQ(valid(0, kFullRes), 1);
    EXPECT_EQ(lifted(), 1);

    m_probe->CoPostMessageKeyed(kIMclearFullResBuffers, m_id);
    EXPECT_EQ(valid(2, kFullRes), 0);
    EXPECT_EQ(valid(2, kScreenRes), 1);
    EXPECT_EQ(lifted(), 0);
    // Raised again because the full-resolution clear has just lowered it; otherwise the last check
    // would pass without the clear of all buffers doing anything.
    setLifted();

    m_probe->CoPostMessageKeyed(kIMclearAllBuffers, m_id + 1); // another image's: nothing here
    EXPECT_EQ(valid(0, kThumbRes), 1);
    m_probe->CoPostMessageKeyed(kIMclearAllBuffers, m_id);
    for (uint32_t kind = 0; kind < kKinds; ++kind)
        for (uint32_t level = 0; level < kStoredResLevels; ++level)
            EXPECT_EQ(valid(kind, level), 0);
    EXPECT_EQ(valid(0, kTempRes), 1); // never cleared by the messages
    EXPECT_EQ(lifted(), 0);
}

TEST_F(CImageRecordTest, ClearAllWhileARenderReadsKeepsItsLinesUntilItEnds)
{
    newRecord();
    const TestImage image = TestImage::pattern(kFmtRgb48, 16, 40);
    TImageRecDest* full = bufferAt(0, kFullRes);
    ASSERT_TRUE(fill(*full, image).ok());
    const std::filesystem::path file = full->buffer()->FileName();

    // The fake render: a source over the buffer, half read when the clear arrives.
    std::unique_ptr<TfullImageSource> render = takeSource(0, kFullRes);
    ASSERT_TRUE(render);
    ASSERT_EQ(render->init(), kErrNone);
    TimageMap map = render->getOutputMap();
    TlineBuffer lines(&map);
    ASSERT_TRUE(lines.resize(20));
    std::vector<uint8_t> got;
    const auto pull = [&] { return pullLines(*render, lines, 20, got); };
    // Half of the 40 lines are now read, so the clear below arrives with a reader in mid-image.
    EXPECT_EQ(pull(), 20);

    m_hub.set(kIMactivity, 6); // a render runs
    m_probe->CoPostMessageKeyed(kIMclearAllBuffers, m_id);
    EXPECT_EQ(valid(0, kFullRes), 0); // cleared for everyone else at once
    EXPECT_EQ(takeSource(0, kFullRes), nullptr);
    // The clear is only noted: the file has to stay because the open source still reads its second
    // half from it.
    EXPECT_TRUE(full->isClearPending());
    EXPECT_TRUE(std::filesystem::exists(file));
    m_probe->CoPostMessageKeyed(kIMimageDeselected, m_id); // spooling waits too

    EXPECT_EQ(pull(), 20);
    EXPECT_EQ(pull(), 0);
    EXPECT_TRUE(got == image.bytes);
    // term() ends the last read, and that is what carries out the waiting clear: the pending flag
    // goes down and the file is removed.
    EXPECT_EQ(render->term(), kErrNone);
    EXPECT_FALSE(full->isClearPending());
    EXPECT_FALSE(std::filesystem::exists(file));

    // A render dropped without term ends its read too.
    ASSERT_TRUE(fill(*full, image).ok());
    std::unique_ptr<TfullImageSource> dropped = full->makeSource();
    ASSERT_EQ(dropped->init(), kErrNone);
    full->clearBuffer();
    EXPECT_TRUE(std::filesystem::exists(full->buffer()->FileName()));
    // Taken before the source is dropped, while the buffer still has its file.
    const std::filesystem::path second = full->buffer()->FileName();
    dropped.reset();
    EXPECT_FALSE(std::filesystem::exists(second));
    EXPECT_EQ(full->readers(), 0);
}

TEST_F(CImageRecordTest, AWriteIntoABufferThatIsBeingReadIsRefused)
{
    newRecord();
    const TestImage image = TestImage::pattern(kFmtGray16, 4, 10);
    TImageRecDest* full = bufferAt(0, kFullRes);
    ASSERT_TRUE(fill(*full, image).ok());
    std::unique_ptr<TfullImageSource> reader = full->makeSource();
    // It is init() that makes a source a reader. One that was merely made does not hold off a
    // refill, as the test of stale sources below shows.
    ASSERT_EQ(reader->init(), kErrNone);
    const TestImage other = TestImage::pattern(kFmtGray16, 4, 10);
    // The refusal comes at init, before any line is stored, so the open reader still gets the
    // complete image.
    EXPECT_EQ(fill(*full, other).init, kErrWrongState);
    const ChainRun read = runChain(*reader, 16);
    EXPECT_TRUE(read.bytes == image.bytes);
}

class RecordReadersTest : public CImageRecordTest
{};

TEST_F(RecordReadersTest, TwoSourcesReadingInTurnEachGetTheirOwnLines)
{
    newRecord();
    const TestImage image = TestImage::pattern(kFmtRgb48, 12, 30);
    TImageRecDest* full = bufferAt(0, kFullRes);
    ASSERT_TRUE(fill(*full, image).ok());

    // A long job reads part of the buffer; another job replays it whole meanwhile; the first goes on.
    std::unique_ptr<TfullImageSource> first = full->makeSource();
    ASSERT_EQ(first->init(), kErrNone);
    TimageMap map = first->getOutputMap();
    TlineBuffer lines(&map);
    ASSERT_TRUE(lines.resize(10));
    std::vector<uint8_t> got;
    EXPECT_EQ(pullLines(*first, lines, 10, got), 10);

    std::unique_ptr<TfullImageSource> second = full->makeSource();
    const ChainRun whole = runChain(*second, 7);
    ASSERT_TRUE(whole.ok());
    EXPECT_TRUE(whole.bytes == image.bytes);

    EXPECT_EQ(pullLines(*first, lines, 10, got), 10);
    EXPECT_EQ(pullLines(*first, lines, 10, got), 10);
    // 30 lines are used up after three pulls of 10, so the fourth delivers none.
    EXPECT_EQ(pullLines(*first, lines, 10, got), 0);
    EXPECT_TRUE(got == image.bytes);
    EXPECT_EQ(first->term(), kErrNone);
}

TEST_F(RecordReadersTest, AClearWhileTheBufferIsWrittenTakesEffectWhenTheJobEnds)
{
    newRecord();
    const TestImage image = TestImage::pattern(kFmtGray16, 8, 40);
    TImageRecDest* screen = bufferAt(0, kScreenRes);
    ASSERT_TRUE(fill(*screen, image).ok());
    // The refill may write to another file, so the old path is kept and both are checked for
    // removal at the end.
    const std::filesystem::path before = screen->buffer()->FileName();

    // A background job refills the buffer; the client's clear arrives between two of its pulls.
    TestSource source(screen->Hub(), image, 10);
    ASSERT_EQ(screen->setSource(&source), kErrNone);
    ASSERT_EQ(screen->init(), kErrNone);
    TimageMap map = screen->getOutputMap();
    TlineBuffer lines(&map);
    ASSERT_TRUE(lines.resize(10));
    Status pulled = kErrNone;
    for (int pull = 0; pull < 4 && pulled == kErrNone; ++pull) {
        // Two pulls have stored 20 of the 40 lines when the clear arrives. The remaining two must
        // still succeed, and the loop stops at the first error so that its status is what gets
        // checked.
        if (pull == 2) {
            m_probe->CoPostMessageKeyed(kIMclearAllBuffers, m_id);
            EXPECT_EQ(valid(0, kScreenRes), 0);
        }
        int32_t count = 10;
        pulled = screen->getImage(&count, &lines);
        EXPECT_EQ(count, 10);
    }
    EXPECT_EQ(pulled, kErrNone); // the clear does not break the running job
    EXPECT_EQ(screen->term(), kErrNone);
    ASSERT_EQ(screen->setSource(nullptr), kErrNone);

    // What the job wrote began before the clear: the buffer stays empty and keeps no file.
    EXPECT_EQ(valid(0, kScreenRes), 0);
    EXPECT_EQ(screen->makeSource(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(before));
    EXPECT_FALSE(std::filesystem::exists(screen->buffer()->FileName()));

    // The next job fills it normally.
    ASSERT_TRUE(fill(*screen, image).ok());
    std::unique_ptr<TfullImageSource> replay = screen->makeSource();
    ASSERT_TRUE(replay);
    EXPECT_TRUE(runChain(*replay, 16).bytes == image.bytes);
}

TEST_F(RecordReadersTest, ASourceWhoseBufferChangedBeforeItsInitReadsNothingStale)
{
    newRecord();
    const TestImage image = TestImage::pattern(kFmtGray16, 8, 20);
    const TestImage taller = TestImage::pattern(kFmtGray16, 8, 30);
    TImageRecDest* full = bufferAt(0, kFullRes);

    // Made, then the buffer is cleared before the job starts.
    ASSERT_TRUE(fill(*full, image).ok());
    std::unique_ptr<TfullImageSource> cleared = full->makeSource();
    full->clearBuffer();
    // The source was made from contents that are gone, so init() refuses. term() after a refused
    // init still answers kErrNone, so a caller can end the job in the usual way.
    EXPECT_EQ(cleared->init(), kErrNoObject);
    EXPECT_EQ(cleared->term(), kErrNone);

    // Made, then the buffer is filled anew with another image.
    ASSERT_TRUE(fill(*full, image).ok());
    std::unique_ptr<TfullImageSource> refilled = full->makeSource();
    ASSERT_TRUE(fill(*full, taller).ok());
    // The buffer is valid again, but with a different filling. Validity alone is therefore not
    // enough for init(): the source must belong to the present contents, or it would replay a
    // 30-line image as one of 20.
    EXPECT_EQ(refilled->init(), kErrNoObject);
    EXPECT_EQ(refilled->term(), kErrNone);
    // A refused init must not leave a reader counted, since an open reader delays clears and
    // blocks writes.
    EXPECT_EQ(full->readers(), 0);

    // A source made now replays the new image.
    std::unique_ptr<TfullImageSource> fresh = full->makeSource();
    const ChainRun read = runChain(*fresh, 16);
    ASSERT_TRUE(read.ok());
    EXPECT_TRUE(read.bytes == taller.bytes);
}

} // namespace
} // namespace vortal::test
