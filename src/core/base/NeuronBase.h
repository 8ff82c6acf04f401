/*
 * Restates the posting, subscribing, publishing, getting and putting operations of a hub
 * collaborator as virtual functions, so that a derived class can replace them for callers that
 * hold a NeuronBase. Neuron and Neuron2 build on it: they override the callbacks through which
 * calls come in and leave these outgoing operations as they are. What an operation does is
 * therefore decided in cCollaborator.
 */
#pragma once

#include "core/base/cCollaborator.h"

namespace vortal {

/// A collaborator whose hub operations are virtual: the base of the value holders. Each of these
/// operations forwards to the cCollaborator operation of the same name on this object, so a holder
/// can be handed around as a plain second handle on the hub. Adds no data.
class NeuronBase : public cCollaborator
{
public:
    // Explicit, so that a bare hub pointer does not turn into a holder by conversion.
    explicit NeuronBase(CollaboratorHub* hub) : cCollaborator(hub) {}

    // The class name before the call matters in each of these forwards: it picks the base function
    // and bypasses virtual dispatch. Without it the call would find this same function again and
    // recurse without end.
    virtual void CoPostMessageKeyed(int32_t id, uint32_t key) { cCollaborator::CoPostMessageKeyed(id, key); }
    virtual void CoPostMessage(int32_t id) { cCollaborator::CoPostMessage(id); }
    virtual void CoSubscribeKeyedQuiet(int32_t id, uint32_t key)
    {
        cCollaborator::CoSubscribeKeyedQuiet(id, key);
    }
    virtual void CoSubscribeQuiet(int32_t id) { cCollaborator::CoSubscribeQuiet(id); }
    virtual void CoSubscribeKeyed(int32_t id, uint32_t key) { cCollaborator::CoSubscribeKeyed(id, key); }
    virtual void CoSubscribe(int32_t id) { cCollaborator::CoSubscribe(id); }
    virtual void CoUnsubscribe(int32_t id) { cCollaborator::CoUnsubscribe(id); }
    virtual void CoPublishKeyed(int32_t id, uint32_t key) { cCollaborator::CoPublishKeyed(id, key); }
    virtual void CoPublish(int32_t id) { cCollaborator::CoPublish(id); }
    virtual void CoUnpublish(int32_t id) { cCollaborator::CoUnpublish(id); }
    // The gets are const and work through a const holder; the other operations need a mutable one.
    // An override must repeat the const, or it declares a separate function that callers of this
    // one do not reach.
    virtual int32_t CoGetValueKeyed(int32_t id, uint32_t key) const
    {
        return cCollaborator::CoGetValueKeyed(id, key);
    }
    virtual int32_t CoGetValue(int32_t id) const { return cCollaborator::CoGetValue(id); }
    virtual void* CoGetPointerKeyed(int32_t id, uint32_t key) const
    {
        return cCollaborator::CoGetPointerKeyed(id, key);
    }
    virtual void* CoGetPointer(int32_t id) const { return cCollaborator::CoGetPointer(id); }
    virtual double CoGetDoubleKeyed(int32_t id, uint32_t key) const
    {
        return cCollaborator::CoGetDoubleKeyed(id, key);
    }
    virtual double CoGetDouble(int32_t id) const { return cCollaborator::CoGetDouble(id); }
    virtual bool CoPutValueKeyed(int32_t id, int32_t value, uint32_t key)
    {
        return cCollaborator::CoPutValueKeyed(id, value, key);
    }
    virtual bool CoPutValue(int32_t id, int32_t value) { return cCollaborator::CoPutValue(id, value); }
    virtual bool CoPutPointerKeyed(int32_t id, void* pointer, uint32_t key)
    {
        return cCollaborator::CoPutPointerKeyed(id, pointer, key);
    }
    virtual bool CoPutPointer(int32_t id, void* pointer) { return cCollaborator::CoPutPointer(id, pointer); }
    virtual bool CoPutDoubleKeyed(int32_t id, double value, uint32_t key)
    {
        return cCollaborator::CoPutDoubleKeyed(id, value, key);
    }
    virtual bool CoPutDouble(int32_t id, double value) { return cCollaborator::CoPutDouble(id, value); }
};

} // namespace vortal
