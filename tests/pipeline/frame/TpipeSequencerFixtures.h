#pragma once

#include "core/base/CollaboratorHub.h"
#include "core/base/MessageIds.h"
#include "pipeline/frame/TlineBuffer.h"
#include "pipeline/frame/TpipeSequencer.h"
#include "pipeline/frame/Transform.h"

#include <algorithm>
#include <functional>
#include <map>
#include <utility>

namespace vortal::testing {

/// Sample c of pixel (x, y) of the test images: an independent formula to rebuild against.
inline uint8_t sampleAt(int32_t x, int32_t y, int32_t c)
{
    return static_cast<uint8_t>(x * 7 + y * 3 + c * 50);
}

/// A source that announces `height` lines of the format and delivers at most `limit` of them (or at
/// most `perPull` per pull); it can run a hook (raise the cancel level) at a given pull and fail a pull.
class FormulaSource : public Transform
{
public:
    FormulaSource(CollaboratorHub* hub, uint32_t format, int32_t width, int32_t height)
        : Transform(hub), m_format(format), m_width(width), m_height(height)
    {
        m_limit = height;
        setName("FormulaSource");
    }
    int32_t m_limit = 0;
    int32_t m_perPull = 0; ///< 0: as many as asked
    int32_t m_pulls = 0;
    int32_t m_cancelAtPull = -1;
    std::function<void()> m_cancel;
    int32_t m_failAtPull = -1;
    Status m_failure = kErrNone;

protected:
    Status postInit() override
    {
        m_outMap.setFormat(m_format);
        m_outMap.setWidth(m_width);
        m_outMap.setHeight(m_height);
        m_next = 0;
        return kErrNone;
    }
    Status postGetImage(int32_t* lines, TlineBuffer* buffer) override
    {
        if (++m_pulls == m_cancelAtPull && m_cancel)
            m_cancel();
        if (m_pulls == m_failAtPull)
            return m_failure;
        int32_t count = std::min(*lines, m_limit - m_next);
        if (m_perPull > 0)
            count = std::min(count, m_perPull);
        const int32_t samples = static_cast<int32_t>(m_outMap.samples());
        for (int32_t y = 0; y < count; ++y) {
            uint8_t* row = buffer->row8(y).data();
            for (int32_t x = 0; x < m_width; ++x)
                for (int32_t c = 0; c < samples; ++c)
                    row[x * samples + c] = sampleAt(x, m_next + y, c);
        }
        m_next += count;
        *lines = count;
        return kErrNone;
    }

private:
    uint32_t m_format;
    int32_t m_width;
    int32_t m_height;
    int32_t m_next = 0;
};

/// Publishes the cancel level and the device-event values, storing them.
class JobSettings : public cCollaborator
{
public:
    explicit JobSettings(CollaboratorHub* hub) : cCollaborator(hub)
    {
        for (int32_t id : {kIMcancelLevel, kIMdeviceEvent, kIMdeviceEventProgress})
            CoPublish(id);
    }
    int32_t CoPublisherGetValue(int32_t id) override { return m_values[id]; }
    void CoPublisherPutValue(int32_t id, int32_t value) override { m_values[id] = value; }
    using cCollaborator::CoPublisherGetValue;
    using cCollaborator::CoPublisherPutValue;
    std::map<int32_t, int32_t> m_values;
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

} // namespace vortal::testing
