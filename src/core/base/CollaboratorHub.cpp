#include "core/base/CollaboratorHub.h"

#include "core/base/cCollaborator.h"

#include <algorithm>

namespace vortal {

namespace {

struct HubKeyedPublisher
{
    cCollaborator* publisher;
    uint32_t key;
};

struct HubSubscriber
{
    cCollaborator* subscriber; ///< null once removed during a walk, until the sweep
    uint32_t key;              ///< meaningful only when keyed
    bool keyed;
};

} // namespace

/// One registered id. Both lists keep the oldest entry first, so "newest first" walks run from the back;
/// appending never moves the index of an existing entry, which is what lets a walk run by index.
struct CollaboratorHub::HubNode
{
    cCollaborator* defaultPublisher = nullptr;
    std::vector<HubKeyedPublisher> keyedPublishers;
    std::vector<HubSubscriber> subscribers;
    uint32_t walks = 0;             ///< delivery walks now running over this node (nested calls count)
    bool hasRemovedEntries = false; ///< subscribers holds nulled entries waiting for the sweep

    /// Removes the subscriptions that match: at once when no walk runs, else by nulling them so that the
    /// running walks keep their indexes and skip them.
    template <typename Match>
    void removeSubscribers(Match match)
    {
        if (walks == 0) {
            std::erase_if(subscribers, match);
            return;
        }
        for (HubSubscriber& entry : subscribers) {
            if (entry.subscriber != nullptr && match(entry)) {
                entry.subscriber = nullptr;
                hasRemovedEntries = true;
            }
        }
    }

    cCollaborator* keyedPublisher(uint32_t key) const
    {
        for (auto it = keyedPublishers.rbegin(); it != keyedPublishers.rend(); ++it) {
            if (it->key == key)
                return it->publisher;
        }
        return nullptr;
    }
};

/// Marks a walk over a node for its whole duration (also when a receiver throws) and sweeps the removed
/// entries when the outermost walk over the node ends.
struct CollaboratorHub::WalkScope
{
    explicit WalkScope(HubNode& node) : m_node(node) { ++m_node.walks; }
    ~WalkScope()
    {
        if (--m_node.walks == 0 && m_node.hasRemovedEntries) {
            std::erase_if(m_node.subscribers, [](const HubSubscriber& e) { return e.subscriber == nullptr; });
            m_node.hasRemovedEntries = false;
        }
    }
    WalkScope(const WalkScope&) = delete;
    WalkScope& operator=(const WalkScope&) = delete;

    HubNode& m_node;
};

CollaboratorHub::CollaboratorHub() : CollaboratorHub(SystemClock()) {}

CollaboratorHub::CollaboratorHub(const Clock& clock) : m_services(clock) {}

CollaboratorHub::~CollaboratorHub()
{
    DeleteTree();
}

void CollaboratorHub::DeleteTree()
{
    m_direct.fill(nullptr);
    m_nodes.clear();
    m_ids.clear();
}

namespace {

/// Index of an engine id in the direct table, or a value >= the table size for any other id.
size_t directIndex(int32_t id)
{
    return static_cast<size_t>(static_cast<uint32_t>(id) - static_cast<uint32_t>(kMessageIdFirst));
}

/// Makes room for one more element, doubling the capacity when it is used up.
template <typename Vector>
void reserveOneMore(Vector& v)
{
    constexpr size_t kInitialCapacity = 64;
    if (v.size() == v.capacity())
        v.reserve(std::max(kInitialCapacity, 2 * v.capacity()));
}

} // namespace

CollaboratorHub::HubNode* CollaboratorHub::FindNode(int32_t id) const
{
    if (const size_t direct = directIndex(id); direct < kDirectCount)
        return m_direct[direct];
    const auto it = std::lower_bound(m_ids.begin(), m_ids.end(), id);
    if (it == m_ids.end() || *it != id)
        return nullptr;
    return m_nodes[static_cast<size_t>(it - m_ids.begin())].get();
}

CollaboratorHub::HubNode& CollaboratorHub::FindOrCreateNode(int32_t id)
{
    const auto found = std::lower_bound(m_ids.begin(), m_ids.end(), id);
    const auto index = found - m_ids.begin();
    if (found != m_ids.end() && *found == id)
        return *m_nodes[static_cast<size_t>(index)];
    // Everything that can fail to allocate happens first, so that a failure (std::bad_alloc) leaves the
    // hub as it was; the inserts below then cannot throw.
    auto node = std::make_unique<HubNode>();
    reserveOneMore(m_ids);
    reserveOneMore(m_nodes);
    HubNode& created = *node;
    m_ids.insert(m_ids.begin() + index, id);
    m_nodes.insert(m_nodes.begin() + index, std::move(node));
    if (const size_t direct = directIndex(id); direct < kDirectCount)
        m_direct[direct] = &created;
    return created;
}

cCollaborator* CollaboratorHub::GetPublisher(int32_t id) const
{
    const HubNode* node = FindNode(id);
    return node != nullptr ? node->defaultPublisher : nullptr;
}

void CollaboratorHub::SetPublisher(int32_t id, cCollaborator* publisher)
{
    FindOrCreateNode(id).defaultPublisher = publisher;
}

void CollaboratorHub::ClearPublisher(int32_t id, const cCollaborator* publisher)
{
    HubNode* node = FindNode(id);
    if (node != nullptr && node->defaultPublisher == publisher)
        node->defaultPublisher = nullptr;
}

void CollaboratorHub::AddKeyedPublisher(int32_t id, uint32_t key, cCollaborator* publisher)
{
    FindOrCreateNode(id).keyedPublishers.push_back({publisher, key});
}

void CollaboratorHub::RemoveKeyedPublisher(int32_t id, uint32_t key, const cCollaborator* publisher)
{
    HubNode* node = FindNode(id);
    if (node == nullptr)
        return;
    std::erase_if(node->keyedPublishers,
                  [&](const HubKeyedPublisher& e) { return e.publisher == publisher && e.key == key; });
}

cCollaborator* CollaboratorHub::FindKeyedPublisher(int32_t id, uint32_t key) const
{
    const HubNode* node = FindNode(id);
    return node != nullptr ? node->keyedPublisher(key) : nullptr;
}

cCollaborator* CollaboratorHub::FindKeyedOrDefaultPublisher(int32_t id, uint32_t key) const
{
    const HubNode* node = FindNode(id);
    if (node == nullptr)
        return nullptr;
    cCollaborator* keyed = node->keyedPublisher(key);
    return keyed != nullptr ? keyed : node->defaultPublisher;
}

void CollaboratorHub::AddSubscriber(int32_t id, cCollaborator* subscriber)
{
    FindOrCreateNode(id).subscribers.push_back({subscriber, 0, false});
}

void CollaboratorHub::AddKeyedSubscriber(int32_t id, uint32_t key, cCollaborator* subscriber)
{
    FindOrCreateNode(id).subscribers.push_back({subscriber, key, true});
}

void CollaboratorHub::RemoveSubscriptions(int32_t id, const cCollaborator* subscriber)
{
    HubNode* node = FindNode(id);
    if (node != nullptr)
        node->removeSubscribers([&](const HubSubscriber& e) { return e.subscriber == subscriber; });
}

void CollaboratorHub::RemoveCollaborator(const cCollaborator* object)
{
    for (const auto& node : m_nodes) {
        if (node->defaultPublisher == object)
            node->defaultPublisher = nullptr;
        std::erase_if(node->keyedPublishers,
                      [&](const HubKeyedPublisher& e) { return e.publisher == object; });
        node->removeSubscribers([&](const HubSubscriber& e) { return e.subscriber == object; });
    }
}

/// Calls visit(node, index, entry) for every live subscription that existed when the walk began, newest
/// first. The entry is a copy taken before the call; node and index let a visitor check, after calling
/// out, whether the entry has been removed meanwhile.
template <typename Visit>
void CollaboratorHub::WalkSubscribers(int32_t id, Visit visit)
{
    HubNode* node = FindNode(id);
    if (node == nullptr)
        return;
    WalkScope scope(*node);
    for (size_t index = node->subscribers.size(); index-- > 0;) {
        const HubSubscriber entry = node->subscribers[index];
        if (entry.subscriber != nullptr)
            visit(*node, index, entry);
    }
}

void CollaboratorHub::NotifySubscribers(int32_t id)
{
    WalkSubscribers(id, [id](HubNode&, size_t, const HubSubscriber& e) {
        if (!e.keyed)
            e.subscriber->CoReceiveMessage(id);
    });
}

void CollaboratorHub::NotifySubscribersKeyed(int32_t id, uint32_t key)
{
    WalkSubscribers(id, [id, key](HubNode&, size_t, const HubSubscriber& e) {
        if (!e.keyed || e.key == key)
            e.subscriber->CoReceiveMessage(id, key);
    });
}

void CollaboratorHub::AnnouncePublisher(int32_t id)
{
    WalkSubscribers(id, [id](HubNode& node, size_t index, const HubSubscriber& e) {
        if (e.keyed || e.subscriber->CoPublisherAnnounced(id))
            return;
        if (node.subscribers[index].subscriber != nullptr)
            e.subscriber->CoReceiveMessage(id);
    });
}

void CollaboratorHub::AnnounceKeyedPublisher(int32_t id, uint32_t key)
{
    WalkSubscribers(id, [id, key](HubNode& node, size_t index, const HubSubscriber& e) {
        if (e.subscriber->CoPublisherAnnounced(id, key) || !e.keyed || e.key != key)
            return;
        if (node.subscribers[index].subscriber != nullptr)
            e.subscriber->CoReceiveMessage(id, key);
    });
}

} // namespace vortal
