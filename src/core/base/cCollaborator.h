#pragma once

#include <cstdint>

namespace vortal {

class CollaboratorHub;

/// Base of every engine object that takes part in the message hub.
///
/// A collaborator holds the shared hub (not owned; it may be null) and answers the hub's callbacks
/// through fifteen virtual operations: gets, puts and the limit are asked of a publisher,
/// CoReceiveMessage and CoPublisherAnnounced of a subscriber (and CoReceiveMessage of a publisher that
/// handles posted messages). The plain Co... members are what a collaborator calls on itself to read,
/// change and post values through the hub.
///
/// A hub value is either a signed 32-bit integer or a pointer; the two travel on separate operations and
/// a pointer is never carried in an integer. Real numbers travel as signed 16.16 fixed point
/// (FixedPoint.h). A pointed-to object stays owned by its publisher.
///
/// Every call runs synchronously on the caller's thread: a put or post has called its publisher and all
/// its subscribers before it returns. A receiver may change the hub during a delivery as CollaboratorHub
/// describes; the caller itself may be destroyed by a receiver, and the operation still completes.
///
/// With a null hub, gets answer 0, null or 0.0, puts answer false, CoLimitValue 0, CoHasPublisher false;
/// posting, subscribing and publishing do nothing.
///
/// The destructor removes the object from the whole hub, so a destroyed collaborator receives nothing
/// afterwards. A derived class that can be reached through the hub while its own destructor runs should
/// unpublish first.
class cCollaborator
{
public:
    explicit cCollaborator(CollaboratorHub* hub) : m_hub(hub) {}
    virtual ~cCollaborator();
    cCollaborator(const cCollaborator&) = delete;
    cCollaborator& operator=(const cCollaborator&) = delete;

    CollaboratorHub* Hub() const { return m_hub; }

    // Publisher side: what the hub asks of this object. Defaults answer 0 or null, store nothing.
    virtual int32_t CoPublisherGetValue(int32_t id, uint32_t key);
    virtual int32_t CoPublisherGetValue(int32_t id);
    virtual void* CoPublisherGetPointer(int32_t id, uint32_t key);
    virtual void* CoPublisherGetPointer(int32_t id);
    /// Indexed gets: i and j address an item of the publisher (an image record answers with its buffers
    /// by kind and resolution level).
    virtual int32_t CoPublisherGetIndexedValue(int32_t id, uint32_t i, uint32_t j, uint32_t key);
    virtual void* CoPublisherGetIndexedPointer(int32_t id, uint32_t i, uint32_t j, uint32_t key);
    virtual void CoPublisherPutValue(int32_t id, int32_t value, uint32_t key);
    virtual void CoPublisherPutValue(int32_t id, int32_t value);
    virtual void CoPublisherPutValue(int32_t id, void* pointer, uint32_t key);
    virtual void CoPublisherPutValue(int32_t id, void* pointer);
    /// Clamps a proposed value into the publisher's range; the default returns it unchanged.
    virtual int32_t CoPublisherLimitValue(int32_t id, int32_t proposed);

    // Subscriber side.
    virtual void CoReceiveMessage(int32_t id, uint32_t key);
    virtual void CoReceiveMessage(int32_t id);
    /// Asked when a publisher of a subscribed id appears; true claims that this object has handled the
    /// appearance itself, so it is not sent CoReceiveMessage for it. The default answers false.
    virtual bool CoPublisherAnnounced(int32_t id, uint32_t key);
    virtual bool CoPublisherAnnounced(int32_t id);

    // Posting: the publisher (unless it is this) gets CoReceiveMessage, then the subscribers.
    void CoPostMessage(int32_t id);
    /// The keyed publisher for the key, else the default publisher, is the publisher here.
    void CoPostMessageKeyed(int32_t id, uint32_t key);

    // Subscribing. The plain forms call CoReceiveMessage at once when a publisher other than this
    // exists (the default one for CoSubscribe, a keyed one for the key for CoSubscribeKeyed); the quiet
    // forms wait for the next put or post.
    void CoSubscribe(int32_t id);
    void CoSubscribeKeyed(int32_t id, uint32_t key);
    void CoSubscribeQuiet(int32_t id);
    void CoSubscribeKeyedQuiet(int32_t id, uint32_t key);
    /// Deletes every subscription of this object to the id, keyed with any key or unkeyed.
    void CoUnsubscribe(int32_t id);

    // Publishing. Publishing replaces any other default publisher silently, then announces.
    void CoPublish(int32_t id);
    void CoPublishKeyed(int32_t id, uint32_t key);
    /// Clears the default publisher only when it is this object.
    void CoUnpublish(int32_t id);
    /// Deletes every keyed-publisher entry of this object for the key.
    void CoUnpublishKeyed(int32_t id, uint32_t key);

    // Gets. The keyed forms ask the keyed publisher for the key, else the default publisher.
    int32_t CoGetValue(int32_t id) const;
    int32_t CoGetValueKeyed(int32_t id, uint32_t key) const;
    void* CoGetPointer(int32_t id) const;
    void* CoGetPointerKeyed(int32_t id, uint32_t key) const;
    double CoGetDouble(int32_t id) const;
    double CoGetDoubleKeyed(int32_t id, uint32_t key) const;
    /// Indexed gets ask only the keyed publisher for the key (never the default publisher).
    int32_t CoGetIndexedValue(int32_t id, uint32_t i, uint32_t j, uint32_t key) const;
    void* CoGetIndexedPointer(int32_t id, uint32_t i, uint32_t j, uint32_t key) const;

    // Puts: the publisher stores, then the subscribers are notified. False, and nothing happens, when
    // there is no publisher. A put does not call the publisher's CoReceiveMessage.
    bool CoPutValue(int32_t id, int32_t value);
    bool CoPutValueKeyed(int32_t id, int32_t value, uint32_t key);
    bool CoPutPointer(int32_t id, void* pointer);
    bool CoPutPointerKeyed(int32_t id, void* pointer, uint32_t key);
    bool CoPutDouble(int32_t id, double value);
    bool CoPutDoubleKeyed(int32_t id, double value, uint32_t key);

    /// True when the id has a default publisher (keyed publishers do not count).
    bool CoHasPublisher(int32_t id) const;
    /// The default publisher clamps the value; 0 (not the proposed value) when there is none.
    int32_t CoLimitValue(int32_t id, int32_t proposed) const;
    /// CoLimitValue on the 16.16 form, converted back; 0.0 when there is no publisher.
    double CoLimitDouble(int32_t id, double proposed) const;

    // Delivery walks (see CollaboratorHub for their rules).
    void CoNotifySubscribers(int32_t id);
    void CoNotifySubscribersKeyed(int32_t id, uint32_t key);
    void CoAnnouncePublisher(int32_t id);
    void CoAnnounceKeyedPublisher(int32_t id, uint32_t key);

private:
    CollaboratorHub* m_hub;
};

} // namespace vortal
