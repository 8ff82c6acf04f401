/*
 * Runs geometry jobs and source scales through the manually stepped worker and compares the record
 * buffers, keyed image values and pipe calls they leave behind. A geometry job reads from a second
 * record, the bed, and writes to the fixture's image; a source scale reads and writes levels of
 * that one image. The bed has to be filled before a geometry job is run, since its levels decide
 * what the job reads.
 */
#include "JobTestSupport.h"
#include "pipeline/jobs/TGeometrySequencer.h"
#include "pipeline/jobs/TsourceScaleSequencer.h"

#include <gtest/gtest.h>

namespace vortal::test {
namespace {

class GeometryJobs : public JobRig
{
public:
    // The base comes first because it makes the store that the bed record is added to. The two
    // values start as valid and not needing a scale, so a failed job's change to either one shows.
    void SetUp() override
    {
        JobRig::SetUp();
        m_bed = static_cast<int32_t>(m_store->newImage());
        (void)m_probe.CoPutValueKeyed(kIMliftedImageValid, 1, key());
        (void)m_probe.CoPutValueKeyed(kIMneedsSourceScale, 0, key());
    }
    uint32_t key() const { return static_cast<uint32_t>(m_image); }
    int32_t imageValue(int32_t id) const { return m_probe.CoGetValueKeyed(id, key()); }
    TImageRecDest& bedBuffer(uint32_t level)
    {
        return *m_store->findRecord(static_cast<uint32_t>(m_bed))->buffer(kImageBuffer, level);
    }
    // The source is a local, so it is detached from the buffer before the function returns.
    void fillBed(uint32_t level, const TestImage& image)
    {
        TestSource source(m_hub.hub(), image, 7);
        ASSERT_EQ(bedBuffer(level).setSource(&source), kErrNone);
        ASSERT_TRUE(pullChain(bedBuffer(level), 32).ok());
        ASSERT_EQ(bedBuffer(level).setSource(nullptr), kErrNone);
    }
    std::unique_ptr<TGeometrySequencer> geometry(int32_t level, bool toTemp)
    {
        return std::make_unique<TGeometrySequencer>(m_hub.hub(), m_bed, m_image, m_pipe.get(), m_crop, level,
                                                    toTemp);
    }

    int32_t m_bed = 0;
    TinchRect m_crop{10, 20, 110, 220, 150.0};
};

// The bed has no high-resolution image, so the kHighRes row must deliver the full one. The images
// differ in size, 21 x 13 against 8 x 5, so the bytes tell which level was read.
TEST_F(GeometryJobs, AGeometryJobReadsTheSourceLevelOrFallsBackToLevelTwo)
{
    const TestImage full = work16(21, 13);
    const TestImage screen = work16(8, 5);
    fillBed(kFullRes, full);
    fillBed(kScreenRes, screen);
    struct Row
    {
        int32_t level;
        bool toTemp;
        const TestImage* expected;
    } rows[] = {{kScreenRes, false, &screen}, {kHighRes, false, &full}, {kScreenRes, true, &screen}};
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.level << row.toTemp);
        m_pipe->calls.clear();
        runThroughWorker(geometry(row.level, row.toTemp));
        // A job to the temporary buffer still gives the pipe its own level; only the place of the
        // result changes.
        const uint32_t out = row.toTemp ? uint32_t{kTempRes} : static_cast<uint32_t>(row.level);
        EXPECT_EQ(state(buffer(kImageBuffer, out)).bytes, row.expected->bytes);
        ASSERT_EQ(m_pipe->calls.size(), 1u);
        EXPECT_EQ(m_pipe->calls[0].builder, ChainBuilder::kGeometry);
        EXPECT_EQ(m_pipe->calls[0].level, row.level);
        EXPECT_EQ(m_pipe->calls[0].crop.centerX(), m_crop.centerX());
        EXPECT_EQ(imageValue(kIMliftedImageValid), 1);
        EXPECT_EQ(m_pipe->input(), nullptr);
    }
}

// A geometry job or a source scale that fails or is cancelled leaves no partial image and asks for its
// buffer to be made again.
TEST_F(GeometryJobs, FailuresClearThePartialBufferAndAskForItAgain)
{
    struct Row
    {
        const char* what;
        bool scale;
        bool toTemp;
        int cancelBeforePass;
        bool withhold;
    } rows[] = {
        {"geometry, cancelled", false, false, 2, false},
        {"geometry to the temporary, cancelled", false, true, 2, false},
        {"geometry, chain not complete", false, false, -1, true},
        {"source scale, cancelled", true, false, 2, false},
        {"source scale, chain not complete", true, false, -1, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fillBed(kFullRes, work16(21, 13));
        fill(kImageBuffer, kFullRes, work16(21, 13));
        // With an older image in place, an emptied destination can be told from one that was never
        // touched.
        fill(kImageBuffer, kScreenRes, work16(6, 6)); // outdated
        if (row.withhold)
            m_pipe->withhold(row.scale ? ChainBuilder::kSourceScale : ChainBuilder::kGeometry);
        const std::vector<BufferState> before = snapshot();
        std::unique_ptr<Tsequencer> job;
        if (row.scale)
            job = std::make_unique<TsourceScaleSequencer>(m_hub.hub(), m_image, m_pipe.get(), kFullRes,
                                                          kScreenRes);
        else
            job = geometry(kScreenRes, row.toTemp);
        // Passes count from 0 and this runs before each one, so a value of 2 lets two passes go by
        // first; -1 never matches.
        runThroughWorker(std::move(job), [&](int pass) {
            if (pass == row.cancelBeforePass)
                setCancelLevel(1);
        });
        const size_t written = row.toTemp ? slot(kImageBuffer, kTempRes) : slot(kImageBuffer, kScreenRes);
        const std::vector<BufferState> after = snapshot();
        for (size_t i = 0; i < after.size(); ++i) {
            if (i != written) {
                EXPECT_EQ(after[i], before[i]) << i;
            }
        }
        if (row.withhold) {
            EXPECT_EQ(after[written], before[written]) << "never reached: kept";
        } else {
            EXPECT_TRUE(after[written].empty) << "reached: cleared";
        }
        // Only a geometry job into a stored level makes the lifted image invalid, even when its
        // chain was withheld and the old buffer kept. One to the temporary leaves the value at 1.
        EXPECT_EQ(imageValue(kIMliftedImageValid), row.scale || row.toTemp ? 1 : 0);
        EXPECT_EQ(imageValue(kIMneedsSourceScale), row.scale ? 1 : 0);
        EXPECT_EQ(m_pipe->input(), nullptr);
        // A fresh store, pipe and cancel level keep one row's failure out of the next; the last
        // SetUp leaves a whole rig for the framework's own TearDown.
        TearDown();
        SetUp();
    }
}

TEST_F(GeometryJobs, ASourceScaleFillsTheDestinationLevel)
{
    const TestImage full = work16(21, 13);
    fill(kImageBuffer, kFullRes, full);
    runThroughWorker(
        std::make_unique<TsourceScaleSequencer>(m_hub.hub(), m_image, m_pipe.get(), kFullRes, kThumbRes));
    EXPECT_EQ(state(buffer(kImageBuffer, kThumbRes)).bytes, full.bytes); // the fixture's chain copies
    ASSERT_EQ(m_pipe->calls.size(), 1u);
    // The pipe is asked for the destination level, not the one read.
    EXPECT_EQ(m_pipe->calls[0].level, kThumbRes);
    EXPECT_EQ(imageValue(kIMneedsSourceScale), 0);
}

} // namespace
} // namespace vortal::test
