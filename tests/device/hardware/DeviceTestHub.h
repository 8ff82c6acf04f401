#pragma once

// Collaborators for the tests of the device attribute cache, the hardware stages and the device error
// mapping: the engine object's share of the hub (error records and the cancel level, kept as copies) and a
// listener that records, in order, the posts of the ids it is told to hear.

#include "core/base/ErrorEntry.h"
#include "core/base/MessageIds.h"
#include "core/base/cCollaborator.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vortal::test {

/// Publishes kIMerrorRecord and kIMcancelLevel as the engine object does: error records are copied when
/// put (the pointer is valid only during the put), the cancel level is stored, and its puts are kept.
class ErrorBoard : public cCollaborator
{
public:
    explicit ErrorBoard(CollaboratorHub* hub) : cCollaborator(hub)
    {
        CoPublish(kIMerrorRecord);
        CoPublish(kIMcancelLevel);
    }
    ~ErrorBoard() override
    {
        CoUnpublish(kIMerrorRecord);
        CoUnpublish(kIMcancelLevel);
    }
    int32_t CoPublisherGetValue(int32_t id) override { return id == kIMcancelLevel ? cancelLevel : 0; }
    void CoPublisherPutValue(int32_t id, int32_t value) override
    {
        if (id == kIMcancelLevel) {
            cancelLevel = value;
            cancelPuts.push_back(value);
        }
    }
    void CoPublisherPutValue(int32_t id, void* pointer) override
    {
        if (id == kIMerrorRecord && pointer != nullptr)
            records.push_back(*static_cast<const ErrorEntry*>(pointer));
    }

    int32_t cancelLevel = 0;
    std::vector<int32_t> cancelPuts;
    std::vector<ErrorEntry> records;
};

/// Hears the posts of the given ids (quietly: nothing at subscription) and keeps them in order.
class PostLog : public cCollaborator
{
public:
    PostLog(CollaboratorHub* hub, const std::vector<int32_t>& ids) : cCollaborator(hub)
    {
        for (const int32_t id : ids)
            CoSubscribeQuiet(id);
    }
    void CoReceiveMessage(int32_t id) override { posts.push_back(id); }
    int64_t count(int32_t id) const { return std::count(posts.begin(), posts.end(), id); }

    std::vector<int32_t> posts;
};

/// The ids first to last.
inline std::vector<int32_t> idRange(int32_t first, int32_t last)
{
    std::vector<int32_t> ids;
    for (int32_t id = first; id <= last; ++id)
        ids.push_back(id);
    return ids;
}

/// The lists joined.
inline std::vector<int32_t> joined(std::initializer_list<std::vector<int32_t>> parts)
{
    std::vector<int32_t> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

} // namespace vortal::test
