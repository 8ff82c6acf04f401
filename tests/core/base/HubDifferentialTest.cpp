// Randomized differential test: random sequences of hub operations run against the real hub and
// against a plain reference model written here (lists kept newest first, walks over a snapshot of
// entry serial numbers). Every callback the hub makes, every result and the number of registered ids
// must agree. Receivers also change the hub during deliveries (one-shot reactions).

#include "HubProbe.h"
#include "core/base/CollaboratorHub.h"
#include "core/base/cCollaborator.h"

#include <algorithm>
#include <array>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <vector>

namespace vortal::test {
namespace {

constexpr int kProbeCount = 5;
// Few ids and keys make random steps meet on the same node often. Key 0 is also what the model
// stores for unkeyed subscribers, so only the keyed flag tells those two cases apart.
constexpr std::array<int32_t, 4> kIds{20005, -3, 20530, 7};
constexpr std::array<uint32_t, 3> kKeys{0, 1, 2};
constexpr int kSequences = 200;
constexpr int kStepsPerSequence = 300;

// Reactions only remove registrations or subscribe quietly, so in the model a reaction never
// starts a nested delivery. Count is the bound for the random pick and is never drawn.
enum class Reaction
{
    UnsubscribeSelf,
    UnsubscribeOther,
    SubscribeSelfQuiet,
    UnpublishSelf,
    Count
};

// A reaction waiting for the next delivery to its probe. The id is the one it acts on, which may
// differ from the id of the message that triggers it; other matters only for UnsubscribeOther.
struct Armed
{
    Reaction kind;
    int other;
    int32_t id;
};

// ---- Reference model ---------------------------------------------------------------------------------

struct RefSubscriber
{
    // Tells apart two subscriptions of the same probe, so one removed and added again during a
    // walk counts as new.
    uint64_t serial;
    int who;
    uint32_t key;
    bool keyed;
};

// State of one id. There is a single default publisher, with -1 for none, while keyed publishers
// form a list that may hold the same pair more than once.
struct RefNode
{
    int defaultPublisher = -1;
    std::vector<std::pair<int, uint32_t>> keyedPublishers; // newest first
    std::vector<RefSubscriber> subscribers;                // newest first
};

class Reference
{
public:
    // Nodes are created by subscribing or publishing and never erased, even when they become
    // empty, because the size is compared with the hub's NodeCount.
    std::map<int32_t, RefNode> nodes;
    std::vector<Call> log;
    // True means the probe declines the delivery that would otherwise follow an announcement.
    std::array<bool, kProbeCount> announcedAnswer{};
    std::array<std::optional<Armed>, kProbeCount> armed{};

    // Lookups go through here because operator[] would create a node and upset the node count.
    RefNode* find(int32_t id)
    {
        auto it = nodes.find(id);
        return it == nodes.end() ? nullptr : &it->second;
    }
    // The list is newest first, so the latest publisher of a key wins; once it unpublishes, an
    // older one answers again.
    int keyedPublisher(int32_t id, uint32_t key)
    {
        RefNode* n = find(id);
        if (n == nullptr)
            return -1;
        for (auto& [who, k] : n->keyedPublishers) {
            if (k == key)
                return who;
        }
        return -1;
    }
    // A keyed publisher takes precedence; without one, the default publisher answers for any key.
    int keyedOrDefault(int32_t id, uint32_t key)
    {
        const int keyed = keyedPublisher(id, key);
        if (keyed >= 0)
            return keyed;
        RefNode* n = find(id);
        return n != nullptr ? n->defaultPublisher : -1;
    }
    int defaultPublisher(int32_t id)
    {
        RefNode* n = find(id);
        return n != nullptr ? n->defaultPublisher : -1;
    }
    // Repeated subscriptions are kept as separate entries, so a probe that subscribed twice is
    // called twice.
    void subscribe(int who, int32_t id, bool keyed, uint32_t key)
    {
        auto& subs = nodes[id].subscribers;
        subs.insert(subs.begin(), RefSubscriber{m_serial++, who, keyed ? key : 0, keyed});
    }
    // Removes all entries of the probe for this id, keyed and unkeyed alike.
    void unsubscribe(int who, int32_t id)
    {
        if (RefNode* n = find(id))
            std::erase_if(n->subscribers, [&](const RefSubscriber& s) { return s.who == who; });
    }
    void unpublish(int who, int32_t id)
    {
        // A probe that has since been replaced as default publisher must not clear its successor.
        if (RefNode* n = find(id); n != nullptr && n->defaultPublisher == who)
            n->defaultPublisher = -1;
    }
    // Clears registrations under every id but keeps the nodes. The armed reaction and announcement
    // answer are reset by the Destroy step in runSequence.
    void destroy(int who)
    {
        for (auto& [id, n] : nodes) {
            if (n.defaultPublisher == who)
                n.defaultPublisher = -1;
            std::erase_if(n.keyedPublishers, [&](const auto& e) { return e.first == who; });
            std::erase_if(n.subscribers, [&](const RefSubscriber& s) { return s.who == who; });
        }
    }
    bool present(int32_t id, uint64_t serial)
    {
        RefNode* n = find(id);
        return n != nullptr && std::any_of(n->subscribers.begin(), n->subscribers.end(),
                                           [&](const RefSubscriber& s) { return s.serial == serial; });
    }
    /// A delivered message: logged, then the receiver's armed reaction runs once.
    void receive(int who, int32_t id, bool keyed, uint32_t key)
    {
        log.push_back({who, keyed ? CallKind::ReceiveKeyed : CallKind::Receive, id, keyed ? key : 0});
        auto& slot = armed[static_cast<size_t>(who)];
        if (!slot)
            return;
        // The slot is emptied before the reaction acts, so the copy is what the switch works on.
        const Armed a = *slot;
        slot.reset();
        switch (a.kind) {
        case Reaction::UnsubscribeSelf:
            unsubscribe(who, a.id);
            break;
        case Reaction::UnsubscribeOther:
            unsubscribe(a.other, a.id);
            break;
        case Reaction::SubscribeSelfQuiet:
            subscribe(who, a.id, false, 0);
            break;
        case Reaction::UnpublishSelf:
            unpublish(who, a.id);
            break;
        case Reaction::Count:
            break;
        }
    }
    /// Walk: visit the entries present at the start, newest first, while they are still present.
    template <typename Visit>
    void walk(int32_t id, Visit visit)
    {
        RefNode* n = find(id);
        if (n == nullptr)
            return;
        // The copy is needed because visit may insert into or erase from the live vector, which
        // would invalidate its iterators. Entries added meanwhile are not in the copy, and removed
        // ones fail the present check.
        const std::vector<RefSubscriber> snapshot = n->subscribers;
        for (const RefSubscriber& s : snapshot) {
            if (present(id, s.serial))
                visit(s);
        }
    }
    void notify(int32_t id)
    {
        walk(id, [&](const RefSubscriber& s) {
            if (!s.keyed)
                receive(s.who, id, false, 0);
        });
    }
    void notifyKeyed(int32_t id, uint32_t key)
    {
        walk(id, [&](const RefSubscriber& s) {
            // An unkeyed subscriber hears every key: a notification for key 2 reaches it and
            // subscribers keyed 2, but not those keyed 1.
            if (!s.keyed || s.key == key)
                receive(s.who, id, true, key);
        });
    }
    void announce(int32_t id)
    {
        walk(id, [&](const RefSubscriber& s) {
            if (s.keyed)
                return;
            log.push_back({s.who, CallKind::Announced, id});
            if (!announcedAnswer[static_cast<size_t>(s.who)])
                receive(s.who, id, false, 0);
        });
    }
    void announceKeyed(int32_t id, uint32_t key)
    {
        // Every subscriber is asked, whatever its key, but only one keyed to this exact key can go
        // on to receive. The plain announce differs: it does not ask keyed subscribers at all.
        walk(id, [&](const RefSubscriber& s) {
            log.push_back({s.who, CallKind::AnnouncedKeyed, id, key});
            if (!announcedAnswer[static_cast<size_t>(s.who)] && s.keyed && s.key == key)
                receive(s.who, id, true, key);
        });
    }

private:
    // Only ever increases, so a serial is not reused after its entry is removed.
    uint64_t m_serial = 0;
};

// ---- Real side ---------------------------------------------------------------------------------------

class World
{
public:
    // Members are destroyed in reverse order, so the probes go first, while the hub and log they
    // point to still exist.
    CollaboratorHub hub;
    std::vector<Call> log;
    std::array<std::unique_ptr<Probe>, kProbeCount> probes;

    World()
    {
        for (int who = 0; who < kProbeCount; ++who)
            create(who);
    }
    void create(int who) { probes[static_cast<size_t>(who)] = std::make_unique<Probe>(&hub, who, &log); }
    Probe& at(int who) { return *probes[static_cast<size_t>(who)]; }
    void arm(int who, const Armed& a)
    {
        // Probes are looked up when the reaction runs, not when it is armed, because a Destroy
        // step may have replaced the other probe by then.
        at(who).m_onReceive = [this, who, a] {
            switch (a.kind) {
            case Reaction::UnsubscribeSelf:
                at(who).CoUnsubscribe(a.id);
                break;
            case Reaction::UnsubscribeOther:
                at(a.other).CoUnsubscribe(a.id);
                break;
            case Reaction::SubscribeSelfQuiet:
                at(who).CoSubscribeQuiet(a.id);
                break;
            case Reaction::UnpublishSelf:
                at(who).CoUnpublish(a.id);
                break;
            case Reaction::Count:
                break;
            }
        };
    }
};

enum class Op
{
    Subscribe,
    SubscribeQuiet,
    SubscribeKeyed,
    SubscribeKeyedQuiet,
    Unsubscribe,
    Publish,
    PublishKeyed,
    Unpublish,
    UnpublishKeyed,
    GetValue,
    GetValueKeyed,
    GetPointer,
    GetPointerKeyed,
    GetIndexed,
    GetIndexedPointer,
    PutValue,
    PutValueKeyed,
    PutPointer,
    PutPointerKeyed,
    Post,
    PostKeyed,
    HasPublisher,
    Limit,
    Destroy,
    Arm,
    SetAnnounceAnswer,
    Count
};

// Draws one operation per step, applies it to the hub and then to the model, and compares result,
// callbacks and node count. An equal seed replays the same steps, so a failure can be reproduced
// from its trace.
void runSequence(uint32_t seed)
{
    std::mt19937 rng(seed);
    // Plain modulo on the generator gives the same numbers on every standard library, which the
    // standard distributions do not promise. The result lies in 0 to n - 1, so n must be positive.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    World world;
    Reference ref;

    for (int step = 0; step < kStepsPerSequence; ++step) {
        // These values are drawn on every step, whether or not the operation uses them.
        const Op op = static_cast<Op>(pick(static_cast<int>(Op::Count)));
        const int who = pick(kProbeCount);
        const int32_t id = kIds[static_cast<size_t>(pick(kIds.size()))];
        const uint32_t key = kKeys[static_cast<size_t>(pick(kKeys.size()))];
        const int32_t value = pick(1000) - 500;
        const int cell = pick(8);
        const uint32_t i = static_cast<uint32_t>(pick(3));
        const uint32_t j = static_cast<uint32_t>(pick(3));
        Probe& p = world.at(who);
        // Operations without a result leave both at 0, as does a value query that finds no
        // publisher.
        int64_t real = 0;
        int64_t expected = 0;
        SCOPED_TRACE(::testing::Message()
                     << "seed " << seed << " step " << step << " op " << static_cast<int>(op) << " who "
                     << who << " id " << id << " key " << key);

        // A publisher that posts does not get its own message in this role, though it can still
        // receive it as a subscriber through the walk that follows.
        auto receivedPublisher = [&](int publisher, bool keyed) {
            if (publisher >= 0 && publisher != who)
                ref.receive(publisher, id, keyed, key);
        };
        switch (op) {
        case Op::Subscribe:
            p.CoSubscribe(id);
            ref.subscribe(who, id, false, 0);
            // A subscriber is told at once if somebody else already publishes the id; its own
            // publication does not count.
            if (const int pub = ref.defaultPublisher(id); pub >= 0 && pub != who)
                ref.receive(who, id, false, 0);
            break;
        case Op::SubscribeQuiet:
            p.CoSubscribeQuiet(id);
            ref.subscribe(who, id, false, 0);
            break;
        case Op::SubscribeKeyed:
            p.CoSubscribeKeyed(id, key);
            ref.subscribe(who, id, true, key);
            // Only a publisher of this very key triggers the immediate delivery; there is no
            // fallback to the default one.
            if (const int pub = ref.keyedPublisher(id, key); pub >= 0 && pub != who)
                ref.receive(who, id, true, key);
            break;
        case Op::SubscribeKeyedQuiet:
            p.CoSubscribeKeyedQuiet(id, key);
            ref.subscribe(who, id, true, key);
            break;
        case Op::Unsubscribe:
            p.CoUnsubscribe(id);
            ref.unsubscribe(who, id);
            break;
        case Op::Publish:
            p.CoPublish(id);
            // Replaces any earlier default publisher. The announcement then also reaches the
            // publisher itself if it is subscribed.
            ref.nodes[id].defaultPublisher = who;
            ref.announce(id);
            break;
        case Op::PublishKeyed: {
            p.CoPublishKeyed(id, key);
            auto& pubs = ref.nodes[id].keyedPublishers;
            pubs.insert(pubs.begin(), {who, key});
            ref.announceKeyed(id, key);
            break;
        }
        case Op::Unpublish:
            p.CoUnpublish(id);
            ref.unpublish(who, id);
            break;
        case Op::UnpublishKeyed:
            p.CoUnpublishKeyed(id, key);
            // Uses find so that unpublishing an unknown id creates no node. Duplicates of the same
            // probe and key all go together.
            if (RefNode* n = ref.find(id))
                std::erase_if(n->keyedPublishers,
                              [&](const auto& e) { return e.first == who && e.second == key; });
            break;
        case Op::GetValue: {
            real = p.CoGetValue(id);
            const int pub = ref.defaultPublisher(id);
            if (pub >= 0) {
                ref.log.push_back({pub, CallKind::Get, id});
                expected = answerOf(pub, id, 0);
            }
            break;
        }
        case Op::GetValueKeyed: {
            real = p.CoGetValueKeyed(id, key);
            const int pub = ref.keyedOrDefault(id, key);
            if (pub >= 0) {
                ref.log.push_back({pub, CallKind::GetKeyed, id, key});
                expected = answerOf(pub, id, key);
            }
            break;
        }
        case Op::GetPointer: {
            real = cellIndex(p.CoGetPointer(id));
            const int pub = ref.defaultPublisher(id);
            // Pointers are compared as cell indices: publisher 3 must yield cell 3, and no
            // publisher must yield -1.
            expected = pub;
            if (pub >= 0)
                ref.log.push_back({pub, CallKind::GetPointer, id});
            break;
        }
        case Op::GetPointerKeyed: {
            real = cellIndex(p.CoGetPointerKeyed(id, key));
            const int pub = ref.keyedOrDefault(id, key);
            expected = pub;
            if (pub >= 0)
                ref.log.push_back({pub, CallKind::GetPointerKeyed, id, key});
            break;
        }
        case Op::GetIndexed: {
            real = p.CoGetIndexedValue(id, i, j, key);
            // Indexed queries need a publisher of the exact key and ignore the default one.
            const int pub = ref.keyedPublisher(id, key);
            if (pub >= 0) {
                // Packs both indices into one logged number: i = 2 and j = 1 give 2001, so swapped
                // indices would show up.
                ref.log.push_back({pub, CallKind::GetIndexed, id, key, i * 1000 + j});
                expected = answerOf(pub, id, key) + 1;
            }
            break;
        }
        case Op::GetIndexedPointer: {
            real = cellIndex(p.CoGetIndexedPointer(id, i, j, key));
            const int pub = ref.keyedPublisher(id, key);
            // Indexed cells lie 32 above the plain ones, so publisher 3 must yield 35 and a mix-up
            // with GetPointer is noticed.
            expected = pub >= 0 ? pub + 32 : -1;
            if (pub >= 0)
                ref.log.push_back({pub, CallKind::GetIndexedPointer, id, key, i * 1000 + j});
            break;
        }
        case Op::PutValue: {
            real = p.CoPutValue(id, value);
            const int pub = ref.defaultPublisher(id);
            expected = pub >= 0;
            if (pub >= 0) {
                // The publisher stores before the subscribers are notified, and the log comparison
                // is sensitive to that order. Without a publisher nothing is stored and nobody is
                // notified.
                ref.log.push_back({pub, CallKind::Put, id, 0, value});
                ref.notify(id);
            }
            break;
        }
        case Op::PutValueKeyed: {
            real = p.CoPutValueKeyed(id, value, key);
            const int pub = ref.keyedOrDefault(id, key);
            expected = pub >= 0;
            if (pub >= 0) {
                ref.log.push_back({pub, CallKind::PutKeyed, id, key, value});
                // Notifies under the requested key even when the default publisher took the value.
                ref.notifyKeyed(id, key);
            }
            break;
        }
        case Op::PutPointer: {
            real = p.CoPutPointer(id, cellPointer(cell));
            const int pub = ref.defaultPublisher(id);
            expected = pub >= 0;
            if (pub >= 0) {
                ref.log.push_back({pub, CallKind::PutPointer, id, 0, cell});
                ref.notify(id);
            }
            break;
        }
        case Op::PutPointerKeyed: {
            real = p.CoPutPointerKeyed(id, cellPointer(cell), key);
            const int pub = ref.keyedOrDefault(id, key);
            expected = pub >= 0;
            if (pub >= 0) {
                ref.log.push_back({pub, CallKind::PutPointerKeyed, id, key, cell});
                ref.notifyKeyed(id, key);
            }
            break;
        }
        case Op::Post:
            p.CoPostMessage(id);
            // The publisher comes before the walk takes its snapshot, so a reaction that
            // unsubscribes somebody here already keeps that probe out of this delivery.
            // Subscribers are notified even without a publisher.
            receivedPublisher(ref.defaultPublisher(id), false);
            ref.notify(id);
            break;
        case Op::PostKeyed:
            p.CoPostMessageKeyed(id, key);
            receivedPublisher(ref.keyedOrDefault(id, key), true);
            ref.notifyKeyed(id, key);
            break;
        case Op::HasPublisher:
            real = p.CoHasPublisher(id);
            expected = ref.defaultPublisher(id) >= 0;
            break;
        case Op::Limit: {
            real = p.CoLimitValue(id, value);
            const int pub = ref.defaultPublisher(id);
            // Without a publisher the expected result is 0, not the unchanged input value.
            if (pub >= 0) {
                ref.log.push_back({pub, CallKind::Limit, id, 0, value});
                expected = limitOf(pub, value);
            }
            break;
        }
        case Op::Destroy:
            // The old probe must be gone before its replacement is built; assigning over it would
            // construct the new one while the old was still registered.
            world.probes[static_cast<size_t>(who)].reset();
            world.create(who);
            ref.destroy(who);
            ref.announcedAnswer[static_cast<size_t>(who)] = false;
            ref.armed[static_cast<size_t>(who)].reset();
            break;
        case Op::Arm: {
            // Braced initialisation evaluates left to right, so the kind is always drawn before
            // the other probe and a seed keeps its meaning.
            const Armed a{static_cast<Reaction>(pick(static_cast<int>(Reaction::Count))), pick(kProbeCount),
                          id};
            world.arm(who, a);
            ref.armed[static_cast<size_t>(who)] = a;
            break;
        }
        case Op::SetAnnounceAnswer: {
            const bool answer = pick(2) == 0;
            p.m_announcedAnswer = answer;
            ref.announcedAnswer[static_cast<size_t>(who)] = answer;
            break;
        }
        case Op::Count:
            break;
        }
        // A failing ASSERT returns from runSequence at once, since a later step would only compare
        // states that have already diverged.
        ASSERT_EQ(real, expected);
        ASSERT_EQ(world.log, ref.log);
        ASSERT_EQ(world.hub.NodeCount(), ref.nodes.size());
        // Emptying both logs each step limits a mismatch report to the calls of a single
        // operation.
        world.log.clear();
        ref.log.clear();
    }
}

TEST(HubDifferentialTest, RandomSequencesMatchReferenceModel)
{
    for (uint32_t seed = 1; seed <= kSequences; ++seed) {
        runSequence(seed);
        // A fatal failure leaves only the called function, so the loop has to check for it to
        // avoid running the remaining seeds.
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

} // namespace
} // namespace vortal::test
