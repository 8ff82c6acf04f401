#pragma once

#include "pipeline/frame/TransformHW.h"

namespace vortal {

/// Base of the sources: the scanner model and the file sources. Every source delivers its own lines: it
/// implements `produceLines`, which the framework's checked pull (`getImage`) runs after the argument check
/// and the cancel poll, inside the source's profiler section, logging a failure with the source's name.
class Tsource : public TransformHW
{
public:
    explicit Tsource(CollaboratorHub* hub) : TransformHW(hub) {}

    /// Called while the engine is idle (the scanner model polls the device here).
    virtual Status idleTick() { return kErrNone; }
    virtual Status setSourceMode(int32_t mode)
    {
        m_sourceMode = mode;
        return kErrNone;
    }
    int32_t sourceMode() const { return m_sourceMode; }

protected:
    Status produceLines(int32_t* lines, TlineBuffer* buffer) override = 0;

    int32_t m_sourceMode = 0;
};

} // namespace vortal
