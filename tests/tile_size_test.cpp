// Tile size: whatever the system reports as L2 (nothing, a negative error, an L1, a shared cache, an
// absurd size), the tile is one the census can run: a power of two in the range it runs well
// with, never shrinking as the reported L2 grows, and within the reported L2 where that lies in
// the range.
//
// Only the program's own run takes its tile from here (the engine's tests set theirs), so a
// report that gave an odd, empty or oversized tile would fail or slow the program on some
// machine and no other test.
#include "tile_size.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <vector>

#include "tuning.hpp"

namespace {

TEST(TileSize, IsAPowerOfTwoInRangeThatFollowsTheReportedL2) {
    std::vector<long> reports = {LONG_MIN, -1, 0, 1, 1000, 32L << 10, 768L << 10, 1280L << 10, 1L << 40, LONG_MAX};
    for (long l2 = 1L << 16; l2 <= 1L << 26; l2 += l2 / 8) reports.push_back(l2);
    std::sort(reports.begin(), reports.end());
    std::uint32_t before = 0;
    for (const long l2 : reports) {
        SCOPED_TRACE(testing::Message() << "L2 reported as " << l2 << " bytes");
        const std::uint32_t counters = census::tile_counters_for_reported_l2(l2);
        EXPECT_TRUE(std::has_single_bit(counters)) << counters;
        EXPECT_GE(counters * census::tuning::kBytesOfL2PerCounter, census::tuning::kSmallestL2 / 2) << counters;
        EXPECT_LE(counters * census::tuning::kBytesOfL2PerCounter, census::tuning::kLargestL2) << counters;
        if (l2 >= census::tuning::kSmallestL2 && l2 <= census::tuning::kLargestL2) {
            EXPECT_LE(counters * census::tuning::kBytesOfL2PerCounter, l2) << counters << " counters outgrow it";
        }
        EXPECT_GE(counters, before) << "smaller than for a smaller L2";
        before = counters;
    }
}

}  // namespace
