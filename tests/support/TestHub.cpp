/*
 * Keeps the board's stored values in step with the ids announced on the hub. Publishing stores the
 * value first and announces the slot second, so a get finds the value as soon as the id is
 * reachable. The destructor withdraws every announced slot in its keyed or unkeyed form.
 */
#include "support/TestHub.h"

#include <algorithm>

namespace vortal::test {

TestBoard::~TestBoard()
{
    for (const Slot& slot : m_published) {
        if (slot.second)
            CoUnpublishKeyed(slot.first, *slot.second);
        else
            CoUnpublish(slot.first);
    }
}

void TestBoard::publishSlot(const Slot& slot)
{
    // Values and pointers share this list, and the key is part of the slot: id 7 unkeyed and id 7
    // for an image are announced separately.
    if (std::find(m_published.begin(), m_published.end(), slot) != m_published.end())
        return;
    m_published.push_back(slot);
    if (slot.second)
        CoPublishKeyed(slot.first, *slot.second);
    else
        CoPublish(slot.first);
}

void TestBoard::publish(int32_t id, int32_t value)
{
    m_values[{id, std::nullopt}] = value;
    publishSlot({id, std::nullopt});
}

void TestBoard::publish(int32_t id, ImageId image, int32_t value)
{
    m_values[{id, image.key()}] = value;
    publishSlot({id, image.key()});
}

void TestBoard::publishPointer(int32_t id, void* pointer)
{
    m_pointers[{id, std::nullopt}] = pointer;
    publishSlot({id, std::nullopt});
}

void TestBoard::publishPointer(int32_t id, ImageId image, void* pointer)
{
    m_pointers[{id, image.key()}] = pointer;
    publishSlot({id, image.key()});
}

std::vector<int32_t> TestBoard::posts() const
{
    std::vector<int32_t> ids;
    for (const Post& post : m_posts)
        ids.push_back(post.id);
    return ids;
}

int64_t TestBoard::postCount(int32_t id) const
{
    return std::count_if(m_posts.begin(), m_posts.end(), [id](const Post& post) { return post.id == id; });
}

void TestBoard::record(int32_t id, int32_t value, std::optional<uint32_t> key)
{
    // A keyed put gives that image its own value: with 300 unkeyed, putting 600 under key 1 leaves
    // other keys without a value reading 300.
    m_values[{id, key}] = value;
    m_puts.push_back({id, value, key});
}

} // namespace vortal::test
