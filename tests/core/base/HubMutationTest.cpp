// Changes to the hub made by a receiver while a delivery walk is running: the walk must visit every
// subscription that existed at its start and was not removed before it was reached, exactly once, and
// must never touch a removed subscription or a destroyed object (run under AddressSanitizer).

#include "HubProbe.h"
#include "core/base/CollaboratorHub.h"
#include "core/base/cCollaborator.h"

#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

namespace vortal::test {
namespace {

constexpr int32_t kId = 20200;
constexpr uint32_t kKey = 3;
constexpr int kPoster = 9;
constexpr int kNewcomer = 5;

class HubMutationTest : public ::testing::Test
{
public: // the table rows act on the fixture from lambdas
    /// Subscribers 1, 2, 3, 4 subscribe in that order, so a walk meets 4, 3, 2, 1. 9 publishes and posts.
    void SetUp() override
    {
        for (int who = 1; who <= 4; ++who) {
            add(who).CoSubscribeQuiet(kId);
        }
        add(kPoster).CoPublish(kId);
        m_log.clear();
    }

    Probe& add(int who)
    {
        m_probes[who] = std::make_unique<Probe>(&m_hub, who, &m_log);
        return *m_probes[who];
    }
    Probe& at(int who) { return *m_probes.at(who); }
    void destroy(int who) { m_probes.erase(who); }

    /// Posts from a fresh poster (so the poster itself may be destroyed) and returns who received,
    /// without the publisher's own call.
    std::vector<int> post()
    {
        m_log.clear();
        Probe sender(&m_hub, 0, nullptr);
        sender.CoPostMessage(kId);
        return receivers();
    }
    std::vector<int> receivers() const
    {
        std::vector<int> out;
        for (const Call& call : m_log) {
            if (call.who != kPoster)
                out.push_back(call.who);
        }
        return out;
    }

    CollaboratorHub m_hub;
    std::vector<Call> m_log;
    std::map<int, std::unique_ptr<Probe>> m_probes;
};

TEST_F(HubMutationTest, ReceiverChangesSubscriptionsDuringDelivery)
{
    using Action = std::function<void(HubMutationTest&)>;
    struct Row
    {
        const char* name;
        Action action; ///< done by subscriber 3 when it receives (the second one called)
        std::vector<int> first;
        std::vector<int> next;
    };
    const std::vector<Row> rows{
        {"unsubscribes itself",
         [](HubMutationTest& t) { t.at(3).CoUnsubscribe(kId); },
         {4, 3, 2, 1},
         {4, 2, 1}},
        {"unsubscribes one not yet called",
         [](HubMutationTest& t) { t.at(2).CoUnsubscribe(kId); },
         {4, 3, 1},
         {4, 3, 1}},
        {"unsubscribes one already called",
         [](HubMutationTest& t) { t.at(4).CoUnsubscribe(kId); },
         {4, 3, 2, 1},
         {3, 2, 1}},
        {"destroys itself", [](HubMutationTest& t) { t.destroy(3); }, {4, 3, 2, 1}, {4, 2, 1}},
        {"destroys one not yet called", [](HubMutationTest& t) { t.destroy(2); }, {4, 3, 1}, {4, 3, 1}},
        {"destroys one already called", [](HubMutationTest& t) { t.destroy(4); }, {4, 3, 2, 1}, {3, 2, 1}},
        {"destroys the publisher",
         [](HubMutationTest& t) { t.destroy(kPoster); },
         {4, 3, 2, 1},
         {4, 3, 2, 1}},
        {"unsubscribes all others",
         [](HubMutationTest& t) {
             for (int who : {1, 2, 4})
                 t.at(who).CoUnsubscribe(kId);
         },
         {4, 3},
         {3}},
        {"adds a newcomer",
         [](HubMutationTest& t) { t.add(kNewcomer).CoSubscribeQuiet(kId); },
         {4, 3, 2, 1},
         {kNewcomer, 4, 3, 2, 1}},
        {"subscribes itself again",
         [](HubMutationTest& t) { t.at(3).CoSubscribeQuiet(kId); },
         {4, 3, 2, 1},
         {3, 4, 3, 2, 1}},
        {"removes and re-adds one not yet called",
         [](HubMutationTest& t) {
             t.at(2).CoUnsubscribe(kId);
             t.at(2).CoSubscribeQuiet(kId);
         },
         {4, 3, 1},
         {2, 4, 3, 1}},
        {"removes one, then posts again",
         [](HubMutationTest& t) {
             t.at(2).CoUnsubscribe(kId);
             Probe nested(&t.m_hub, 0, nullptr);
             nested.CoPostMessage(kId);
         },
         {4, 3, 4, 3, 1, 1},
         {4, 3, 1}},
        {"destroys every other subscriber and itself",
         [](HubMutationTest& t) {
             for (int who : {1, 2, 4, 3})
                 t.destroy(who);
         },
         {4, 3},
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        m_probes.clear();
        SetUp();
        at(3).m_onReceive = [this, &row] { row.action(*this); };
        EXPECT_EQ(post(), row.first);
        EXPECT_EQ(post(), row.next);
    }
}

TEST_F(HubMutationTest, KeyedWalkSkipsSubscriberDestroyedWhileAsked)
{
    // 6 subscribes keyed; when asked about the keyed publication it destroys itself and so is not called.
    add(6).CoSubscribeKeyedQuiet(kId, kKey);
    add(7).CoSubscribeKeyedQuiet(kId, kKey);
    at(7).m_onAnnounced = [this] { destroy(6); };
    at(6).m_onAnnounced = [this] { destroy(6); };
    add(8).CoPublishKeyed(kId, kKey);
    std::vector<Call> expected{{7, CallKind::AnnouncedKeyed, kId, kKey},
                               {7, CallKind::ReceiveKeyed, kId, kKey}};
    for (int who = 4; who >= 1; --who)
        expected.push_back({who, CallKind::AnnouncedKeyed, kId, kKey});
    EXPECT_EQ(m_log, expected);

    add(10).CoSubscribeKeyedQuiet(kId, kKey);
    at(10).m_onAnnounced = [this] { destroy(10); };
    m_log.clear();
    at(8).CoPublishKeyed(kId, kKey);
    EXPECT_EQ(m_probes.count(10), 0u);
    for (const Call& call : m_log)
        EXPECT_FALSE(call.who == 10 && call.kind == CallKind::ReceiveKeyed);
}

TEST_F(HubMutationTest, PublisherDestroyedWhileStoringStillLetsSubscribersKnow)
{
    // A publisher whose store destroys it: the put still counts and notifies.
    struct Fragile : cCollaborator
    {
        Fragile(CollaboratorHub* hub, std::function<void()> onStore) : cCollaborator(hub), m_onStore(onStore)
        {}
        void CoPublisherPutValue(int32_t, int32_t) override { m_onStore(); }
        std::function<void()> m_onStore;
    };
    auto fragile = std::make_unique<Fragile>(&m_hub, nullptr);
    fragile->m_onStore = [&fragile] { fragile.reset(); };
    fragile->CoPublish(kId);
    m_log.clear();
    Probe sender(&m_hub, 0, nullptr);
    EXPECT_TRUE(sender.CoPutValue(kId, 1));
    EXPECT_EQ(fragile, nullptr);
    EXPECT_EQ(receivers(), (std::vector<int>{4, 3, 2, 1}));
    EXPECT_FALSE(sender.CoHasPublisher(kId));
}

TEST_F(HubMutationTest, SenderDestroyedByReceiverFinishesTheOperation)
{
    auto sender = std::make_unique<Probe>(&m_hub, 0, nullptr);
    at(kPoster).m_onReceive = [&sender] { sender.reset(); };
    sender->CoPostMessage(kId);
    EXPECT_EQ(sender, nullptr);
    EXPECT_EQ(receivers(), (std::vector<int>{4, 3, 2, 1}));
}

TEST_F(HubMutationTest, ThrowingReceiverLeavesTheHubConsistent)
{
    struct Thrower : cCollaborator
    {
        using cCollaborator::cCollaborator;
        void CoReceiveMessage(int32_t) override
        {
            CoUnsubscribe(kId); // removal during the walk, swept when the walk unwinds
            throw std::runtime_error("receiver failed");
        }
    };
    Thrower thrower(&m_hub);
    thrower.CoSubscribeQuiet(kId);
    Probe sender(&m_hub, 0, nullptr);
    EXPECT_THROW(sender.CoPostMessage(kId), std::runtime_error);
    // The walk ended: removals are immediate again and delivery is whole.
    at(2).CoUnsubscribe(kId);
    EXPECT_EQ(post(), (std::vector<int>{4, 3, 1}));
}

} // namespace
} // namespace vortal::test
