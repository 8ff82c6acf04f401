// Observable rules of the collaborator hub: who answers gets and puts, who is told of puts, posts,
// subscriptions and publications, and in which order.

#include "core/base/CollaboratorHub.h"

#include "HubProbe.h"
#include "core/base/FixedPoint.h"
#include "core/base/MessageIds.h"
#include "core/base/cCollaborator.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace vortal::test {
namespace {

constexpr int32_t kId = 20100;
constexpr int32_t kOtherId = 20101;
constexpr uint32_t kKey = 7;
constexpr uint32_t kOtherKey = 8;

using Log = std::vector<Call>;

class HubTest : public ::testing::Test
{
protected:
    Probe& make(int who)
    {
        m_probes.push_back(std::make_unique<Probe>(&m_hub, who, &m_log));
        return *m_probes.back();
    }
    Log take()
    {
        Log out;
        out.swap(m_log);
        return out;
    }

    CollaboratorHub m_hub;
    Log m_log;
    std::vector<std::unique_ptr<Probe>> m_probes;
};

TEST_F(HubTest, GetsWithoutPublisherAnswerNothingAndCreateNoNode)
{
    Probe& asker = make(1);
    EXPECT_EQ(asker.CoGetValue(kId), 0);
    EXPECT_EQ(asker.CoGetValueKeyed(kId, kKey), 0);
    EXPECT_EQ(asker.CoGetPointer(kId), nullptr);
    EXPECT_EQ(asker.CoGetPointerKeyed(kId, kKey), nullptr);
    EXPECT_EQ(asker.CoGetDouble(kId), 0.0);
    EXPECT_EQ(asker.CoGetDoubleKeyed(kId, kKey), 0.0);
    EXPECT_EQ(asker.CoGetIndexedValue(kId, 1, 2, kKey), 0);
    EXPECT_EQ(asker.CoGetIndexedPointer(kId, 1, 2, kKey), nullptr);
    EXPECT_EQ(asker.CoLimitValue(kId, 1234), 0);
    EXPECT_EQ(asker.CoLimitDouble(kId, 3.5), 0.0);
    EXPECT_FALSE(asker.CoHasPublisher(kId));
    asker.CoUnsubscribe(kId);
    asker.CoUnpublish(kId);
    asker.CoUnpublishKeyed(kId, kKey);
    EXPECT_EQ(m_hub.NodeCount(), 0u);
    EXPECT_TRUE(take().empty());
}

TEST_F(HubTest, PutWithoutPublisherFailsAndNotifiesNobody)
{
    Probe& sub = make(1);
    Probe& keyedSub = make(2);
    sub.CoSubscribeQuiet(kId);
    keyedSub.CoSubscribeKeyedQuiet(kId, kKey);
    EXPECT_FALSE(sub.CoPutValue(kId, 5));
    EXPECT_FALSE(sub.CoPutValueKeyed(kId, 5, kKey));
    EXPECT_FALSE(sub.CoPutPointer(kId, cellPointer(3)));
    EXPECT_FALSE(sub.CoPutPointerKeyed(kId, cellPointer(3), kKey));
    EXPECT_FALSE(sub.CoPutDouble(kId, 1.5));
    EXPECT_FALSE(sub.CoPutDoubleKeyed(kId, 1.5, kKey));
    EXPECT_TRUE(take().empty());
}

TEST_F(HubTest, PostWithoutPublisherStillReachesSubscribers)
{
    Probe& sub = make(1);
    Probe& poster = make(2);
    sub.CoSubscribeQuiet(kId);
    poster.CoPostMessage(kId);
    EXPECT_EQ(take(), (Log{{1, CallKind::Receive, kId}}));
}

TEST_F(HubTest, KeyedGetFallsBackToDefaultButIndexedGetDoesNot)
{
    Probe& fallback = make(1);
    Probe& keyed = make(2);
    Probe& asker = make(3);
    fallback.CoPublish(kId);
    keyed.CoPublishKeyed(kId, kKey);
    take();

    struct Row
    {
        uint32_t key;
        int answerer;
    };
    for (const Row row : {Row{kKey, 2}, Row{kOtherKey, 1}}) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(asker.CoGetValueKeyed(kId, row.key), answerOf(row.answerer, kId, row.key));
        EXPECT_EQ(asker.CoGetPointerKeyed(kId, row.key), cellPointer(row.answerer));
        EXPECT_EQ(take(), (Log{{row.answerer, CallKind::GetKeyed, kId, row.key},
                               {row.answerer, CallKind::GetPointerKeyed, kId, row.key}}));
    }
    // Indexed gets: only the keyed publisher for the key answers.
    EXPECT_EQ(asker.CoGetIndexedValue(kId, 2, 3, kKey), answerOf(2, kId, kKey) + 1);
    EXPECT_EQ(asker.CoGetIndexedPointer(kId, 2, 3, kKey), cellPointer(2 + 32));
    EXPECT_EQ(asker.CoGetIndexedValue(kId, 2, 3, kOtherKey), 0);
    EXPECT_EQ(asker.CoGetIndexedPointer(kId, 2, 3, kOtherKey), nullptr);
    EXPECT_EQ(take(), (Log{{2, CallKind::GetIndexed, kId, kKey, 2003},
                           {2, CallKind::GetIndexedPointer, kId, kKey, 2003}}));
    // Unkeyed operations ignore keyed publishers.
    fallback.CoUnpublish(kId);
    EXPECT_EQ(asker.CoGetValue(kId), 0);
    EXPECT_FALSE(asker.CoHasPublisher(kId));
    EXPECT_FALSE(asker.CoPutValue(kId, 1));
    EXPECT_EQ(asker.CoLimitValue(kId, 10), 0);
    EXPECT_TRUE(take().empty());
}

TEST_F(HubTest, NewestKeyedPublisherAnswersUntilItUnpublishes)
{
    Probe& first = make(1);
    Probe& second = make(2);
    Probe& asker = make(3);
    first.CoPublishKeyed(kId, kKey);
    second.CoPublishKeyed(kId, kKey);
    EXPECT_EQ(asker.CoGetValueKeyed(kId, kKey), answerOf(2, kId, kKey));
    second.CoUnpublishKeyed(kId, kKey);
    EXPECT_EQ(asker.CoGetValueKeyed(kId, kKey), answerOf(1, kId, kKey));
    first.CoUnpublishKeyed(kId, kKey);
    EXPECT_EQ(asker.CoGetValueKeyed(kId, kKey), 0);
}

TEST_F(HubTest, DefaultPublisherIsReplacedSilentlyAndOnlyOwnerUnpublishes)
{
    Probe& first = make(1);
    Probe& second = make(2);
    first.CoPublish(kId);
    second.CoPublish(kId);
    first.CoUnpublish(kId);
    EXPECT_EQ(first.CoGetValue(kId), answerOf(2, kId, 0));
    second.CoUnpublish(kId);
    EXPECT_FALSE(first.CoHasPublisher(kId));
    EXPECT_EQ(take(), (Log{{2, CallKind::Get, kId}}));
}

TEST_F(HubTest, PosterSkipsItselfOnlyAsPublisher)
{
    Probe& poster = make(1);
    poster.CoPublish(kId);
    poster.CoPostMessage(kId);
    poster.CoPostMessageKeyed(kId, kKey);
    EXPECT_TRUE(take().empty());
    poster.CoSubscribeQuiet(kId);
    poster.CoPostMessage(kId);
    poster.CoPostMessageKeyed(kId, kKey);
    EXPECT_EQ(take(), (Log{{1, CallKind::Receive, kId}, {1, CallKind::ReceiveKeyed, kId, kKey}}));
    // Another poster reaches the publisher first, then the subscribers.
    Probe& other = make(2);
    other.CoPostMessage(kId);
    EXPECT_EQ(take(), (Log{{1, CallKind::Receive, kId}, {1, CallKind::Receive, kId}}));
}

TEST_F(HubTest, PutStoresThenNotifiesWithoutCallingPublisherReceive)
{
    Probe& publisher = make(1);
    Probe& sub = make(2);
    publisher.CoPublish(kId);
    sub.CoSubscribeQuiet(kId);
    EXPECT_TRUE(sub.CoPutValue(kId, 42));
    EXPECT_TRUE(sub.CoPutPointer(kId, cellPointer(5)));
    EXPECT_TRUE(sub.CoPutDouble(kId, 0.25));
    EXPECT_EQ(take(), (Log{{1, CallKind::Put, kId, 0, 42},
                           {2, CallKind::Receive, kId},
                           {1, CallKind::PutPointer, kId, 0, 5},
                           {2, CallKind::Receive, kId},
                           {1, CallKind::Put, kId, 0, 16384},
                           {2, CallKind::Receive, kId}}));
}

// Which subscribers a put or post reaches, and through which receive form.
TEST_F(HubTest, DeliveryReachesByKeyTable)
{
    Probe& publisher = make(9);
    Probe& unkeyed = make(1);
    Probe& sameKey = make(2);
    Probe& otherKey = make(3);
    Probe& otherId = make(4);
    publisher.CoPublish(kId);
    unkeyed.CoSubscribeQuiet(kId);
    sameKey.CoSubscribeKeyedQuiet(kId, kKey);
    otherKey.CoSubscribeKeyedQuiet(kId, kOtherKey);
    otherId.CoSubscribeQuiet(kOtherId);

    const Log keyedDelivery{{2, CallKind::ReceiveKeyed, kId, kKey}, {1, CallKind::ReceiveKeyed, kId, kKey}};
    const Log unkeyedDelivery{{1, CallKind::Receive, kId}};
    struct Row
    {
        const char* name;
        std::function<void(Probe&)> op;
        Log expected;
    };
    const std::vector<Row> rows{
        {"post", [](Probe& p) { p.CoPostMessage(kId); },
         Log{{9, CallKind::Receive, kId}, unkeyedDelivery[0]}},
        {"keyed post", [](Probe& p) { p.CoPostMessageKeyed(kId, kKey); },
         Log{{9, CallKind::ReceiveKeyed, kId, kKey}, keyedDelivery[0], keyedDelivery[1]}},
        {"put", [](Probe& p) { EXPECT_TRUE(p.CoPutValue(kId, 3)); },
         Log{{9, CallKind::Put, kId, 0, 3}, unkeyedDelivery[0]}},
        {"keyed put", [](Probe& p) { EXPECT_TRUE(p.CoPutValueKeyed(kId, 3, kKey)); },
         Log{{9, CallKind::PutKeyed, kId, kKey, 3}, keyedDelivery[0], keyedDelivery[1]}},
        {"keyed pointer put", [](Probe& p) { EXPECT_TRUE(p.CoPutPointerKeyed(kId, cellPointer(4), kKey)); },
         Log{{9, CallKind::PutPointerKeyed, kId, kKey, 4}, keyedDelivery[0], keyedDelivery[1]}},
        {"keyed double put", [](Probe& p) { EXPECT_TRUE(p.CoPutDoubleKeyed(kId, -0.25, kKey)); },
         Log{{9, CallKind::PutKeyed, kId, kKey, -16384}, keyedDelivery[0], keyedDelivery[1]}},
        {"notify", [](Probe& p) { p.CoNotifySubscribers(kId); }, unkeyedDelivery},
        {"keyed notify", [](Probe& p) { p.CoNotifySubscribersKeyed(kId, kKey); }, keyedDelivery},
    };
    Probe& caller = make(5);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.op(caller);
        EXPECT_EQ(take(), row.expected);
    }
}

TEST_F(HubTest, NewestSubscriberFirstAndDuplicatesCountTwice)
{
    Probe& a = make(1);
    Probe& b = make(2);
    Probe& c = make(3);
    a.CoSubscribeQuiet(kId);
    b.CoSubscribeQuiet(kId);
    c.CoSubscribeQuiet(kId);
    a.CoSubscribeQuiet(kId);
    a.CoPostMessage(kId);
    EXPECT_EQ(take(), (Log{{1, CallKind::Receive, kId},
                           {3, CallKind::Receive, kId},
                           {2, CallKind::Receive, kId},
                           {1, CallKind::Receive, kId}}));
    a.CoUnsubscribe(kId);
    a.CoPostMessage(kId);
    EXPECT_EQ(take(), (Log{{3, CallKind::Receive, kId}, {2, CallKind::Receive, kId}}));
}

TEST_F(HubTest, UnsubscribeRemovesKeyedAndUnkeyedSubscriptionsOfThatIdOnly)
{
    Probe& sub = make(1);
    sub.CoSubscribeQuiet(kId);
    sub.CoSubscribeKeyedQuiet(kId, kKey);
    sub.CoSubscribeQuiet(kOtherId);
    sub.CoUnsubscribe(kId);
    sub.CoPostMessageKeyed(kId, kKey);
    sub.CoPostMessage(kOtherId);
    EXPECT_EQ(take(), (Log{{1, CallKind::Receive, kOtherId}}));
}

TEST_F(HubTest, SubscribeDeliversCurrentValueOnlyFromMatchingPublisher)
{
    struct Row
    {
        const char* name;
        bool defaultPublisher;
        bool keyedPublisher;
        std::function<void(Probe&)> subscribe;
        Log expected;
    };
    const std::vector<Row> rows{
        {"subscribe, default publisher", true, false, [](Probe& p) { p.CoSubscribe(kId); },
         Log{{1, CallKind::Receive, kId}}},
        {"subscribe, keyed publisher only", false, true, [](Probe& p) { p.CoSubscribe(kId); }, Log{}},
        {"quiet subscribe", true, true, [](Probe& p) { p.CoSubscribeQuiet(kId); }, Log{}},
        {"keyed subscribe, keyed publisher", false, true, [](Probe& p) { p.CoSubscribeKeyed(kId, kKey); },
         Log{{1, CallKind::ReceiveKeyed, kId, kKey}}},
        {"keyed subscribe, other key", false, true, [](Probe& p) { p.CoSubscribeKeyed(kId, kOtherKey); },
         Log{}},
        {"keyed subscribe, default publisher only", true, false,
         [](Probe& p) { p.CoSubscribeKeyed(kId, kKey); }, Log{}},
        {"quiet keyed subscribe", true, true, [](Probe& p) { p.CoSubscribeKeyedQuiet(kId, kKey); }, Log{}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CollaboratorHub hub;
        Log log;
        Probe subscriber(&hub, 1, &log);
        Probe publisher(&hub, 2, &log);
        if (row.defaultPublisher)
            publisher.CoPublish(kId);
        if (row.keyedPublisher)
            publisher.CoPublishKeyed(kId, kKey);
        row.subscribe(subscriber);
        EXPECT_EQ(log, row.expected);
    }
}

TEST_F(HubTest, SubscribingToOwnPublicationMakesNoImmediateCall)
{
    Probe& self = make(1);
    self.CoPublish(kId);
    self.CoPublishKeyed(kId, kKey);
    self.CoSubscribe(kId);
    self.CoSubscribeKeyed(kId, kKey);
    EXPECT_TRUE(take().empty());
}

TEST_F(HubTest, PublishAnnouncesToWaitingSubscribers)
{
    Probe& unkeyed = make(1);
    Probe& sameKey = make(2);
    Probe& otherKey = make(3);
    Probe& claims = make(4);
    claims.m_announcedAnswer = true;
    unkeyed.CoSubscribeQuiet(kId);
    sameKey.CoSubscribeKeyedQuiet(kId, kKey);
    otherKey.CoSubscribeKeyedQuiet(kId, kOtherKey);
    claims.CoSubscribeKeyedQuiet(kId, kKey);
    claims.CoSubscribeQuiet(kId);

    Probe& publisher = make(9);
    publisher.CoPublish(kId);
    EXPECT_EQ(
        take(),
        (Log{{4, CallKind::Announced, kId}, {1, CallKind::Announced, kId}, {1, CallKind::Receive, kId}}));

    publisher.CoPublishKeyed(kId, kKey);
    EXPECT_EQ(take(), (Log{{4, CallKind::AnnouncedKeyed, kId, kKey},
                           {4, CallKind::AnnouncedKeyed, kId, kKey},
                           {3, CallKind::AnnouncedKeyed, kId, kKey},
                           {2, CallKind::AnnouncedKeyed, kId, kKey},
                           {2, CallKind::ReceiveKeyed, kId, kKey},
                           {1, CallKind::AnnouncedKeyed, kId, kKey}}));
}

TEST_F(HubTest, DestroyedPublisherLeavesIdWithoutPublisher)
{
    Probe& asker = make(1);
    auto publisher = std::make_unique<Probe>(&m_hub, 2, &m_log);
    auto subscriber = std::make_unique<Probe>(&m_hub, 3, &m_log);
    publisher->CoPublish(kId);
    publisher->CoPublishKeyed(kId, kKey);
    publisher->CoSubscribeQuiet(kOtherId);
    subscriber->CoSubscribeQuiet(kOtherId);
    publisher.reset();
    take();
    EXPECT_EQ(asker.CoGetValue(kId), 0);
    EXPECT_EQ(asker.CoGetValueKeyed(kId, kKey), 0);
    EXPECT_FALSE(asker.CoHasPublisher(kId));
    asker.CoPostMessage(kOtherId);
    EXPECT_EQ(take(), (Log{{3, CallKind::Receive, kOtherId}}));
}

TEST_F(HubTest, LimitAsksDefaultPublisherInFixedPoint)
{
    Probe& publisher = make(3);
    publisher.CoPublish(kId);
    EXPECT_EQ(publisher.CoLimitValue(kId, 100), limitOf(3, 100));
    // 1.0 is 65536; the probe halves it and adds 3 units of 1/65536.
    EXPECT_DOUBLE_EQ(publisher.CoLimitDouble(kId, 1.0), (32768.0 + 3.0) / 65536.0);
    EXPECT_EQ(take(), (Log{{3, CallKind::Limit, kId, 0, 100}, {3, CallKind::Limit, kId, 0, 65536}}));
}

TEST_F(HubTest, DoublesTravelAsFixedPointAndSaturate)
{
    // A publisher that keeps what it is given and answers it back.
    struct Store : cCollaborator
    {
        using cCollaborator::cCollaborator;
        int32_t value = 0;
        void CoPublisherPutValue(int32_t, int32_t v) override { value = v; }
        int32_t CoPublisherGetValue(int32_t) override { return value; }
    };
    Store store(&m_hub);
    store.CoPublish(kId);
    struct Row
    {
        double put;
        double read;
    };
    for (const Row row : {Row{1.5, 1.5}, Row{-2.0 / 65536.0, -2.0 / 65536.0}, Row{1.0 / 131072.0, 0.0},
                          Row{40000.0, 2147483647.0 / 65536.0}, Row{-40000.0, -32768.0}}) {
        SCOPED_TRACE(row.put);
        EXPECT_TRUE(store.CoPutDouble(kId, row.put));
        EXPECT_EQ(store.CoGetDouble(kId), row.read);
    }
}

TEST(HubNullTest, CollaboratorWithoutHubAnswersNothing)
{
    Log log;
    Probe lonely(nullptr, 1, &log);
    EXPECT_EQ(lonely.CoGetValue(kId), 0);
    EXPECT_EQ(lonely.CoGetValueKeyed(kId, kKey), 0);
    EXPECT_EQ(lonely.CoGetPointer(kId), nullptr);
    EXPECT_EQ(lonely.CoGetPointerKeyed(kId, kKey), nullptr);
    EXPECT_EQ(lonely.CoGetDouble(kId), 0.0);
    EXPECT_EQ(lonely.CoGetIndexedValue(kId, 0, 0, kKey), 0);
    EXPECT_FALSE(lonely.CoPutValue(kId, 1));
    EXPECT_FALSE(lonely.CoPutValueKeyed(kId, 1, kKey));
    EXPECT_FALSE(lonely.CoPutPointer(kId, nullptr));
    EXPECT_FALSE(lonely.CoPutDouble(kId, 1.0));
    EXPECT_EQ(lonely.CoLimitValue(kId, 9), 0);
    EXPECT_FALSE(lonely.CoHasPublisher(kId));
    // Posting, subscribing and publishing without a hub do nothing rather than fail.
    lonely.CoPublish(kId);
    lonely.CoPublishKeyed(kId, kKey);
    lonely.CoSubscribe(kId);
    lonely.CoSubscribeKeyed(kId, kKey);
    lonely.CoPostMessage(kId);
    lonely.CoPostMessageKeyed(kId, kKey);
    lonely.CoUnsubscribe(kId);
    lonely.CoUnpublish(kId);
    EXPECT_TRUE(log.empty());
}

TEST(HubOrderTest, IdsAreFoundWhateverTheOrderOfFirstUse)
{
    // Signed ids in a scrambled order, including negatives and the limits of int32.
    const std::vector<int32_t> ids{kIMcancelLevel,  -5,        INT32_MAX,      0,
                                   kMessageIdFirst, INT32_MIN, kMessageIdLast, 17};
    CollaboratorHub hub;
    std::vector<std::unique_ptr<Probe>> publishers;
    for (size_t n = 0; n < ids.size(); ++n) {
        publishers.push_back(std::make_unique<Probe>(&hub, static_cast<int>(n + 1), nullptr));
        publishers.back()->CoPublish(ids[n]);
    }
    EXPECT_EQ(hub.NodeCount(), ids.size());
    Probe asker(&hub, 99, nullptr);
    for (size_t n = 0; n < ids.size(); ++n)
        EXPECT_EQ(asker.CoGetValue(ids[n]), answerOf(static_cast<int>(n + 1), ids[n], 0)) << ids[n];
    EXPECT_EQ(asker.CoGetValue(1), 0);
}

} // namespace
} // namespace vortal::test
