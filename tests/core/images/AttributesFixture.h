#pragma once

// Small collaborators for the attribute tests: a caller that puts, gets and records what it is told, and a
// record that answers the full-resolution image buffer. Plain published values come from the test kit's
// TestBoard.

#include "core/base/CollaboratorHub.h"
#include "core/base/ImageLevels.h"
#include "core/base/MessageIds.h"
#include "core/base/cCollaborator.h"
#include "core/images/CImageAttributes.h"
#include "support/TestHub.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vortal::test {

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
