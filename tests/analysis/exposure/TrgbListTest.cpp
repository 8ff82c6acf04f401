/*
 * Checks a list that keeps the triples with the largest keys, a key being the smallest of the
 * three channels. Random streams are offered one triple at a time and the result is compared with
 * a plain model: drop key 0, stable sort by falling key, cut to the capacity. A second test walks
 * through fixed cases for ties, the limit, the mean, clearing, and capacities that admit nothing.
 */
#include "analysis/exposure/TrgbList.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace vortal {
namespace {

using Triple = std::array<uint16_t, 3>;

// Reads the list in rank order and checks on the way that the unused first channel of each entry
// stays 0.
std::vector<Triple> kept(const TrgbList& list)
{
    std::vector<Triple> out;
    for (int32_t i = 0; i < list.count(); ++i) {
        const ChannelQuad16 e = list.entry(i);
        EXPECT_EQ(e.channel[0], 0);
        out.push_back({e.channel[1], e.channel[2], e.channel[3]});
    }
    return out;
}

int32_t keyOf(const Triple& t)
{
    return std::min({t[0], t[1], t[2]});
}

TEST(TrgbMaxList, KeepsWhatAStableSortOfTheStreamKeeps)
{
    std::mt19937 random(3);
    for (int32_t capacity : {1, 4, 10}) {
        for (int stream = 0; stream < 20; ++stream) {
            // Few distinct channel values, so that many keys tie; some triples have a channel at 0.
            std::uniform_int_distribution<int32_t> value(0, stream % 2 == 0 ? 6 : 65535);
            std::vector<Triple> offered;
            TrgbMaxList list(capacity);
            for (int i = 0; i < 500; ++i) {
                // Even streams draw 0 to 6 times 9000, at most 54000, which still fits 16 bits;
                // odd streams use the full range.
                const Triple t = {static_cast<uint16_t>(value(random) * (stream % 2 == 0 ? 9000 : 1)),
                                  static_cast<uint16_t>(value(random) * (stream % 2 == 0 ? 9000 : 1)),
                                  static_cast<uint16_t>(value(random) * (stream % 2 == 0 ? 9000 : 1))};
                offered.push_back(t);
                list.offer(t[0], t[1], t[2]);
            }
            std::vector<Triple> expected;
            std::copy_if(offered.begin(), offered.end(), std::back_inserter(expected),
                         [](const Triple& t) { return keyOf(t) > 0; });
            // Stability carries the tie rule: of equal keys the one offered first ranks first, so
            // a late triple that only equals the last kept key of a full list stays out.
            std::stable_sort(expected.begin(), expected.end(),
                             [](const Triple& a, const Triple& b) { return keyOf(a) > keyOf(b); });
            expected.resize(std::min<size_t>(expected.size(), static_cast<size_t>(capacity)));
            ASSERT_EQ(kept(list), expected) << "capacity " << capacity << " stream " << stream;
            const int32_t smallest = expected.empty() ? 0 : keyOf(expected.back());
            // The limit stays 0 until the list is full and is then the key of its last entry.
            EXPECT_EQ(list.limit(), static_cast<int32_t>(expected.size()) == capacity ? smallest : 0);
        }
    }
}

TEST(TrgbMaxList, EdgeCases)
{
    TrgbMaxList list(4);
    list.offer(100, 100, 100);
    list.offer(300, 300, 300);
    list.offer(200, 200, 200);
    EXPECT_EQ(kept(list), (std::vector<Triple>{{300, 300, 300}, {200, 200, 200}, {100, 100, 100}}));
    // Three of four places are taken, so a key as low as 50 can still enter.
    EXPECT_EQ(list.limit(), 0);
    list.offer(50, 50, 50);
    EXPECT_EQ(list.limit(), 50);
    list.offer(50, 60, 70);        // not above the smallest kept key
    list.offer(65000, 100, 65000); // key 100: behind the kept triple of key 100; 50 drops out
    EXPECT_EQ(kept(list),
              (std::vector<Triple>{{300, 300, 300}, {200, 200, 200}, {100, 100, 100}, {65000, 100, 65000}}));
    list.offer(30000, 30000, 30000); // ranks first; the last, (65000, 100, 65000), drops out
    EXPECT_EQ(kept(list), (std::vector<Triple>{
                              {30000, 30000, 30000}, {300, 300, 300}, {200, 200, 200}, {100, 100, 100}}));
    // The last entry is now (100, 100, 100), so the limit has risen from 50 to 100.
    EXPECT_EQ(list.limit(), 100);
    list.offer(52428, 52428, 0); // key 0 never enters
    EXPECT_EQ(list.count(), 4);
    // Index 4 is one past the last entry and reads as an empty quad.
    EXPECT_EQ(list.entry(4), ChannelQuad16{});

    // Starting at -1 shows that a failed mean still writes zeros to its outputs.
    double r = -1, g = -1, b = -1;
    TrgbMaxList two(2);
    EXPECT_FALSE(two.mean(r, g, b)); // empty: no division by 0
    EXPECT_EQ(r, 0.0);
    EXPECT_EQ(b, 0.0);
    two.offer(100, 200, 300);
    two.offer(300, 400, 500);
    EXPECT_TRUE(two.mean(r, g, b));
    EXPECT_EQ(r, 200.0);
    EXPECT_EQ(g, 300.0);
    EXPECT_EQ(b, 400.0);
    TrgbMaxList bright(3); // sums beyond 16 bits
    for (int i = 0; i < 3; ++i)
        bright.offer(65535, 65535, 65535);
    EXPECT_TRUE(bright.mean(r, g, b));
    EXPECT_EQ(g, 65535.0);

    two.clear();
    EXPECT_EQ(two.count(), 0);
    EXPECT_EQ(two.limit(), 0);
    EXPECT_EQ(two.entry(0), ChannelQuad16{});

    for (int32_t capacity : {0, -3}) { // admits nothing
        TrgbMaxList none(capacity);
        none.offer(1000, 1000, 1000);
        // insert is called directly here, so the capacity has to hold without going through offer.
        none.insert(1000, 1000, 1000);
        EXPECT_EQ(none.count(), 0);
        EXPECT_FALSE(none.mean(r, g, b));
    }
    TrgbMaxList full(1); // a direct insert that ranks behind a full list is dropped
    full.offer(500, 500, 500);
    full.insert(10, 10, 10);
    EXPECT_EQ(kept(full), (std::vector<Triple>{{500, 500, 500}}));
}

} // namespace
} // namespace vortal
