/*
 * Drives a pipe job along each path in a table: to the end of the image, without a chain, with
 * nothing to do, with a failing pull and with a cancel. Every row gets a fresh hub, source and
 * job, and run() is called until it returns an error or the job has finished. Status, final state,
 * log lines and posted error messages are then compared with the row. Each row is played at two
 * log levels from the same list of lines, as each line carries the level it needs.
 */
#include "core/base/ModelState.h"
#include "pipeline/frame/Tsequencer.h"
#include "support/JobLogScratch.h"
#include "support/JobRunner.h"
#include "support/TestSource.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace vortal {
namespace {

using test::JobValues;
using test::SourceJob;
using test::TestSource;

using Line = test::LogLineExpected;

/// Writes down the keyed posts of the error message ids the jobs use.
class ErrorListener : public cCollaborator
{
public:
    explicit ErrorListener(CollaboratorHub* hub) : cCollaborator(hub)
    {
        // The test gives the job this id as its error message; without the subscription both lists
        // would stay empty and a missing post could not be told from an unheard one.
        CoSubscribeQuiet(kIMprogressiveScanError);
    }
    // The two overloads fill separate lists, so a post that lost its image id shows up in the
    // unkeyed one instead of passing as correct.
    void CoReceiveMessage(int32_t id, uint32_t key) override { m_keyed.emplace_back(id, key); }
    void CoReceiveMessage(int32_t id) override { m_unkeyed.push_back(id); }

    std::vector<std::pair<int32_t, uint32_t>> m_keyed;
    std::vector<int32_t> m_unkeyed;
};

using JobLog = test::JobLogScratch;

constexpr LogCategory kSeq = LogCategory::Sequence;
constexpr LogCategory kPipe = LogCategory::Pipelines;
constexpr LogCategory kIface = LogCategory::Interface;

// The state machine of a pipe job, path by path: the lines it logs (at log levels 3 and 0), the status
// it ends with, its final state, and whether it posts its error message keyed by its image id.
TEST_F(JobLog, StatePathsLogTheirLinesAndPostTheErrorKeyed)
{
    constexpr int32_t kImageId = 7;
    const std::vector<Line> begin = {{kSeq, 0, ""}, {kSeq, 0, "Sequencer - SourceJob"}};
    // The defaults describe an undisturbed run over 100 lines, so a row names only what differs
    // from that. Result and state have no default and are given in each row. Designated
    // initializers must keep the order of these members.
    struct Row
    {
        const char* what;
        int32_t height = 100;
        bool noChain = false;
        Status buildResult = kErrNone;
        // Pulls count from 1: with 2, the first chunk of 50 lines still goes through and is
        // logged. Rows that leave -1 run without a failing pull.
        int32_t failAtPull = -1;
        int32_t cancelAtPull = -1;
        bool runToCompletion = false;
        Status result;
        Tsequencer::State state;
        std::vector<Line> lines; ///< after the two opening lines
    };
    const Row rows[] = {
        {.what = "two chunks to the end",
         .result = kErrNone,
         .state = Tsequencer::kFinishedWorking,
         .lines = {{kSeq, 0, "State - Initialized"},
                   {kSeq, 0, "State - DoingWork    Height=100"},
                   {kSeq, 3, "GetImage  Lines=50   Accum=50"},
                   {kSeq, 3, "GetImage  Lines=50   Accum=100"},
                   {kSeq, 0, "State - FinishedWorking (doWork)"},
                   {kSeq, 0, "State - FinishedWorking (term)"},
                   {kIface, 0, "VORTAL  End       SourceJob"}}},
        {.what = "no chain: abort, term, back to ready",
         .noChain = true,
         .result = kErrInvalid,
         .state = Tsequencer::kReady,
         .lines = {{kSeq, 0, "ERROR  22  no chain was built    TpipeSequencer.cpp  Line#*"},
                   {kPipe, 0, "ERROR  22  no chain was built    TpipeSequencer.cpp  Line#*"},
                   {kIface, 0, "ERROR  22  no chain was built    TpipeSequencer.cpp  Line#*"},
                   {kSeq, 0, "State - Abort"},
                   {kSeq, 0, "State - FinishedWorking (term)"},
                   {kIface, 0, "VORTAL  End       SourceJob"},
                   {kSeq, 0, "State - Ready"}}},
        {.what = "nothing to do",
         .buildResult = kErrNothingToDo,
         .result = kErrNone,
         .state = Tsequencer::kFinishedWorking,
         .lines = {{kPipe, 0, "Quit  No-Op   - SourceJob"}}},
        {.what = "chain fails in the second chunk",
         .failAtPull = 2,
         .result = kErrFileAccess,
         .state = Tsequencer::kFinishedWorking,
         .lines = {{kSeq, 0, "State - Initialized"},
                   {kSeq, 0, "State - DoingWork    Height=100"},
                   {kSeq, 3, "GetImage  Lines=50   Accum=50"},
                   {kSeq, 0, "ERROR  17  GetImageError  TestSource                17    *"},
                   {kPipe, 0, "ERROR  17  GetImageError  TestSource                17    *"},
                   {kIface, 0, "ERROR  17  GetImageError  TestSource                17    *"},
                   {kSeq, 0, "State - Abort"},
                   {kSeq, 0, "State - FinishedWorking (term)"},
                   {kIface, 0, "VORTAL  End       SourceJob"},
                   {kSeq, 0, "State - FinishedWorking"}}},
        {.what = "cancel while running to completion",
         .height = 150,
         .cancelAtPull = 2,
         .runToCompletion = true,
         .result = kErrCancelled,
         .state = Tsequencer::kFinishedWorking,
         .lines = {{kSeq, 0, "State - Initialized"},
                   {kSeq, 0, "State - DoingWork    Height=150"},
                   {kSeq, 3, "GetImage  Lines=50   Accum=50"},
                   {kSeq, 3, "GetImage  Lines=50   Accum=100"},
                   {kSeq, 0, "State - Abort"},
                   {kSeq, 0, "State - FinishedWorking (term)"},
                   {kIface, 0, "VORTAL  End       SourceJob"},
                   {kSeq, 0, "State - FinishedWorking"}}},
    };
    for (const Row& row : rows) {
        // The GetImage lines carry level 3 and are expected only in the first pass; lines of level
        // 0 appear in both.
        for (const int level : {3, 0}) {
            SCOPED_TRACE(::testing::Message() << row.what << ", log level " << level);
            startLog(level);
            CollaboratorHub hub;
            JobValues settings(&hub);
            ErrorListener errors(&hub);
            TestSource source(&hub, test::testMap(kFmtGray8, 100, row.height), test::sampleAt);
            source.failAtPull(row.failAtPull, kErrFileAccess);
            // The cancel is raised from inside the source's pull. At pull 2 of the 150-line image
            // that chunk is still counted, giving Accum=100, and the job aborts before the third.
            source.atPull(row.cancelAtPull,
                          [&settings] { (void)settings.CoPutValue(kIMcancelLevel, kCancelUser); });
            // A null source stands for a job that builds no chain.
            SourceJob<TpipeSequencer> job(&hub, row.noChain ? nullptr : &source, kImageId);
            job.m_buildResult = row.buildResult;
            // A gray line of 100 pixels takes 100 bytes, so this budget holds 50 lines: an image
            // of 100 lines takes two chunks, one of 150 would take three.
            job.setBudget(50 * 100);
            job.setRunToCompletion(row.runToCompletion);
            job.setErrorMessage(kIMprogressiveScanError);

            Status status = kErrNone;
            // The status has to end the loop as well as the state, because the job without a chain
            // falls back to kReady and would be run again. The limit of 100 steps turns a job that
            // makes no progress into failed checks instead of an endless loop.
            for (int step = 0;
                 step < 100 && status == kErrNone && job.getState() != Tsequencer::kFinishedWorking; ++step)
                status = job.run();
            EXPECT_EQ(status, row.result);
            EXPECT_EQ(job.getState(), row.state);

            std::vector<Line> expected = begin;
            expected.insert(expected.end(), row.lines.begin(), row.lines.end());
            expectLines(expected, level);

            using Posts = std::vector<std::pair<int32_t, uint32_t>>;
            // Any result other than kErrNone, a cancel included, must post exactly one message
            // keyed with image id 7; the nothing-to-do row ends in kErrNone and posts none.
            const Posts posted =
                row.result == kErrNone ? Posts{} : Posts{{kIMprogressiveScanError, kImageId}};
            EXPECT_EQ(errors.m_keyed, posted);
            EXPECT_TRUE(errors.m_unkeyed.empty());
        }
    }
}

} // namespace
} // namespace vortal
