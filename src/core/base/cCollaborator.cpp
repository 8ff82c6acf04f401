/*
 * Carries gets, puts, posts, subscriptions and publications between collaborators through a shared
 * hub. Gets, puts and limits look up the id's publisher and call the matching CoPublisher virtual
 * on it; puts and posts then have the hub walk the subscribers. These are nested direct calls, so
 * a receiver can re-enter these members before the outer call returns. The virtual defaults let a
 * derived class override only the roles it plays.
 */
#include "core/base/cCollaborator.h"

#include "core/base/CollaboratorHub.h"
#include "core/base/FixedPoint.h"

namespace vortal {

// The members below read m_hub into a local before they call out: a receiver may destroy this object
// during the call, and the operation must finish without touching it again.

cCollaborator::~cCollaborator()
{
    // The derived part is already gone here, so a virtual call on this object would reach only the
    // defaults below.
    if (m_hub != nullptr)
        m_hub->RemoveCollaborator(this);
}

int32_t cCollaborator::CoPublisherGetValue(int32_t, uint32_t)
{
    return 0;
}

int32_t cCollaborator::CoPublisherGetValue(int32_t)
{
    return 0;
}

void* cCollaborator::CoPublisherGetPointer(int32_t, uint32_t)
{
    return nullptr;
}

void* cCollaborator::CoPublisherGetPointer(int32_t)
{
    return nullptr;
}

int32_t cCollaborator::CoPublisherGetIndexedValue(int32_t, uint32_t, uint32_t, uint32_t)
{
    return 0;
}

void* cCollaborator::CoPublisherGetIndexedPointer(int32_t, uint32_t, uint32_t, uint32_t)
{
    return nullptr;
}

// These defaults drop the value, yet a put that lands here still notifies the subscribers and
// returns true.
void cCollaborator::CoPublisherPutValue(int32_t, int32_t, uint32_t) {}
void cCollaborator::CoPublisherPutValue(int32_t, int32_t) {}
void cCollaborator::CoPublisherPutValue(int32_t, void*, uint32_t) {}
void cCollaborator::CoPublisherPutValue(int32_t, void*) {}

int32_t cCollaborator::CoPublisherLimitValue(int32_t, int32_t proposed)
{
    return proposed;
}

void cCollaborator::CoReceiveMessage(int32_t, uint32_t) {}
void cCollaborator::CoReceiveMessage(int32_t) {}

bool cCollaborator::CoPublisherAnnounced(int32_t, uint32_t)
{
    return false;
}

bool cCollaborator::CoPublisherAnnounced(int32_t)
{
    return false;
}

void cCollaborator::CoPostMessage(int32_t id)
{
    CollaboratorHub* hub = m_hub;
    if (hub == nullptr)
        return;
    // A missing publisher does not stop the post: the subscribers are still notified. The
    // comparison with this happens before the call, while this object surely exists.
    cCollaborator* publisher = hub->GetPublisher(id);
    if (publisher != nullptr && publisher != this)
        publisher->CoReceiveMessage(id);
    hub->NotifySubscribers(id);
}

void cCollaborator::CoPostMessageKeyed(int32_t id, uint32_t key)
{
    CollaboratorHub* hub = m_hub;
    if (hub == nullptr)
        return;
    // With no keyed publisher the default one is called, but through the overload that takes the
    // key. A default publisher that must serve keyed traffic therefore has to override the keyed
    // overloads too.
    cCollaborator* publisher = hub->FindKeyedOrDefaultPublisher(id, key);
    if (publisher != nullptr && publisher != this)
        publisher->CoReceiveMessage(id, key);
    hub->NotifySubscribersKeyed(id, key);
}

void cCollaborator::CoSubscribe(int32_t id)
{
    if (m_hub == nullptr)
        return;
    // Registered before the first message, so the subscription is already in place when
    // CoReceiveMessage runs. That call comes last because the override may destroy this object.
    m_hub->AddSubscriber(id, this);
    const cCollaborator* publisher = m_hub->GetPublisher(id);
    if (publisher != nullptr && publisher != this)
        CoReceiveMessage(id);
}

void cCollaborator::CoSubscribeKeyed(int32_t id, uint32_t key)
{
    if (m_hub == nullptr)
        return;
    m_hub->AddKeyedSubscriber(id, key, this);
    // Only a keyed publisher triggers the immediate message. If just a default publisher exists,
    // nothing is sent here, although CoGetValueKeyed would already get its answer from it.
    const cCollaborator* publisher = m_hub->FindKeyedPublisher(id, key);
    if (publisher != nullptr && publisher != this)
        CoReceiveMessage(id, key);
}

void cCollaborator::CoSubscribeQuiet(int32_t id)
{
    if (m_hub != nullptr)
        m_hub->AddSubscriber(id, this);
}

void cCollaborator::CoSubscribeKeyedQuiet(int32_t id, uint32_t key)
{
    if (m_hub != nullptr)
        m_hub->AddKeyedSubscriber(id, key, this);
}

void cCollaborator::CoUnsubscribe(int32_t id)
{
    if (m_hub != nullptr)
        m_hub->RemoveSubscriptions(id, this);
}

void cCollaborator::CoPublish(int32_t id)
{
    CollaboratorHub* hub = m_hub;
    if (hub == nullptr)
        return;
    // The publisher is set before the announcement, so a subscriber that reads the value in
    // response finds this object. A derived class must be ready to answer gets before it calls
    // this.
    hub->SetPublisher(id, this);
    hub->AnnouncePublisher(id);
}

void cCollaborator::CoPublishKeyed(int32_t id, uint32_t key)
{
    CollaboratorHub* hub = m_hub;
    if (hub == nullptr)
        return;
    // Same order as in CoPublish: the entry must exist before subscribers hear of it and ask for
    // the value.
    hub->AddKeyedPublisher(id, key, this);
    hub->AnnounceKeyedPublisher(id, key);
}

void cCollaborator::CoUnpublish(int32_t id)
{
    if (m_hub != nullptr)
        m_hub->ClearPublisher(id, this);
}

void cCollaborator::CoUnpublishKeyed(int32_t id, uint32_t key)
{
    if (m_hub != nullptr)
        m_hub->RemoveKeyedPublisher(id, key, this);
}

int32_t cCollaborator::CoGetValue(int32_t id) const
{
    cCollaborator* publisher = m_hub != nullptr ? m_hub->GetPublisher(id) : nullptr;
    // A published 0 and a missing publisher give the same answer; CoHasPublisher tells them apart.
    return publisher != nullptr ? publisher->CoPublisherGetValue(id) : 0;
}

int32_t cCollaborator::CoGetValueKeyed(int32_t id, uint32_t key) const
{
    cCollaborator* publisher = m_hub != nullptr ? m_hub->FindKeyedOrDefaultPublisher(id, key) : nullptr;
    return publisher != nullptr ? publisher->CoPublisherGetValue(id, key) : 0;
}

void* cCollaborator::CoGetPointer(int32_t id) const
{
    cCollaborator* publisher = m_hub != nullptr ? m_hub->GetPublisher(id) : nullptr;
    return publisher != nullptr ? publisher->CoPublisherGetPointer(id) : nullptr;
}

void* cCollaborator::CoGetPointerKeyed(int32_t id, uint32_t key) const
{
    cCollaborator* publisher = m_hub != nullptr ? m_hub->FindKeyedOrDefaultPublisher(id, key) : nullptr;
    return publisher != nullptr ? publisher->CoPublisherGetPointer(id, key) : nullptr;
}

double cCollaborator::CoGetDouble(int32_t id) const
{
    // The integer counts 1/65536 steps, so 98304 reads as 1.5. Nothing marks an id as fixed point:
    // reader and publisher must agree on it.
    return fixedToDouble(CoGetValue(id));
}

double cCollaborator::CoGetDoubleKeyed(int32_t id, uint32_t key) const
{
    return fixedToDouble(CoGetValueKeyed(id, key));
}

int32_t cCollaborator::CoGetIndexedValue(int32_t id, uint32_t i, uint32_t j, uint32_t key) const
{
    // No fallback to the default publisher, unlike CoGetValueKeyed, so an unmatched key gives 0
    // even when the id has a default publisher.
    cCollaborator* publisher = m_hub != nullptr ? m_hub->FindKeyedPublisher(id, key) : nullptr;
    return publisher != nullptr ? publisher->CoPublisherGetIndexedValue(id, i, j, key) : 0;
}

void* cCollaborator::CoGetIndexedPointer(int32_t id, uint32_t i, uint32_t j, uint32_t key) const
{
    cCollaborator* publisher = m_hub != nullptr ? m_hub->FindKeyedPublisher(id, key) : nullptr;
    return publisher != nullptr ? publisher->CoPublisherGetIndexedPointer(id, i, j, key) : nullptr;
}

bool cCollaborator::CoPutValue(int32_t id, int32_t value)
{
    CollaboratorHub* hub = m_hub;
    cCollaborator* publisher = hub != nullptr ? hub->GetPublisher(id) : nullptr;
    if (publisher == nullptr)
        return false;
    // The publisher stores first, so subscribers that read back during the notification see the
    // new value. The old value is not compared, so putting an equal value notifies again.
    publisher->CoPublisherPutValue(id, value);
    hub->NotifySubscribers(id);
    return true;
}

bool cCollaborator::CoPutValueKeyed(int32_t id, int32_t value, uint32_t key)
{
    CollaboratorHub* hub = m_hub;
    cCollaborator* publisher = hub != nullptr ? hub->FindKeyedOrDefaultPublisher(id, key) : nullptr;
    if (publisher == nullptr)
        return false;
    publisher->CoPublisherPutValue(id, value, key);
    // The caller's key is passed on even when the default publisher took the value.
    hub->NotifySubscribersKeyed(id, key);
    return true;
}

bool cCollaborator::CoPutPointer(int32_t id, void* pointer)
{
    CollaboratorHub* hub = m_hub;
    cCollaborator* publisher = hub != nullptr ? hub->GetPublisher(id) : nullptr;
    if (publisher == nullptr)
        return false;
    // The argument's static type void* selects the pointer overload; an integer argument would
    // select the value overload instead.
    publisher->CoPublisherPutValue(id, pointer);
    hub->NotifySubscribers(id);
    return true;
}

bool cCollaborator::CoPutPointerKeyed(int32_t id, void* pointer, uint32_t key)
{
    CollaboratorHub* hub = m_hub;
    cCollaborator* publisher = hub != nullptr ? hub->FindKeyedOrDefaultPublisher(id, key) : nullptr;
    if (publisher == nullptr)
        return false;
    publisher->CoPublisherPutValue(id, pointer, key);
    hub->NotifySubscribersKeyed(id, key);
    return true;
}

bool cCollaborator::CoPutDouble(int32_t id, double value)
{
    // 2.25 travels as 147456; finer detail than 1/65536 is lost, so a value read back may differ
    // slightly from the one put.
    return CoPutValue(id, doubleToFixed(value));
}

bool cCollaborator::CoPutDoubleKeyed(int32_t id, double value, uint32_t key)
{
    return CoPutValueKeyed(id, doubleToFixed(value), key);
}

bool cCollaborator::CoHasPublisher(int32_t id) const
{
    return m_hub != nullptr && m_hub->GetPublisher(id) != nullptr;
}

int32_t cCollaborator::CoLimitValue(int32_t id, int32_t proposed) const
{
    cCollaborator* publisher = m_hub != nullptr ? m_hub->GetPublisher(id) : nullptr;
    // Only asks: nothing is stored and no subscriber is notified, so the caller still has to put
    // the result.
    return publisher != nullptr ? publisher->CoPublisherLimitValue(id, proposed) : 0;
}

double cCollaborator::CoLimitDouble(int32_t id, double proposed) const
{
    // The result lies on the 1/65536 grid even when the publisher leaves the proposal unchanged.
    return fixedToDouble(CoLimitValue(id, doubleToFixed(proposed)));
}

void cCollaborator::CoNotifySubscribers(int32_t id)
{
    // No publisher is looked up here, so unlike CoPostMessage this does not send the publisher its
    // own message first.
    if (m_hub != nullptr)
        m_hub->NotifySubscribers(id);
}

void cCollaborator::CoNotifySubscribersKeyed(int32_t id, uint32_t key)
{
    if (m_hub != nullptr)
        m_hub->NotifySubscribersKeyed(id, key);
}

void cCollaborator::CoAnnouncePublisher(int32_t id)
{
    // Repeats the announcing half of CoPublish without changing who the publisher is.
    if (m_hub != nullptr)
        m_hub->AnnouncePublisher(id);
}

void cCollaborator::CoAnnounceKeyedPublisher(int32_t id, uint32_t key)
{
    if (m_hub != nullptr)
        m_hub->AnnounceKeyedPublisher(id, key);
}

} // namespace vortal
