#pragma once

#include "core/base/NeuronBase.h"

namespace vortal {

/// A small value holder: forwards unkeyed messages, unkeyed value gets and unkeyed value puts to member
/// functions of its owner T; every other callback keeps the base behaviour. A null member pointer makes
/// the get answer 0 and the put or receive do nothing. Used also as a plain second handle on the hub.
template <typename T>
class Neuron : public NeuronBase
{
public:
    using Receive = void (T::*)(int32_t id);
    using Get = int32_t (T::*)(int32_t id);
    using Put = void (T::*)(int32_t id, int32_t value);

    Neuron(CollaboratorHub* hub, T* owner, Receive receive = nullptr, Get get = nullptr, Put put = nullptr)
        : NeuronBase(hub), m_owner(owner), m_receive(receive), m_get(get), m_put(put)
    {}

    using NeuronBase::CoPublisherGetValue;
    using NeuronBase::CoPublisherPutValue;
    using NeuronBase::CoReceiveMessage;

    int32_t CoPublisherGetValue(int32_t id) override
    {
        return m_owner != nullptr && m_get != nullptr ? (m_owner->*m_get)(id) : 0;
    }
    void CoPublisherPutValue(int32_t id, int32_t value) override
    {
        if (m_owner != nullptr && m_put != nullptr)
            (m_owner->*m_put)(id, value);
    }
    void CoReceiveMessage(int32_t id) override
    {
        if (m_owner != nullptr && m_receive != nullptr)
            (m_owner->*m_receive)(id);
    }

private:
    T* m_owner;
    const Receive m_receive;
    const Get m_get;
    const Put m_put;
};

} // namespace vortal
