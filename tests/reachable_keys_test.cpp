// Reachable keys: no key that gathers the threshold's pairs is ruled out, on every key of small
// domains counted by brute force, and the keys the default census rules out.
#include "reachable_keys.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

#include "quotient_key.hpp"
#include "tally_table.hpp"

namespace {

using census::keys_can_reach;
using census::KeySpace;

struct Domain {
    int bound;
    int last_row;
    double low, high;  // only the pairs of quotients in [low, high] are counted
    int most;          // the most pairs a key gathers there
};

// Bound 4000 over all rows puts at most 2 pairs on a key; with 200 rows of the real bound
// last_row, not the bound, limits the denominators; the real bound's keys at the ends of its
// reports take ten pairs and more, the most the bound cuts closest.
constexpr Domain kDomains[] = {
    {4000, 4000, 0, 4000, 2},
    {100000, 200, 0, 200, 3},
    {100000, 100000, 0x1p-7, 0.0095, 10},
    {100000, 100000, 88, 131, 10},
};

// Every key's number of coprime pairs in the domain, as (index, count) for the keys met twice or more.
std::vector<std::pair<std::uint32_t, int>> shared_keys(const Domain& d) {
    const KeySpace keys(d.bound);
    std::vector<std::uint32_t> met;
    for (int i = 1; i <= d.last_row; ++i) {
        const int j_first = std::max(1, static_cast<int>(std::ceil(i / d.high)));
        const int j_last = d.low > 0 ? std::min(d.bound, static_cast<int>(i / d.low)) : d.bound;
        for (int j = j_first; j <= j_last; ++j) {
            if (std::gcd(i, j) == 1) met.push_back(keys.index(i, j));
        }
    }
    std::sort(met.begin(), met.end());
    std::vector<std::pair<std::uint32_t, int>> shared;
    for (std::size_t a = 0; a < met.size();) {
        std::size_t b = a;
        while (b < met.size() && met[b] == met[a]) ++b;
        if (b - a >= 2) shared.emplace_back(met[a], static_cast<int>(b - a));
        a = b;
    }
    return shared;
}

TEST(ReachableKeys, KeepsEveryKeyThatGathersTheThreshold) {
    for (const Domain& d : kDomains) {
        const KeySpace keys(d.bound);
        const auto shared = shared_keys(d);
        int most = 0;
        for (const auto& [key, count] : shared) {
            most = std::max(most, count);
            for (int threshold = 2; threshold <= std::min(count, census::TallyTable::kMaxCount); ++threshold) {
                ASSERT_TRUE(keys_can_reach(keys, key, key, d.bound, d.last_row, threshold))
                    << "bound " << d.bound << " rows " << d.last_row << ": key " << key << " has " << count
                    << " pairs, ruled out at threshold " << threshold;
                // A run around the key bounds the key's width and D from its ends.
                const std::uint32_t first = key - std::min<std::uint32_t>(key, 5000);
                const std::uint32_t last = std::min(key + 3000, keys.size() - 1);
                ASSERT_TRUE(keys_can_reach(keys, first, last, d.bound, d.last_row, threshold))
                    << "bound " << d.bound << ": run [" << first << ", " << last << "] around key " << key;
            }
        }
        EXPECT_EQ(most, d.most) << "bound " << d.bound << " rows " << d.last_row << " from " << d.low;
    }
}

std::uint32_t index_of(const KeySpace& keys, float value) { return std::bit_cast<std::uint32_t>(value) - keys.base(); }

TEST(ReachableKeys, RulesOutTheDefaultCensussOuterKeys) {
    const KeySpace keys(100000);
    auto can_reach = [&](float value, int threshold) {
        const std::uint32_t k = index_of(keys, value);
        return keys_can_reach(keys, k, k, 100000, 100000, threshold);
    };
    // Its smallest and largest reports' keys, 852/99685 and 99541/1106.
    EXPECT_TRUE(can_reach(852.0F / 99685.0F, 10));
    EXPECT_TRUE(can_reach(99541.0F / 1106.0F, 10));
    EXPECT_TRUE(can_reach(1.0F, 10));
    // Below 2^-7 a step is 2^-31 < 9 / 10^10, the least span of ten fractions of denominators up to
    // 10^5; at 2^-7 the step below is half as wide. Above 131, 9 (131 / 10^5)^2 > 2^-16.
    EXPECT_FALSE(can_reach(0x1p-7F, 10));
    EXPECT_TRUE(can_reach(std::nextafter(0x1p-7F, 1.0F), 10));
    EXPECT_FALSE(can_reach(0x1p-8F, 10));
    EXPECT_FALSE(can_reach(131.0F, 10));
    EXPECT_FALSE(can_reach(256.0F, 10));
    EXPECT_FALSE(can_reach(100000.0F, 10));
    EXPECT_TRUE(can_reach(130.0F, 10));
    // Threshold 1: every key met reports.
    EXPECT_TRUE(can_reach(100000.0F, 1));
    EXPECT_TRUE(can_reach(1.0F / 100000.0F, 1));
    // A run is ruled out only if all of it is.
    EXPECT_TRUE(keys_can_reach(keys, index_of(keys, 0x1p-8F), index_of(keys, 1.0F), 100000, 100000, 10));
    EXPECT_TRUE(keys_can_reach(keys, index_of(keys, 1.0F), keys.size() - 1, 100000, 100000, 10));
    EXPECT_FALSE(keys_can_reach(keys, 0, index_of(keys, 0x1p-7F), 100000, 100000, 10));
}

}  // namespace
