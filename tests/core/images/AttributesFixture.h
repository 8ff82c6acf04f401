#pragma once

// Small collaborators for the attribute tests: a device that publishes plain values, a caller that puts,
// gets and records what it is told, and a record that answers the full-resolution image buffer.

#include "core/base/CollaboratorHub.h"
#include "core/base/MessageIds.h"
#include "core/base/cCollaborator.h"
#include "core/images/CImageAttributes.h"
#include "core/base/ImageLevels.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

namespace vortal::test {

/// Publishes unkeyed values (device capabilities, engine state) and keeps what is put to them.
class FakeDevice : public cCollaborator
{
public:
    explicit FakeDevice(CollaboratorHub* hub) : cCollaborator(hub) {}
    ~FakeDevice() override
    {
        for (const auto& [id, value] : m_values)
            CoUnpublish(id);
    }

    void set(int32_t id, int32_t value)
    {
        if (!m_values.contains(id))
            CoPublish(id);
        m_values[id] = value;
    }
    int32_t value(int32_t id) const
    {
        const auto it = m_values.find(id);
        return it != m_values.end() ? it->second : 0;
    }

    using cCollaborator::CoPublisherGetPointer;
    using cCollaborator::CoPublisherGetValue;
    using cCollaborator::CoPublisherPutValue;
    int32_t CoPublisherGetValue(int32_t id) override { return value(id); }
    void CoPublisherPutValue(int32_t id, int32_t v) override { m_values[id] = v; }
    int32_t CoPublisherGetValue(int32_t id, uint32_t) override { return value(id); }
    void CoPublisherPutValue(int32_t id, int32_t v, uint32_t) override { m_values[id] = v; }
    void* CoPublisherGetPointer(int32_t id) override { return id == kIMimageIdList ? &m_ids : nullptr; }

    ImageIdList m_ids;

private:
    std::map<int32_t, int32_t> m_values;
};

struct Heard
{
    int32_t id;
    uint32_t key; ///< 0 for an unkeyed message
    bool operator==(const Heard&) const = default;
};

/// The test's own handle on the hub: puts and gets like a real caller, and records the messages of the ids
/// it listens to.
class Caller : public cCollaborator
{
public:
    explicit Caller(CollaboratorHub* hub) : cCollaborator(hub) {}

    void listen(int32_t id) { CoSubscribeQuiet(id); }
    void CoReceiveMessage(int32_t id, uint32_t key) override { m_heard.push_back({id, key}); }
    void CoReceiveMessage(int32_t id) override { m_heard.push_back({id, 0}); }

    bool heard(int32_t id, uint32_t key) const
    {
        return std::find(m_heard.begin(), m_heard.end(), Heard{id, key}) != m_heard.end();
    }
    int count(int32_t id) const
    {
        return static_cast<int>(
            std::count_if(m_heard.begin(), m_heard.end(), [id](const Heard& h) { return h.id == id; }));
    }

    std::vector<Heard> m_heard;
};

/// An image record's stand-in: answers `kIMimageBuffer` (image kind, full resolution) with its conditions.
class FakeRecord : public cCollaborator
{
public:
    FakeRecord(CollaboratorHub* hub, uint32_t imageId) : cCollaborator(hub), m_imageId(imageId)
    {
        CoPublishKeyed(kIMimageBuffer, imageId);
    }
    ~FakeRecord() override { CoUnpublishKeyed(kIMimageBuffer, m_imageId); }

    void* CoPublisherGetIndexedPointer(int32_t id, uint32_t i, uint32_t j, uint32_t) override
    {
        return id == kIMimageBuffer && i == kImageBuffer && j == kFullRes && m_hasBuffer ? &m_conditions
                                                                                         : nullptr;
    }

    static ScanConditions read(const void* buffer) { return *static_cast<const ScanConditions*>(buffer); }

    bool m_hasBuffer = true;
    ScanConditions m_conditions;

private:
    uint32_t m_imageId;
};

} // namespace vortal::test
