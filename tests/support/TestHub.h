#pragma once

#include "core/base/CollaboratorHub.h"
#include "core/base/ImageId.h"
#include "core/base/cCollaborator.h"

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace vortal::test {

/// A publisher for tests: serves integer and pointer values, unkeyed or keyed by image, stores what is
/// put to them and records every put and post that reaches it. Only the ids it publishes reach it.
///
/// A keyed get answers the image's own value when it has one, else the unkeyed value, as the engine's
/// attribute objects answer a keyed get with the defaults for an image without settings of its own.
/// Publishing an id a second time changes its value only; it is not announced again.
class TestBoard : public cCollaborator
{
public:
    /// One put that reached the board; key is empty for an unkeyed put.
    struct Put
    {
        int32_t id;
        int32_t value;
        std::optional<uint32_t> key;
    };
    /// One post that reached the board; key is empty for an unkeyed post.
    struct Post
    {
        int32_t id;
        std::optional<uint32_t> key;
    };

    explicit TestBoard(CollaboratorHub* hub) : cCollaborator(hub) {}
    ~TestBoard() override;

    /// Publishes id (unkeyed) with a value; gets answer it, puts change it.
    void publish(int32_t id, int32_t value = 0);
    /// Gives the image a value of its own under id (published keyed by the image).
    void publish(int32_t id, ImageId image, int32_t value);
    /// Publishes id as a pointer value (a table or record that a stage reads); the board does not own it.
    void publishPointer(int32_t id, void* pointer);
    void publishPointer(int32_t id, ImageId image, void* pointer);

    /// Changes a value without publishing (and without recording a put).
    void set(int32_t id, int32_t value) { m_values[{id, std::nullopt}] = value; }
    void set(int32_t id, ImageId image, int32_t value) { m_values[{id, image.key()}] = value; }

    /// The value a get of id answers (keyed: the image's own, else the unkeyed one); 0 when none.
    int32_t value(int32_t id) const { return lookup(m_values, id, std::nullopt).value_or(0); }
    int32_t value(int32_t id, ImageId image) const { return value(id, image.key()); }
    void* pointer(int32_t id) const { return lookup(m_pointers, id, std::nullopt).value_or(nullptr); }
    void* pointer(int32_t id, ImageId image) const
    {
        return lookup(m_pointers, id, image.key()).value_or(nullptr);
    }

    const std::vector<Put>& puts() const { return m_puts; }
    /// The ids of the posts, in order.
    std::vector<int32_t> posts() const;
    const std::vector<Post>& postRecords() const { return m_posts; }
    int64_t postCount(int32_t id) const;

    // What the hub asks of the board.
    int32_t CoPublisherGetValue(int32_t id) override { return value(id); }
    int32_t CoPublisherGetValue(int32_t id, uint32_t key) override { return value(id, key); }
    void* CoPublisherGetPointer(int32_t id) override { return pointer(id); }
    void* CoPublisherGetPointer(int32_t id, uint32_t key) override
    {
        return lookup(m_pointers, id, key).value_or(nullptr);
    }
    void CoPublisherPutValue(int32_t id, int32_t value) override { record(id, value, std::nullopt); }
    void CoPublisherPutValue(int32_t id, int32_t value, uint32_t key) override { record(id, value, key); }
    void CoPublisherPutValue(int32_t id, void* pointer) override { m_pointers[{id, std::nullopt}] = pointer; }
    void CoPublisherPutValue(int32_t id, void* pointer, uint32_t key) override
    {
        m_pointers[{id, key}] = pointer;
    }
    void CoReceiveMessage(int32_t id) override { m_posts.push_back({id, std::nullopt}); }
    void CoReceiveMessage(int32_t id, uint32_t key) override { m_posts.push_back({id, key}); }

private:
    using Slot = std::pair<int32_t, std::optional<uint32_t>>;

    int32_t value(int32_t id, uint32_t key) const { return lookup(m_values, id, key).value_or(0); }
    template <typename T>
    static std::optional<T> lookup(const std::map<Slot, T>& table, int32_t id, std::optional<uint32_t> key)
    {
        if (key) {
            const auto own = table.find({id, key});
            if (own != table.end())
                return own->second;
        }
        const auto plain = table.find({id, std::nullopt});
        return plain != table.end() ? std::optional<T>(plain->second) : std::nullopt;
    }
    void record(int32_t id, int32_t value, std::optional<uint32_t> key);
    void publishSlot(const Slot& slot);

    std::map<Slot, int32_t> m_values;
    std::map<Slot, void*> m_pointers;
    std::vector<Slot> m_published;
    std::vector<Put> m_puts;
    std::vector<Post> m_posts;
};

namespace detail {
/// Holds the hub of a TestHub, so that it is made before the board and outlives it.
struct OwnHub
{
    CollaboratorHub m_ownHub;
};
} // namespace detail

/// A hub of its own with a TestBoard on it: what a stage test needs to give a stage its settings and see
/// what it puts and posts.
class TestHub : private detail::OwnHub, public TestBoard
{
public:
    TestHub() : TestBoard(&m_ownHub) {}
    CollaboratorHub* hub() { return &m_ownHub; }
};

} // namespace vortal::test
