// Cost of hub gets with every engine id registered in ascending order (the order in which a degenerate,
// unbalanced tree would turn into a list). The hub finds engine ids by direct index (other ids in a sorted
// array); the baseline below is a plain unbalanced search tree with the same keyed-publisher lists.

#include "core/base/CollaboratorHub.h"
#include "core/base/MessageIds.h"
#include "core/base/cCollaborator.h"

#include <benchmark/benchmark.h>
#include <memory>
#include <vector>

namespace {

using vortal::cCollaborator;
using vortal::CollaboratorHub;

constexpr int32_t kIdCount = vortal::kMessageIdLast - vortal::kMessageIdFirst + 1;

/// Answers every get at once, so the benchmark measures the hub's lookup.
class Answerer : public cCollaborator
{
public:
    using cCollaborator::cCollaborator;
    int32_t CoPublisherGetValue(int32_t id, uint32_t key) override { return id + static_cast<int32_t>(key); }
    int32_t CoPublisherGetValue(int32_t id) override { return id; }
};

/// A hub with all ids published by a default publisher and by `images` keyed publishers (keys 1..images),
/// ids first used in ascending order.
struct Engine
{
    explicit Engine(uint32_t images)
    {
        defaultPublisher = std::make_unique<Answerer>(&hub);
        for (uint32_t key = 1; key <= images; ++key)
            imagePublishers.push_back(std::make_unique<Answerer>(&hub));
        for (int32_t id = vortal::kMessageIdFirst; id <= vortal::kMessageIdLast; ++id) {
            defaultPublisher->CoPublish(id);
            for (uint32_t key = 1; key <= images; ++key)
                imagePublishers[key - 1]->CoPublishKeyed(id, key);
        }
    }
    CollaboratorHub hub;
    std::unique_ptr<Answerer> defaultPublisher;
    std::vector<std::unique_ptr<Answerer>> imagePublishers;
};

/// Keyed gets over all ids in turn, for the key published first (met last in its list). Time per
/// iteration is the time of one get.
void BM_HubKeyedGet(benchmark::State& state)
{
    const auto images = static_cast<uint32_t>(state.range(0));
    Engine engine(images);
    Answerer reader(&engine.hub);
    int32_t offset = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(reader.CoGetValueKeyed(vortal::kMessageIdFirst + offset, 1));
        offset = offset + 1 == kIdCount ? 0 : offset + 1;
    }
}
BENCHMARK(BM_HubKeyedGet)->Arg(1)->Arg(8);

/// The same gets for a key with no keyed publisher: the default publisher answers after the list walk.
void BM_HubKeyedGetFallback(benchmark::State& state)
{
    Engine engine(static_cast<uint32_t>(state.range(0)));
    Answerer reader(&engine.hub);
    int32_t offset = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(reader.CoGetValueKeyed(vortal::kMessageIdFirst + offset, 0));
        offset = offset + 1 == kIdCount ? 0 : offset + 1;
    }
}
BENCHMARK(BM_HubKeyedGetFallback)->Arg(1)->Arg(8);

void BM_HubUnkeyedGet(benchmark::State& state)
{
    Engine engine(0);
    Answerer reader(&engine.hub);
    int32_t offset = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(reader.CoGetValue(vortal::kMessageIdFirst + offset));
        offset = offset + 1 == kIdCount ? 0 : offset + 1;
    }
}
BENCHMARK(BM_HubUnkeyedGet);

// ---- Baseline: unbalanced binary search tree, ids inserted in ascending order ----------------------

struct TreeNode
{
    int32_t id;
    std::unique_ptr<TreeNode> smaller;
    std::unique_ptr<TreeNode> larger;
    cCollaborator* defaultPublisher = nullptr;
    std::vector<std::pair<cCollaborator*, uint32_t>> keyedPublishers; // newest at the back
};

class UnbalancedTree
{
public:
    ~UnbalancedTree()
    {
        // Ascending insertion makes a chain as deep as the id count: free it without recursion.
        std::unique_ptr<TreeNode> node = std::move(m_root);
        while (node) {
            std::unique_ptr<TreeNode> next = std::move(node->larger);
            node = std::move(next);
        }
    }
    TreeNode& findOrCreate(int32_t id)
    {
        std::unique_ptr<TreeNode>* link = &m_root;
        while (*link) {
            if ((*link)->id == id)
                return **link;
            link = (*link)->id < id ? &(*link)->larger : &(*link)->smaller;
        }
        *link = std::make_unique<TreeNode>();
        (*link)->id = id;
        return **link;
    }
    const TreeNode* find(int32_t id) const
    {
        const TreeNode* node = m_root.get();
        while (node != nullptr && node->id != id)
            node = node->id < id ? node->larger.get() : node->smaller.get();
        return node;
    }

private:
    std::unique_ptr<TreeNode> m_root;
};

void BM_UnbalancedTreeKeyedGet(benchmark::State& state)
{
    const auto images = static_cast<uint32_t>(state.range(0));
    CollaboratorHub unused;
    Answerer defaultPublisher(&unused);
    std::vector<std::unique_ptr<Answerer>> imagePublishers;
    for (uint32_t key = 1; key <= images; ++key)
        imagePublishers.push_back(std::make_unique<Answerer>(&unused));
    UnbalancedTree tree;
    for (int32_t id = vortal::kMessageIdFirst; id <= vortal::kMessageIdLast; ++id) {
        TreeNode& node = tree.findOrCreate(id);
        node.defaultPublisher = &defaultPublisher;
        for (uint32_t key = 1; key <= images; ++key)
            node.keyedPublishers.emplace_back(imagePublishers[key - 1].get(), key);
    }
    int32_t offset = 0;
    for (auto _ : state) {
        const int32_t id = vortal::kMessageIdFirst + offset;
        const TreeNode* node = tree.find(id);
        cCollaborator* publisher = node->defaultPublisher;
        for (auto it = node->keyedPublishers.rbegin(); it != node->keyedPublishers.rend(); ++it) {
            if (it->second == 1) {
                publisher = it->first;
                break;
            }
        }
        benchmark::DoNotOptimize(publisher->CoPublisherGetValue(id, 1));
        offset = offset + 1 == kIdCount ? 0 : offset + 1;
    }
}
BENCHMARK(BM_UnbalancedTreeKeyedGet)->Arg(1)->Arg(8);

} // namespace
