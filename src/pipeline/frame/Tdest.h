#pragma once

#include "pipeline/frame/TransformSW.h"

namespace vortal {

/// Base of the destinations: the last stage of a chain, with a ready flag and the format family it asks
/// of the stages before it (16-bit working data unless changed).
class Tdest : public TransformSW
{
public:
    explicit Tdest(CollaboratorHub* hub) : TransformSW(hub) {}

    virtual void setDestFlag(bool ready) { m_ready = ready; }
    virtual void setFormatFamily(uint32_t family) { m_formatFamily = family; }
    virtual uint32_t getFormatFamily() const { return m_formatFamily; }
    bool isReady() const { return m_ready; }

protected:
    bool m_ready = false;
    uint32_t m_formatFamily = kFamilyWork16;
};

} // namespace vortal
