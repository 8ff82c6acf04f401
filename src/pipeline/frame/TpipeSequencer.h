#pragma once

#include "pipeline/frame/TimageMap.h"
#include "pipeline/frame/TlineBuffer.h"
#include "pipeline/frame/Transform.h"
#include "pipeline/frame/Tsequencer.h"

#include <memory>

namespace vortal {

/// The image's chain builder (the scanner pipe); only its address travels here, the jobs call it.
class Tpipe;

/// A job that runs one chain of stages: buildPipe (each concrete job) sets the chain's last stage; init
/// initialises the whole chain through it; each doWork pulls one chunk of lines, sized by a byte budget,
/// into the job's one line buffer; term terminates the chain. Hooks around each phase let concrete jobs
/// add their own work. Not run to completion unless the job sets it.
///
/// The pull is the worker's safe point: before each chunk the engine lock is handed to a waiting client.
class TpipeSequencer : public Tsequencer
{
public:
    /// Bytes per chunk unless the job sets another budget.
    static constexpr int32_t kDefaultBudget = 32768;
    /// Fewest lines a budgeted chunk holds.
    static constexpr int32_t kMinChunkLines = 2;

    TpipeSequencer(CollaboratorHub* hub, int32_t imageId, Tpipe* pipe);
    ~TpipeSequencer() override;

    /// progressStart, or the range mapped by linesDone / height; averaged with the device's progress
    /// while a device event runs (a device progress of 100 ends the event's first part). Never below an
    /// answer given before, and below progressEnd until the job has ended well; then progressEnd.
    int32_t getProgress() override;
    /// Answers reads of the job's progress message with getProgress.
    int32_t CoPublisherGetValue(int32_t id) override;
    using cCollaborator::CoPublisherGetValue;
    int32_t answerProgress(int32_t id);

    void setBudget(int32_t bytes) { m_budget = bytes; }
    int32_t budget() const { return m_budget; }
    void setWholeImage(bool on) { m_wholeImage = on; }
    bool wholeImage() const { return m_wholeImage; }
    Transform* lastStage() const { return m_lastStage; }
    Tpipe* pipe() const { return m_pipe; }
    const TimageMap& map() const { return m_map; }
    int32_t linesDone() const { return m_linesDone; }
    /// Lines one chunk pulls for the map: the whole height for whole-image jobs, for a budget below 1 and
    /// for lines without bytes (width 0); otherwise budget / bytes per line, at least kMinChunkLines.
    int32_t chunkLines() const;

protected:
    Status init() override;
    Status doWork() override;
    Status term(Status status) override;

    /// Builds the chain and sets m_lastStage; none here.
    virtual Status buildPipe();
    virtual Status beforeInit() { return kErrNone; }
    virtual Status afterInit() { return kErrNone; }
    virtual Status beforeChunk() { return kErrNone; }
    virtual Status afterChunk() { return kErrNone; }
    virtual void beforeTerm(Status /*status*/) {}
    /// After the chain's term, with the job's outcome: the status that ended the work or, when that is 0,
    /// the chain's term result.
    virtual void afterTerm(Status /*outcome*/) {}

    Transform* m_lastStage = nullptr;

private:
    /// The last stage's profiler section, registered under its name on first use.
    int32_t profileSlot();

    int32_t m_budget = kDefaultBudget;
    Tpipe* m_pipe;
    TimageMap m_map;
    std::unique_ptr<TlineBuffer> m_lineBuffer;
    int32_t m_linesDone = 0;
    bool m_wholeImage = false;
    /// Set when the job ended with outcome 0; cleared by the next init.
    bool m_endedWell = false;
};

} // namespace vortal
