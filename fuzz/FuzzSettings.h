#pragma once

// The settings publisher of the chain fuzz targets: it answers every id of its list from a table that the
// input fills, stores puts and the pointers put to it, and posts a change to the followers of an id.

#include "core/base/CollaboratorHub.h"
#include "core/base/cCollaborator.h"

#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>
#include <map>
#include <span>
#include <vector>

namespace vortal::fuzz {

class Settings : public cCollaborator
{
public:
    /// Publishes the ids (values) and the pointer ids.
    Settings(CollaboratorHub* hub, std::span<const int32_t> ids, std::span<const int32_t> pointerIds)
        : cCollaborator(hub), m_ids(ids.begin(), ids.end()), m_pointerIds(pointerIds.begin(), pointerIds.end())
    {
        for (int32_t id : m_ids)
            CoPublish(id);
        for (int32_t id : m_pointerIds)
            CoPublish(id);
    }
    ~Settings() override
    {
        for (int32_t id : m_ids)
            CoUnpublish(id);
        for (int32_t id : m_pointerIds)
            CoUnpublish(id);
    }
    int32_t CoPublisherGetValue(int32_t id) override { return m_values[id]; }
    int32_t CoPublisherGetValue(int32_t id, uint32_t) override { return m_values[id]; }
    void CoPublisherPutValue(int32_t id, int32_t value, uint32_t) override { m_values[id] = value; }
    void CoPublisherPutValue(int32_t id, void* pointer, uint32_t) override { m_pointers[id] = pointer; }
    /// A value changes and its followers hear of it.
    void change(int32_t id, int32_t value)
    {
        m_values[id] = value;
        CoPostMessage(id);
    }

    std::map<int32_t, int32_t> m_values;
    std::map<int32_t, void*> m_pointers;

private:
    std::vector<int32_t> m_ids;
    std::vector<int32_t> m_pointerIds;
};

/// Any int32, a 16.16 value of a plausible size, or a small plain value.
inline int32_t anyValue(FuzzedDataProvider& in)
{
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
        return in.ConsumeIntegral<int32_t>();
    case 1:
        return in.ConsumeIntegralInRange(-300, 300) << 16;
    default:
        return in.ConsumeIntegralInRange(-300, 3000);
    }
}

} // namespace vortal::fuzz
