// Tile size: the counters per tile follow the reported L2 size only within the range the census
// runs well with; an unknown, tiny, oversized or absurd report gives a tile of that range.
//
// Each expected value is L2 / 2 rounded down to a power of two, with L2 first clamped to
// 512 KiB .. 2 MiB (an unknown size taken as 512 KiB).
#include "tile_size.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

namespace {

struct Case {
    const char* what;
    long l2_bytes;
    std::uint32_t counters;
};

TEST(TileSize, FollowsTheReportedL2WithinItsRange) {
    const Case kCases[] = {
        {"unknown (sysconf fails)", -1, 1u << 18},
        {"not reported", 0, 1u << 18},
        {"negative", LONG_MIN, 1u << 18},
        {"32 KiB, an L1 reported as L2", 32L << 10, 1u << 18},
        {"256 KiB", 256L << 10, 1u << 18},
        {"512 KiB", 512L << 10, 1u << 18},
        {"768 KiB, not a power of two", 768L << 10, 1u << 18},
        {"1 MiB", 1L << 20, 1u << 19},
        {"1.25 MiB", 1280L << 10, 1u << 19},
        {"2 MiB", 2L << 20, 1u << 20},
        {"16 MiB, a shared cache reported as L2", 16L << 20, 1u << 20},
        {"1 TiB", 1L << 40, 1u << 20},
        {"absurd", LONG_MAX, 1u << 20},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(census::tile_counters_for_reported_l2(c.l2_bytes), c.counters)
            << c.what << " (" << c.l2_bytes << " bytes)";
    }
}

}  // namespace
