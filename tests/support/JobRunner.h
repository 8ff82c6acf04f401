#pragma once

// Jobs for tests: a pipe job over a chain the test built, the values a job reads, and a runner that
// steps a job as the worker does.

#include "core/base/CollaboratorHub.h"
#include "core/base/MessageIds.h"
#include "pipeline/frame/TlineBuffer.h"
#include "pipeline/frame/TpipeSequencer.h"
#include "pipeline/frame/Transform.h"
#include "support/TestHub.h"

#include <cstdint>
#include <utility>

namespace vortal::test {

/// Sample c of pixel (x, y) of the job tests' images: an independent formula to rebuild against (a
/// TestSource serves it as its SampleFormula).
inline uint8_t sampleAt(int64_t x, int64_t y, int64_t c)
{
    return static_cast<uint8_t>(x * 7 + y * 3 + c * 50);
}

/// The cancel level and the device-event values that a job reads, published at 0 on the hub.
class JobValues : public TestBoard
{
public:
    explicit JobValues(CollaboratorHub* hub) : TestBoard(hub)
    {
        for (int32_t id : {kIMcancelLevel, kIMdeviceEvent, kIMdeviceEventProgress})
            publish(id, 0);
    }
};

/// A pipe job whose chain ends at the given stage (or is missing), named "SourceJob"; its build step can
/// answer a status of its own instead.
template <typename Base>
class SourceJob : public Base
{
public:
    SourceJob(CollaboratorHub* hub, Transform* last, int32_t imageId = 1)
        : Base(hub, imageId, nullptr), m_last(last)
    {
        this->setName("SourceJob");
    }
    Status m_buildResult = kErrNone;

protected:
    Status buildPipe() override
    {
        this->m_lastStage = m_last;
        return m_buildResult;
    }

private:
    Transform* m_last;
};

/// Steps a job as the worker does; answers the status that ended it and the number of steps.
inline std::pair<Status, int> runJob(Tsequencer& job)
{
    for (int steps = 1; steps < 100000; ++steps) {
        const Status status = job.run();
        if (status != kErrNone || job.getState() == Tsequencer::kFinishedWorking) {
            job.abort(kErrCancelled);
            return {status, steps};
        }
    }
    return {kErrInvalid, -1};
}

} // namespace vortal::test
