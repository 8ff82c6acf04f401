/*
 * Exercises a fixed-size map from integer keys to values, its iterator, and an owner that keeps
 * objects under such keys. Most checks rest on slot order: a new key takes a freed slot, and
 * iteration follows slots, not the order of insertion. The tests therefore compare whole key
 * sequences, and go to the limits of an empty, a full and an almost emptied table.
 */
#include "core/images/TslotMap.h"

#include "core/images/TslotOwner.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace vortal {
namespace {

// Returns the keys in slot order by running an iterator until next reports the end.
std::vector<uint32_t> keysInOrder(const TslotMap& map)
{
    std::vector<uint32_t> keys;
    TslotMapIterator it(map);
    uint32_t key = 0;
    uint32_t value = 0;
    while (it.next(&key, &value))
        keys.push_back(key);
    return keys;
}

TEST(TslotMapTest, SetFindReplaceAndRemove)
{
    TslotMap map;
    uint32_t value = 99;
    EXPECT_FALSE(map.find(7, &value));
    // A failed find overwrites the output with 0, so the earlier 99 is gone.
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(map.count(), 0);
    // An empty map answers with the last slot, not with an end mark. Iteration then looks at that
    // one slot and finds it unused.
    EXPECT_EQ(map.firstUsed(), TslotMap::kCapacity - 1);
    EXPECT_TRUE(keysInOrder(map).empty());

    ASSERT_TRUE(map.set(7, 70));
    ASSERT_TRUE(map.set(8, 80));
    ASSERT_TRUE(map.set(7, 71)); // replaced in place
    EXPECT_EQ(map.count(), 2);
    ASSERT_TRUE(map.find(7, &value));
    EXPECT_EQ(value, 71u);

    map.removeKey(7);
    EXPECT_FALSE(map.find(7, &value));
    ASSERT_TRUE(map.set(9, 90)); // takes the freed slot 0
    // 9 comes before 8 because it sits in slot 0, though it was added later.
    EXPECT_EQ(keysInOrder(map), (std::vector<uint32_t>{9, 8}));
    EXPECT_EQ(map.firstUsed(), 0);
}

TEST(TslotMapTest, FullTableRefusesANewKeyButStillReplaces)
{
    TslotMap map;
    for (uint32_t key = 1; key <= TslotMap::kCapacity; ++key)
        ASSERT_TRUE(map.set(key, key * 2));
    EXPECT_EQ(map.count(), TslotMap::kCapacity);
    EXPECT_FALSE(map.set(TslotMap::kCapacity + 1, 1));
    // Replacing needs no free slot, so it works where the new key was refused.
    EXPECT_TRUE(map.set(5, 555));
    uint32_t value = 0;
    ASSERT_TRUE(map.find(5, &value));
    EXPECT_EQ(value, 555u);
    EXPECT_EQ(keysInOrder(map).size(), static_cast<size_t>(TslotMap::kCapacity));
}

TEST(TslotMapTest, IterationVisitsEveryUsedSlotOnceAndSurvivesRemovingTheCurrent)
{
    TslotMap map;
    for (uint32_t key = 1; key <= 6; ++key)
        ASSERT_TRUE(map.set(key, key));
    map.removeKey(2);
    map.removeKey(5);

    TslotMapIterator it(map);
    uint32_t key = 0;
    uint32_t value = 0;
    std::vector<uint32_t> seen;
    while (it.next(&key, &value)) {
        seen.push_back(key);
        // Removing the current key must not make the iterator skip or repeat a slot.
        map.removeKey(key);
    }
    EXPECT_EQ(seen, (std::vector<uint32_t>{1, 3, 4, 6}));
    EXPECT_EQ(map.count(), 0);

    // Only the very last slot used: the first-used answer 4095 still reaches it.
    TslotMap last;
    for (uint32_t k = 1; k <= TslotMap::kCapacity; ++k)
        ASSERT_TRUE(last.set(k, 0));
    // Leaves the key kCapacity alone in the last slot.
    for (uint32_t k = 1; k < TslotMap::kCapacity; ++k)
        last.removeKey(k);
    EXPECT_EQ(keysInOrder(last), (std::vector<uint32_t>{TslotMap::kCapacity}));
    // A cursor already at the end must stay there instead of starting over.
    int16_t end = TslotMap::kEnd;
    EXPECT_FALSE(last.nextFrom(&end, &key, &value));
}

TEST(TslotMapTest, OwnerKeepsObjectsBySlotAndReusesPlaces)
{
    TslotOwner<int> owner;
    ASSERT_TRUE(owner.put(10, std::make_unique<int>(100)));
    ASSERT_TRUE(owner.put(20, std::make_unique<int>(200)));
    EXPECT_FALSE(owner.put(30, nullptr));
    // take hands the object to the caller and frees its slot, which 40 then gets, so forEach
    // visits 40 before 20.
    std::unique_ptr<int> taken = owner.take(10);
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, 100);
    EXPECT_EQ(owner.find(10), nullptr);
    ASSERT_TRUE(owner.put(40, std::make_unique<int>(400)));
    ASSERT_NE(owner.find(20), nullptr);
    EXPECT_EQ(*owner.find(20), 200);
    EXPECT_EQ(*owner.find(40), 400);
    std::vector<uint32_t> keys;
    owner.forEach([&](uint32_t key, int*) { keys.push_back(key); });
    EXPECT_EQ(keys, (std::vector<uint32_t>{40, 20}));
    owner.clear();
    EXPECT_EQ(owner.count(), 0);
}

} // namespace
} // namespace vortal
