#include "core/model/CImageModelBase.h"
#include "core/model/FakeJob.h"
#include "support/JobLogScratch.h"

#include <gtest/gtest.h>

namespace vortal {
namespace {

using test::EventLog;
using test::FakeJob;
using test::ModelListener;
using Line = test::LogLineExpected;
using Pass = CImageModelBase::Pass;

constexpr LogCategory kSeq = LogCategory::Sequence;
constexpr LogCategory kPipe = LogCategory::Pipelines;
constexpr LogCategory kIface = LogCategory::Interface;
constexpr LogCategory kFile = LogCategory::FileAccess;

/// A model stepped by hand on the test's thread, with a real log.
class ModelLog : public test::JobLogScratch
{
protected:
    void schedule(FakeJob::Script script, bool background = false)
    {
        ASSERT_EQ(m_model.Schedule(script.imageId,
                                   std::make_unique<FakeJob>(&m_hub, m_events, std::move(script)),
                                   background),
                  kErrNone);
    }
    static FakeJob::Script job(std::string name)
    {
        FakeJob::Script script;
        script.name = std::move(name);
        return script;
    }
    static FakeJob::Script render(std::string name)
    {
        FakeJob::Script script = job(std::move(name));
        script.kind = "render";
        script.neverRedundant = false;
        return script;
    }
    /// Runs passes until the named job is current (bounded).
    void runUntilCurrent(const std::string& name)
    {
        for (int pass = 0; pass < 100; ++pass) {
            if (m_model.CurrentJob() != nullptr && m_model.CurrentJob()->getName() == name)
                return;
            (void)m_model.RunWorkerPass();
        }
        FAIL() << name << " never started";
    }

    CollaboratorHub m_hub;
    EventLog m_events;
    ModelListener m_listener{&m_hub, m_events};
    CImageModelBase m_model{&m_hub, CImageModelBase::WorkerMode::kManual};
};

// One session of the worker: scheduling into both queues, a newer render superseding a waiting one, the
// foreground jobs started in order, the synchronisation answered when the foreground queue is empty, the
// background job cancelled at the highest level with the waiting job flushed, and the cancel cleared on
// the next idle pass. Every file is compared whole, at log levels 3 and 1 (the scheduling lines are of
// level 2).
TEST_F(ModelLog, WorkerSessionLogsItsLinesInTheirFiles)
{
    const std::vector<Line> expected = {
        {kSeq, 2, "Schedule Bkgnd  X"},
        {kSeq, 2, "Schedule        A"},
        {kPipe, 0, "StartSequence - A"},
        {kFile, 0, ""},
        {kFile, 0, "Sch  A"},
        {kIface, 0, "VORTAL  Begin A"},
        {kSeq, 2, "Schedule        R1"},
        {kSeq, 0, "Remove Redundant R1"},
        {kSeq, 2, "Schedule        R2"},
        {kPipe, 0, "StartSequence - R2"},
        {kFile, 0, ""},
        {kFile, 0, "Sch  R2"},
        {kIface, 0, "VORTAL  Begin R2"},
        {kPipe, 0, "StartBkgndSequence - X"},
        {kIface, 0, "VORTAL  Begin X"},
        {kIface, 0, "Synchronize Complete"},
        {kSeq, 2, "Schedule        F"},
        {kSeq, 0, "State - Abort"},
        {kSeq, 0, "State - FinishedWorking"},
        {kSeq, 0, "Flush F"},
        {kPipe, 0, "Flush F"},
        {kPipe, 0, "Cancelled  4"},
        {kIface, 0, "Cancelled  4"},
        {kSeq, 0, "Cancelled  4"},
        {kSeq, 0, "PipeThreadRoot - Clearing the Cancel"},
    };
    for (const int level : {3, 1}) {
        SCOPED_TRACE(level);
        startLog(level);
        FakeJob::Script cancelled = job("X");
        cancelled.stepResults = {kErrCancelled};
        schedule(cancelled, true);
        schedule(job("A"));
        ASSERT_EQ(m_model.RunWorkerPass(), Pass::kStarted);
        schedule(render("R1"));
        schedule(render("R2"));
        m_listener.CoPostMessage(kIMsynchronize);
        runUntilCurrent("X");
        schedule(job("F"));
        (void)m_listener.CoPutValue(kIMcancelLevel, kCancelAll);
        ASSERT_EQ(m_model.RunWorkerPass(), Pass::kStepped); // init
        ASSERT_EQ(m_model.RunWorkerPass(), Pass::kStepped); // the cancelled step
        ASSERT_EQ(m_model.RunWorkerPass(), Pass::kIdle);
        expectLines(expected, level);
        EXPECT_EQ(m_listener.m_syncDone, 1);
        m_listener.m_syncDone = 0;
    }
}

// A job of the worker that fails posts its error message keyed by its image; one with nothing to do
// logs its quit line and posts nothing.
TEST_F(ModelLog, FailingJobPostsItsErrorKeyedAndAQuietOneDoesNot)
{
    std::vector<std::pair<int32_t, uint32_t>> posts;
    class Errors : public cCollaborator
    {
    public:
        Errors(CollaboratorHub* hub, std::vector<std::pair<int32_t, uint32_t>>& posts)
            : cCollaborator(hub), m_posts(posts)
        {
            CoSubscribeQuiet(kIMsaveError);
        }
        void CoReceiveMessage(int32_t id, uint32_t key) override { m_posts.emplace_back(id, key); }
        void CoReceiveMessage(int32_t id) override { m_posts.emplace_back(id, 0); }

    private:
        std::vector<std::pair<int32_t, uint32_t>>& m_posts;
    } errors(&m_hub, posts);

    const struct
    {
        const char* what;
        Status initResult;
        int32_t imageId;
        std::vector<std::pair<int32_t, uint32_t>> posted;
        std::vector<Line> lines;
    } cases[] = {
        {"init fails",
         kErrFileAccess,
         5,
         {{kIMsaveError, 5}},
         {{kSeq, 0, "State - Abort"}, {kSeq, 0, "State - Ready"}}},
        {"nothing to do", kErrNothingToDo, 6, {}, {{kPipe, 0, "Quit  No-Op   - Q"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        startLog(3);
        posts.clear();
        m_listener.m_values[kIMerrorCode] = 0;
        FakeJob::Script script = job("Q");
        script.initResult = c.initResult;
        script.imageId = c.imageId;
        auto fake = std::make_unique<FakeJob>(&m_hub, m_events, script);
        fake->setErrorMessage(kIMsaveError);
        ASSERT_EQ(m_model.Schedule(c.imageId, std::move(fake), false), kErrNone);
        for (int pass = 0; pass < 10 && m_model.RunWorkerPass() != Pass::kIdle; ++pass) {
        }
        EXPECT_EQ(posts, c.posted);
        std::vector<Line> lines = {{kSeq, 2, "Schedule        Q"},
                                   {kPipe, 0, "StartSequence - Q"},
                                   {kFile, 0, ""},
                                   {kFile, 0, "Sch  Q"},
                                   {kIface, 0, "VORTAL  Begin Q"}};
        lines.insert(lines.end(), c.lines.begin(), c.lines.end());
        expectLines(lines, 3);
        EXPECT_EQ(m_listener.m_values[kIMerrorCode], c.initResult == kErrNothingToDo ? 0 : c.initResult);
    }
}

} // namespace
} // namespace vortal
