#pragma once

#include "core/base/ImageLevels.h"
#include "core/base/Status.h"
#include "core/base/cCollaborator.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vortal {

/// A job: one unit of work (a scan, a render, a conversion, an analysis, a save) on one image, stepped by
/// the model's worker thread through run(). Tsequencer holds the state machine and the error reporting
/// that every job shares; concrete jobs implement init, doWork and term (TpipeSequencer does so for jobs
/// that run one chain of stages).
///
/// States: Ready -> (init ok) Initialized -> (doWork) DoingWork -> (last chunk) FinishedWorking. An init
/// that fails goes Abort -> abort -> Ready (the worker then deletes the job); a failure while working goes
/// Abort -> abort (term) -> FinishedWorking; an init answering kErrNothingToDo goes straight to
/// FinishedWorking without doWork or term.
///
/// A job is created by the model, owned by a queue from scheduling on and deleted by the worker when it
/// ends; the queue links its jobs through next(). Every step runs on the worker thread.
class Tsequencer : public cCollaborator
{
public:
    enum State : int32_t
    {
        kReady = 0,
        kInitialized = 1,
        kDoingWork = 2,
        kFinishedWorking = 3,
        kAbort = 4,
    };

    /// Longest name kept; longer names are cut.
    static constexpr size_t kMaxNameLength = 99;
    /// Default resolution level of a job's work.
    static constexpr int32_t kDefaultLevel = kFullRes;

    Tsequencer(CollaboratorHub* hub, int32_t imageId);
    ~Tsequencer() override;

    /// One step of the state machine (with runToCompletion, all steps). Returns the step's status: 0 while
    /// work goes on or after it ended well, 1 when cancelled, otherwise an error; on a non-zero status the
    /// error message (when set) is posted keyed by the image id.
    Status run();
    /// Terms the job when it is Initialized, DoingWork or Abort; otherwise nothing.
    virtual void abort(Status code);
    /// The job's progress in percent.
    virtual int32_t getProgress();
    /// True when a newer queued job makes this waiting one needless (a newer render of the same image).
    virtual bool isSupersededBy(Tsequencer* newer);

    void setMark() { m_mark = true; }
    bool isMarked() const { return m_mark; }
    void clearMark() { m_mark = false; }

    State getState() const { return m_state; }
    const std::string& getName() const { return m_name; }
    int32_t getImageId() const { return m_imageId; }
    /// The queue's link to the job after this one (owned by the queue).
    Tsequencer* getNext() const { return m_next; }
    void setNext(Tsequencer* next) { m_next = next; }
    /// True when the queue must never drop this job for a newer one.
    bool neverRedundant() const { return m_neverRedundant; }
    bool runToCompletion() const { return m_runToCompletion; }
    int32_t level() const { return m_level; }

    /// Names the job, cut to kMaxNameLength characters.
    void setName(std::string_view name);
    void setRunToCompletion(bool on) { m_runToCompletion = on; }
    void setNeverRedundant(bool on) { m_neverRedundant = on; }
    void setLevel(int32_t level) { m_level = level; }
    /// Sets the range the progress is mapped into; the progress seen so far starts again from `start`.
    void setProgressRange(int32_t start, int32_t end)
    {
        m_progressStart = start;
        m_progressEnd = end;
        m_progressHigh = start;
    }
    /// Message ids (0 = none): posted when the chain is initialised, published and posted after every
    /// chunk, posted at the end, posted keyed by the image id when the job fails.
    void setInitMessage(int32_t id) { m_initMessage = id; }
    void setProgressMessage(int32_t id) { m_progressMessage = id; }
    void setDoneMessage(int32_t id) { m_doneMessage = id; }
    void setErrorMessage(int32_t id) { m_errorMessage = id; }

protected:
    /// Prepares the work; kErrNothingToDo ends the job at once without an error. Default: 0.
    virtual Status init();
    /// One step of the work; sets the state to FinishedWorking after the last one. Default: 0.
    virtual Status doWork();
    /// Ends the work; gets the status that ends it. Default: 0.
    virtual Status term(Status status);

    void setState(State state) { m_state = state; }

    int32_t m_initMessage = 0;
    int32_t m_progressMessage = 0;
    int32_t m_doneMessage = 0;
    int32_t m_errorMessage = 0;
    int32_t m_progressStart = 0;
    int32_t m_progressEnd = 100;
    /// The highest progress answered so far (a job's progress never goes back).
    int32_t m_progressHigh = 0;

private:
    /// Ready: init, with the "nothing to do" and the failure paths.
    Status stepReady();
    /// Initialized or DoingWork: one chunk (or, with runToCompletion, all of them) and the term.
    Status stepWorking();
    void enterState(State state, const char* line);

    std::string m_name = "?";
    int32_t m_imageId;
    Tsequencer* m_next = nullptr;
    bool m_runToCompletion = true;
    bool m_neverRedundant = true;
    State m_state = kReady;
    int32_t m_level = kDefaultLevel;
    bool m_mark = false;
};

} // namespace vortal
