#pragma once

#include "core/base/EngineServices.h"
#include "core/base/MessageIds.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vortal {

class cCollaborator;

/// The registry of message ids through which every engine object exchanges values and messages.
///
/// Per id the hub keeps one default publisher, a list of publishers keyed by image id and a list of
/// subscribers (keyed or not). New entries go to the front of their list: every lookup and every walk
/// meets the newest entry first. The same object may be entered twice for one id (and key); each entry
/// counts separately. An id's registration is made by the first subscription or publication and stays
/// until the hub is deleted; gets, puts, posts and removals never create one.
///
/// The engine's ids (kMessageIdFirst..kMessageIdLast) are found by direct index; any other id in a
/// sorted array searched by halving. Either way a lookup does not depend on the order of first use.
///
/// Delivery walks (notify, announce) and removal: a walk visits the subscriptions that existed when it
/// began, newest first, each exactly once, unless the subscription is removed before the walk reaches it.
/// A subscription added during a walk is first served by the next walk. A receiver may therefore, during
/// its call, unsubscribe or unpublish itself or any other object, subscribe or publish anything, or
/// destroy itself or another collaborator: a removed subscription is never called again, and no
/// remaining one is skipped. Removed entries are swept out when the last walk over the id ends.
///
/// The hub takes no lock and has no thread: every call runs to its end on the caller's thread. Callers
/// that share a hub between threads serialise on the engine's lock. The hub must outlive every
/// collaborator that holds it.
class CollaboratorHub
{
public:
    /// A hub whose engine services run on the system clock.
    CollaboratorHub();
    /// A hub whose engine services run on the given clock (tests pass a fake one); the clock must outlive
    /// the hub.
    explicit CollaboratorHub(const Clock& clock);
    ~CollaboratorHub();
    CollaboratorHub(const CollaboratorHub&) = delete;
    CollaboratorHub& operator=(const CollaboratorHub&) = delete;

    /// The default publisher of the id, null when none.
    cCollaborator* GetPublisher(int32_t id) const;
    /// Makes the object the default publisher of the id, replacing any other.
    void SetPublisher(int32_t id, cCollaborator* publisher);
    /// Clears the default publisher of the id only when it is the object.
    void ClearPublisher(int32_t id, const cCollaborator* publisher);

    /// Adds a keyed-publisher entry at the front of the id's list.
    void AddKeyedPublisher(int32_t id, uint32_t key, cCollaborator* publisher);
    /// Deletes every keyed-publisher entry (publisher, key) of the id.
    void RemoveKeyedPublisher(int32_t id, uint32_t key, const cCollaborator* publisher);
    /// The newest keyed publisher of the id for the key, null when none (no fall-back).
    cCollaborator* FindKeyedPublisher(int32_t id, uint32_t key) const;
    /// The newest keyed publisher for the key, else the default publisher, else null.
    cCollaborator* FindKeyedOrDefaultPublisher(int32_t id, uint32_t key) const;

    /// Adds an unkeyed subscription at the front of the id's list.
    void AddSubscriber(int32_t id, cCollaborator* subscriber);
    /// Adds a subscription keyed with the key at the front of the id's list.
    void AddKeyedSubscriber(int32_t id, uint32_t key, cCollaborator* subscriber);
    /// Deletes every subscription of the object to the id, keyed with any key or unkeyed.
    void RemoveSubscriptions(int32_t id, const cCollaborator* subscriber);
    /// Removes the object from the whole hub: default publisher, keyed publishers and subscriptions.
    void RemoveCollaborator(const cCollaborator* object);

    /// Every unkeyed subscriber of the id gets CoReceiveMessage(id).
    void NotifySubscribers(int32_t id);
    /// Every subscriber keyed with the key and every unkeyed subscriber gets CoReceiveMessage(id, key).
    void NotifySubscribersKeyed(int32_t id, uint32_t key);
    /// Every unkeyed subscriber that answers false to CoPublisherAnnounced(id) gets CoReceiveMessage(id).
    void AnnouncePublisher(int32_t id);
    /// Every subscriber is asked CoPublisherAnnounced(id, key); those that answer false and are keyed
    /// with the key get CoReceiveMessage(id, key).
    void AnnounceKeyedPublisher(int32_t id, uint32_t key);

    /// The engine's clock, profiler, stopwatches and disk reservation.
    EngineServices& Services() { return m_services; }
    const EngineServices& Services() const { return m_services; }

    /// Number of ids that have a registration (for diagnostics and tests).
    size_t NodeCount() const { return m_ids.size(); }

private:
    struct HubNode;
    struct WalkScope;

    HubNode* FindNode(int32_t id) const;
    HubNode& FindOrCreateNode(int32_t id);
    void DeleteTree();

    template <typename Visit>
    void WalkSubscribers(int32_t id, Visit visit);

    EngineServices m_services;
    std::vector<int32_t> m_ids;                    ///< registered ids, ascending
    std::vector<std::unique_ptr<HubNode>> m_nodes; ///< m_nodes[i] belongs to m_ids[i]; nodes never move
    static constexpr size_t kDirectCount = static_cast<size_t>(kMessageIdLast - kMessageIdFirst) + 1;
    std::array<HubNode*, kDirectCount> m_direct{}; ///< the node of kMessageIdFirst + i, null when none
};

} // namespace vortal
