/*
 * Runs render sequencers through the job rig's worker and checks what reaches a window client,
 * which chain builder was called and what happened to the image buffers. The fixture fills the
 * full-resolution image buffer before each test, and the jobs build their chains on the rig's
 * pipe, which records the calls. One test takes its expected rows from the same chain pulled
 * without a worker; others go by tables of modes or failures. Buffer snapshots are taken before a
 * job runs, because the comparison afterwards must show its effect alone.
 */
#include "JobTestSupport.h"
#include "pipeline/files/bitmap/TVortalWindow.h"
#include "pipeline/jobs/TDocRenderSequencer.h"
#include "pipeline/jobs/TRapidRenderSequencer.h"
#include "pipeline/jobs/TRenderSequencer.h"
#include "support/WindowClient.h"

#include <gtest/gtest.h>

namespace vortal::test {
namespace {

constexpr int32_t kWidth = 30;
constexpr int32_t kHeight = 20;

class RenderJobs : public JobRig
{
public:
    void SetUp() override
    {
        JobRig::SetUp();
        fill(kImageBuffer, kFullRes, work16(kWidth, kHeight));
    }
    std::unique_ptr<TRenderSequencer> render(int32_t mode) { return render(mode, &m_target, kFullRes); }
    std::unique_ptr<TRenderSequencer> render(int32_t mode, const TpixelRect* target, int32_t level = kFullRes)
    {
        return std::make_unique<TRenderSequencer>(m_hub.hub(), m_image, m_pipe.get(), level, target, mode);
    }
    /// The render chain over the same buffer, linked and pulled by hand into a window of its own.
    std::vector<std::vector<uint8_t>> byHand()
    {
        // This source dies with the function while the pipe lives on, so the window, the last
        // stage and the pipe are each unhooked from the chain before the return.
        std::unique_ptr<TfullImageSource> source = buffer(kImageBuffer, kFullRes).makeSource();
        m_pipe->setInput(source.get());
        const ChainBuild built = m_pipe->buildRenderChain(&m_target);
        EXPECT_TRUE(built.ok());
        WindowClient client(m_hub.hub());
        TVortalWindow window(m_hub.hub(), m_image);
        window.setQuiet(true);
        (void)window.setSource(built.last);
        EXPECT_TRUE(pullChain(window, kHeight).ok());
        (void)window.setSource(nullptr);
        (void)built.last->setDest(nullptr);
        m_pipe->setInput(nullptr);
        m_pipe->calls.clear();
        return client.m_rows;
    }

    // Top, left, bottom, right: the height comes before the width, so this covers the whole 30 by
    // 20 image.
    TpixelRect m_target{0, 0, kHeight, kWidth};
};

TEST_F(RenderJobs, ARenderDeliversOneImageEqualToItsChainRunByHand)
{
    const std::vector<std::vector<uint8_t>> expected = byHand();
    ASSERT_EQ(expected.size(), static_cast<size_t>(kHeight));
    const std::vector<BufferState> before = snapshot();
    WindowClient client(m_hub.hub());
    runThroughWorker(render(0));
    EXPECT_EQ(client.m_messages, std::vector<int32_t>{kIMwindowImage});
    EXPECT_EQ(client.m_rows, expected);
    EXPECT_EQ(snapshot(), before) << "a render touches no buffer and leaves no reader";
    EXPECT_EQ(m_pipe->input(), nullptr) << "the pipe lets the source go";
    EXPECT_EQ(m_hub.value(kIMactiveRenderMode), 0);
}

TEST_F(RenderJobs, TheModeChoosesTheBuilderAndANullTargetIsTheEmptyRectangle)
{
    // Mode 3 gives the thumbnail builder, 2 the sized one, 1 and 0 the plain render. The thumbnail
    // row passes a target and still expects none to reach the builder.
    struct Row
    {
        int32_t mode;
        bool nullTarget;
        ChainBuilder builder;
        std::optional<TpixelRect> target;
    } rows[] = {
        {3, false, ChainBuilder::kThumbnailRender, std::nullopt},
        {2, false, ChainBuilder::kSizedRender, TpixelRect{0, 0, kHeight, kWidth}},
        {1, false, ChainBuilder::kRender, TpixelRect{0, 0, kHeight, kWidth}},
        {0, true, ChainBuilder::kRender, TpixelRect{}},
        {2, true, ChainBuilder::kSizedRender, TpixelRect{}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode);
        m_pipe->calls.clear();
        runThroughWorker(render(row.mode, row.nullTarget ? nullptr : &m_target));
        ASSERT_EQ(m_pipe->calls.size(), 1u);
        EXPECT_EQ(m_pipe->calls[0].builder, row.builder);
        EXPECT_EQ(m_pipe->calls[0].target.has_value(), row.target.has_value());
        if (row.target && m_pipe->calls[0].target) {
            EXPECT_EQ(m_pipe->calls[0].target->bottom, row.target->bottom);
            EXPECT_EQ(m_pipe->calls[0].target->right, row.target->right);
        }
        // Modes 1 and 0 share a builder, so the published mode is what tells them apart.
        EXPECT_EQ(m_hub.value(kIMactiveRenderMode), row.mode);
    }
}

TEST_F(RenderJobs, SupersessionByClassImageLevelAndMode)
{
    // The reference job: superseded by a job of the same class, image, level and mode, and kept
    // when one of these differs.
    auto photo = render(2);
    // Agrees with the reference in image, level, target and mode, which leaves the class as the
    // difference.
    TDocRenderSequencer doc(m_hub.hub(), m_image, m_pipe.get(), kFullRes, &m_target, 2);
    TRapidRenderSequencer rapid(m_hub.hub(), m_image, m_pipe.get(), &m_target);
    TRapidRenderSequencer rapidOther(m_hub.hub(), m_image + 1, m_pipe.get(), nullptr);
    EXPECT_TRUE(photo->isSupersededBy(render(2).get()));
    EXPECT_FALSE(photo->isSupersededBy(render(3).get())) << "another mode";
    EXPECT_FALSE(photo->isSupersededBy(render(2, &m_target, kScreenRes).get())) << "another level";
    TRenderSequencer otherImage(m_hub.hub(), m_image + 1, m_pipe.get(), kFullRes, &m_target, 2);
    EXPECT_FALSE(photo->isSupersededBy(&otherImage)) << "another image";
    EXPECT_FALSE(photo->isSupersededBy(&doc)) << "another class";
    EXPECT_FALSE(doc.isSupersededBy(photo.get()));
    EXPECT_TRUE(doc.isSupersededBy(&doc));
    EXPECT_FALSE(photo->isSupersededBy(&rapid));
    EXPECT_TRUE(rapid.isSupersededBy(&rapidOther)) << "any rapid render, any image";
    EXPECT_FALSE(rapid.isSupersededBy(photo.get()));
}

TEST_F(RenderJobs, WhileAJobRunsTheQueueKeepsOnlyTheNewerOfTwoEqualRenders)
{
    // With mode 2 the third job replaces the queued second, giving the running image plus one, 2
    // in total; with mode 3 both queued jobs run, giving 3.
    struct Row
    {
        int32_t secondMode;
        size_t images; ///< with the running one
    } rows[] = {{2, 2}, {3, 3}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.secondMode);
        WindowClient client(m_hub.hub());
        ASSERT_EQ(m_model->Schedule(m_image, render(0), false), kErrNone);
        // Takes the mode 0 job out of the queue by starting it, so the next two compete with each
        // other and not with it.
        ASSERT_EQ(m_model->RunWorkerPass(), CImageModelBase::Pass::kStarted);
        ASSERT_EQ(m_model->Schedule(m_image, render(2), false), kErrNone);
        runThroughWorker(render(row.secondMode));
        EXPECT_EQ(client.m_messages.size(), row.images);
    }
}

TEST_F(RenderJobs, ARapidRenderWithoutAFullResolutionBufferRendersTheScreenOne)
{
    buffer(kImageBuffer, kFullRes).clearBuffer();
    // 12 pixels wide and 9 lines high, so the 9 rows received below prove which buffer was read.
    fill(kImageBuffer, kScreenRes, work16(12, 9));
    WindowClient client(m_hub.hub());
    auto job = std::make_unique<TRapidRenderSequencer>(m_hub.hub(), m_image, m_pipe.get(), nullptr);
    TRapidRenderSequencer* rapid = job.get();
    (void)rapid;
    runThroughWorker(std::move(job));
    EXPECT_EQ(client.m_messages, std::vector<int32_t>{kIMwindowImage});
    EXPECT_EQ(client.m_rows.size(), 9u);
    EXPECT_EQ(m_hub.value(kIMactiveRenderMode), 1);
    ASSERT_EQ(m_pipe->calls.size(), 1u);
    EXPECT_EQ(m_pipe->calls[0].builder, ChainBuilder::kRapidRender);
}

// A render that fails or is cancelled delivers nothing, touches no buffer and leaves no reader or input.
TEST_F(RenderJobs, FailuresAndCancelsDeliverNothingAndLeaveTheRecordAsItWas)
{
    // An empty arrange changes nothing, and a cancel pass of -1 means no cancel. The first row
    // fails by its level alone, since the fixture fills the full-resolution buffer.
    struct Row
    {
        const char* what;
        std::function<void(RenderJobs&)> arrange;
        int cancelBeforePass = -1;
        int32_t level = kFullRes;
    } rows[] = {
        {"no buffer at the level", {}, -1, kHighRes},
        {"the chain is not complete", [](RenderJobs& t) { t.m_pipe->withhold(ChainBuilder::kRender); }},
        {"cancel before the pull", {}, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.arrange)
            row.arrange(*this);
        const std::vector<BufferState> before = snapshot();
        WindowClient client(m_hub.hub());
        auto job = render(0, &m_target, row.level);
        job->setErrorMessage(kIMprogressiveScanError);
        runThroughWorker(std::move(job), [&](int pass) {
            if (pass == row.cancelBeforePass)
                setCancelLevel(1);
        });
        EXPECT_TRUE(client.m_messages.empty());
        EXPECT_EQ(snapshot(), before);
        EXPECT_EQ(m_pipe->input(), nullptr);
        // A withheld builder would stay withheld, so each row gets a fresh rig.
        TearDown();
        SetUp();
    }
}

} // namespace
} // namespace vortal::test
