#pragma once

#include "pipeline/frame/Transform.h"

namespace vortal {

/// Walks the run of stages around a start stage that share its hardware-stage flag; neither stage is
/// owned. The scanner model uses it to find the device-side stages at the head of a chain.
class TransformIterator
{
public:
    explicit TransformIterator(Transform* start) : m_start(start), m_current(start) {}
    virtual ~TransformIterator() = default;

    /// Steps upstream from the start while the stage there shares the start's flag; returns the last one.
    virtual Transform* toRunStart();
    /// The same downstream.
    virtual Transform* toRunEnd();
    /// Steps upstream when that stage shares the start's flag, else current becomes null.
    virtual Transform* previous();
    /// The same downstream.
    virtual Transform* next();
    virtual Transform* current() const { return m_current; }
    /// The very first stage of the chain when it is a hardware stage, else null.
    virtual Transform* firstHardwareSource();
    /// From the hardware source downstream over hardware stages: the first software stage, which becomes
    /// the start and current. Null without a hardware source or without a software stage.
    virtual Transform* firstSoftwareStage();

private:
    bool sharesRun(const Transform* stage) const
    {
        return stage != nullptr && stage->isHardwareStage() == m_start->isHardwareStage();
    }

    Transform* m_start;
    Transform* m_current;
};

} // namespace vortal
