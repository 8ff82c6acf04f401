#pragma once

#include "core/base/NeuronBase.h"

namespace vortal {

/// A value holder: lets an owner of class T take part in the hub under a second identity. The holder
/// publishes or subscribes in its own name (the owner does so through it) and forwards ten hub callbacks
/// to member functions of the owner. Any member pointer may be null: the get then answers 0 or null and
/// the put or receive does nothing (a put through such a holder still counts as stored and notifies the
/// subscribers). The indexed gets, the limit and the announcements keep the base behaviour.
///
/// The owner creates the holder, is not owned by it, and deletes it before it dies; deleting the holder
/// removes every hub entry made in its name.
template <typename T>
class Neuron2 : public NeuronBase
{
public:
    using Receive = void (T::*)(int32_t id);
    using ReceiveKeyed = void (T::*)(int32_t id, uint32_t key);
    using Get = int32_t (T::*)(int32_t id);
    using GetKeyed = int32_t (T::*)(int32_t id, uint32_t key);
    using GetPointer = void* (T::*)(int32_t id);
    using GetPointerKeyed = void* (T::*)(int32_t id, uint32_t key);
    using Put = void (T::*)(int32_t id, int32_t value);
    using PutKeyed = void (T::*)(int32_t id, int32_t value, uint32_t key);
    using PutPointer = void (T::*)(int32_t id, void* pointer);
    using PutPointerKeyed = void (T::*)(int32_t id, void* pointer, uint32_t key);

    Neuron2(CollaboratorHub* hub, T* owner, Receive receive = nullptr, ReceiveKeyed receiveKeyed = nullptr,
            Get get = nullptr, GetKeyed getKeyed = nullptr, GetPointer getPointer = nullptr,
            GetPointerKeyed getPointerKeyed = nullptr, Put put = nullptr, PutKeyed putKeyed = nullptr,
            PutPointer putPointer = nullptr, PutPointerKeyed putPointerKeyed = nullptr)
        : NeuronBase(hub), m_owner(owner), m_receive(receive), m_receiveKeyed(receiveKeyed), m_get(get),
          m_getKeyed(getKeyed), m_getPointer(getPointer), m_getPointerKeyed(getPointerKeyed), m_put(put),
          m_putKeyed(putKeyed), m_putPointer(putPointer), m_putPointerKeyed(putPointerKeyed)
    {}

    int32_t CoPublisherGetValue(int32_t id, uint32_t key) override
    {
        return usable(m_getKeyed) ? (m_owner->*m_getKeyed)(id, key) : 0;
    }
    int32_t CoPublisherGetValue(int32_t id) override { return usable(m_get) ? (m_owner->*m_get)(id) : 0; }
    void* CoPublisherGetPointer(int32_t id, uint32_t key) override
    {
        return usable(m_getPointerKeyed) ? (m_owner->*m_getPointerKeyed)(id, key) : nullptr;
    }
    void* CoPublisherGetPointer(int32_t id) override
    {
        return usable(m_getPointer) ? (m_owner->*m_getPointer)(id) : nullptr;
    }
    void CoPublisherPutValue(int32_t id, int32_t value, uint32_t key) override
    {
        if (usable(m_putKeyed))
            (m_owner->*m_putKeyed)(id, value, key);
    }
    void CoPublisherPutValue(int32_t id, int32_t value) override
    {
        if (usable(m_put))
            (m_owner->*m_put)(id, value);
    }
    void CoPublisherPutValue(int32_t id, void* pointer, uint32_t key) override
    {
        if (usable(m_putPointerKeyed))
            (m_owner->*m_putPointerKeyed)(id, pointer, key);
    }
    void CoPublisherPutValue(int32_t id, void* pointer) override
    {
        if (usable(m_putPointer))
            (m_owner->*m_putPointer)(id, pointer);
    }
    void CoReceiveMessage(int32_t id, uint32_t key) override
    {
        if (usable(m_receiveKeyed))
            (m_owner->*m_receiveKeyed)(id, key);
    }
    void CoReceiveMessage(int32_t id) override
    {
        if (usable(m_receive))
            (m_owner->*m_receive)(id);
    }

private:
    template <typename Member>
    bool usable(Member member) const
    {
        return m_owner != nullptr && member != nullptr;
    }

    T* m_owner;
    const Receive m_receive;
    const ReceiveKeyed m_receiveKeyed;
    const Get m_get;
    const GetKeyed m_getKeyed;
    const GetPointer m_getPointer;
    const GetPointerKeyed m_getPointerKeyed;
    const Put m_put;
    const PutKeyed m_putKeyed;
    const PutPointer m_putPointer;
    const PutPointerKeyed m_putPointerKeyed;
};

} // namespace vortal
