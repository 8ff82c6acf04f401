// Value holders: forwarding of hub callbacks to the owner's member functions, null member pointers,
// and the holder's own identity on the hub.

#include "core/base/Neuron.h"

#include "HubProbe.h"
#include "core/base/CollaboratorHub.h"
#include "core/base/Neuron2.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace vortal::test {
namespace {

constexpr int32_t kId = 20300;
constexpr uint32_t kKey = 4;

/// An owner that records what its holder forwards.
struct Owner
{
    std::vector<std::string> calls;
    int stored = 0;
    int pointerCell = -1;

    void receive(int32_t id) { calls.push_back("receive " + std::to_string(id)); }
    void receiveKeyed(int32_t id, uint32_t key)
    {
        calls.push_back("receive " + std::to_string(id) + " key " + std::to_string(key));
    }
    int32_t get(int32_t) { return 11; }
    int32_t getKeyed(int32_t, uint32_t key) { return 20 + static_cast<int32_t>(key); }
    void* getPointer(int32_t) { return cellPointer(1); }
    void* getPointerKeyed(int32_t, uint32_t) { return cellPointer(2); }
    void put(int32_t, int32_t v) { stored = v; }
    void putKeyed(int32_t, int32_t v, uint32_t key) { stored = v * 100 + static_cast<int32_t>(key); }
    void putPointer(int32_t, void* p) { pointerCell = static_cast<int>(cellIndex(p)); }
    void putPointerKeyed(int32_t, void* p, uint32_t) { pointerCell = 10 + static_cast<int>(cellIndex(p)); }
};

class NeuronTest : public ::testing::Test
{
protected:
    CollaboratorHub m_hub;
    Owner m_owner;
    std::vector<Call> m_log;
    Probe m_client{&m_hub, 1, &m_log};
};

TEST_F(NeuronTest, FullHolderForwardsEveryCallback)
{
    Neuron2<Owner> holder(&m_hub, &m_owner, &Owner::receive, &Owner::receiveKeyed, &Owner::get,
                          &Owner::getKeyed, &Owner::getPointer, &Owner::getPointerKeyed, &Owner::put,
                          &Owner::putKeyed, &Owner::putPointer, &Owner::putPointerKeyed);
    holder.CoPublish(kId);
    holder.CoPublishKeyed(kId, kKey);

    EXPECT_EQ(m_client.CoGetValue(kId), 11);
    EXPECT_EQ(m_client.CoGetValueKeyed(kId, kKey), 24);
    EXPECT_EQ(m_client.CoGetPointer(kId), cellPointer(1));
    EXPECT_EQ(m_client.CoGetPointerKeyed(kId, kKey), cellPointer(2));
    EXPECT_TRUE(m_client.CoPutValue(kId, 5));
    EXPECT_EQ(m_owner.stored, 5);
    EXPECT_TRUE(m_client.CoPutValueKeyed(kId, 5, kKey));
    EXPECT_EQ(m_owner.stored, 504);
    EXPECT_TRUE(m_client.CoPutPointer(kId, cellPointer(3)));
    EXPECT_EQ(m_owner.pointerCell, 3);
    EXPECT_TRUE(m_client.CoPutPointerKeyed(kId, cellPointer(3), kKey));
    EXPECT_EQ(m_owner.pointerCell, 13);
    m_client.CoPostMessage(kId);
    m_client.CoPostMessageKeyed(kId, kKey);
    EXPECT_EQ(m_owner.calls, (std::vector<std::string>{"receive 20300", "receive 20300 key 4"}));
    // Base behaviour stays for the indexed gets, the limit and the announcements.
    EXPECT_EQ(m_client.CoGetIndexedValue(kId, 1, 1, kKey), 0);
    EXPECT_EQ(m_client.CoGetIndexedPointer(kId, 1, 1, kKey), nullptr);
    EXPECT_EQ(m_client.CoLimitValue(kId, 77), 77);
    EXPECT_FALSE(holder.CoPublisherAnnounced(kId));
}

TEST_F(NeuronTest, NullMemberPointersAnswerNothingButPublisherStillCounts)
{
    // As the scanner mixin's holder: value gets and puts set, pointer gets and the keyed pointer put null.
    Neuron2<Owner> holder(&m_hub, &m_owner, &Owner::receive, &Owner::receiveKeyed, &Owner::get,
                          &Owner::getKeyed, nullptr, nullptr, &Owner::put, nullptr, &Owner::putPointer,
                          nullptr);
    holder.CoPublish(kId);
    holder.CoPublishKeyed(kId, kKey);
    m_client.CoSubscribeQuiet(kId);
    m_client.CoSubscribeKeyedQuiet(kId, kKey);

    EXPECT_EQ(m_client.CoGetValue(kId), 11);
    EXPECT_EQ(m_client.CoGetPointer(kId), nullptr);
    EXPECT_EQ(m_client.CoGetPointerKeyed(kId, kKey), nullptr);
    // A keyed put to a holder without a keyed put: a publisher exists, so true, and subscribers hear of it.
    m_log.clear();
    EXPECT_TRUE(m_client.CoPutValueKeyed(kId, 9, kKey));
    EXPECT_TRUE(m_client.CoPutPointerKeyed(kId, cellPointer(4), kKey));
    EXPECT_EQ(m_owner.stored, 0);
    EXPECT_EQ(m_owner.pointerCell, -1);
    EXPECT_EQ(m_log, (std::vector<Call>{{1, CallKind::ReceiveKeyed, kId, kKey},
                                        {1, CallKind::ReceiveKeyed, kId, kKey},
                                        {1, CallKind::ReceiveKeyed, kId, kKey},
                                        {1, CallKind::ReceiveKeyed, kId, kKey}}));
}

TEST_F(NeuronTest, ReceiveOnlyHolderAnswersZeroAndGetsPosts)
{
    // As a pipe's holder: receive(id) only.
    Neuron2<Owner> holder(&m_hub, &m_owner, &Owner::receive);
    holder.CoPublish(kId);
    EXPECT_EQ(m_client.CoGetValue(kId), 0);
    EXPECT_EQ(m_client.CoGetValueKeyed(kId, kKey), 0);
    m_client.CoPostMessage(kId);
    m_client.CoPostMessageKeyed(kId, kKey);
    EXPECT_EQ(m_owner.calls, (std::vector<std::string>{"receive 20300"}));
}

TEST_F(NeuronTest, HolderWithoutOwnerDoesNothing)
{
    Neuron2<Owner> holder(&m_hub, nullptr, &Owner::receive, &Owner::receiveKeyed, &Owner::get,
                          &Owner::getKeyed);
    holder.CoPublish(kId);
    EXPECT_EQ(m_client.CoGetValue(kId), 0);
    EXPECT_TRUE(m_client.CoPutValue(kId, 3));
    m_client.CoPostMessage(kId);
    EXPECT_TRUE(m_owner.calls.empty());
}

TEST_F(NeuronTest, SmallHolderForwardsUnkeyedValuesAndMessagesOnly)
{
    Neuron<Owner> holder(&m_hub, &m_owner, &Owner::receive, &Owner::get, &Owner::put);
    holder.CoPublish(kId);
    holder.CoPublishKeyed(kId, kKey);
    EXPECT_EQ(m_client.CoGetValue(kId), 11);
    EXPECT_EQ(m_client.CoGetValueKeyed(kId, kKey), 0);
    EXPECT_EQ(m_client.CoGetPointer(kId), nullptr);
    EXPECT_TRUE(m_client.CoPutValue(kId, 8));
    EXPECT_EQ(m_owner.stored, 8);
    EXPECT_TRUE(m_client.CoPutValueKeyed(kId, 9, kKey));
    EXPECT_EQ(m_owner.stored, 8);
    m_client.CoPostMessage(kId);
    m_client.CoPostMessageKeyed(kId, kKey);
    EXPECT_EQ(m_owner.calls, (std::vector<std::string>{"receive 20300"}));
}

TEST_F(NeuronTest, HolderIsASecondIdentityThatLeavesWithIt)
{
    // Through a holder's virtual operations an owner reads and posts as the holder, not as itself.
    auto holder = std::make_unique<Neuron<Owner>>(&m_hub, &m_owner, &Owner::receive);
    NeuronBase& handle = *holder;
    m_client.CoPublish(kId);
    handle.CoSubscribe(kId); // current value announced at once: the publisher is someone else
    EXPECT_EQ(m_owner.calls.size(), 1u);
    EXPECT_EQ(handle.CoGetValue(kId), answerOf(1, kId, 0));
    EXPECT_DOUBLE_EQ(handle.CoGetDouble(kId), answerOf(1, kId, 0) / 65536.0);
    handle.CoPublish(kId + 1);
    handle.CoPostMessage(kId + 1); // the holder is the publisher: it does not receive its own post
    EXPECT_EQ(m_owner.calls.size(), 1u);
    holder.reset();
    m_log.clear();
    EXPECT_FALSE(m_client.CoHasPublisher(kId + 1));
    m_client.CoPostMessage(kId); // its subscription is gone with it
    EXPECT_TRUE(m_log.empty());
    EXPECT_EQ(m_owner.calls.size(), 1u);
}

} // namespace
} // namespace vortal::test
