// The histogram's plan: each tile's bands against the lines its pairs lie on, found pair by pair;
// the order of a tile's bands, on which the pipeline's dependencies and the fold rest; and the
// stores, which two groups running at once must never share.
#include "histogram_plan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "quotient_key.hpp"

namespace {

using census::HistogramConfig;
using census::HistogramPlan;
using census::KeySpace;

struct Config {
    int bound, last_row;
    std::uint32_t tile_counters;
    int band_rows, group_tiles;
};

// Small tiles and groups put a band's keys in many tiles and groups; rows cut short leave the
// high keys' tiles without a line; one band, or bands of one line, are the cut's extremes.
constexpr Config kConfigs[] = {
    {1, 1, 1, 1, 1},           // one key
    {300, 300, 4096, 7, 3},    //
    {300, 120, 65536, 16, 1},  // groups of one tile: the stores alternate tile by tile
    {250, 37, 1000, 5, 4},     // tiles that are not a power of two
    {400, 400, 1u << 22, 2048, 16},
    {2000, 2000, 1u << 16, 1, 64},
    {3000, 50, 1u << 18, 13, 2},  // few rows: the tiles above 50 meet no line
};

std::string describe(const Config& c) {
    return "bound " + std::to_string(c.bound) + ", rows " + std::to_string(c.last_row) + ", tiles of " +
           std::to_string(c.tile_counters) + ", bands of " + std::to_string(c.band_rows) + ", groups of " +
           std::to_string(c.group_tiles);
}

HistogramConfig histogram_config(const Config& c) {
    HistogramConfig s;
    s.bound = c.bound;
    s.last_row = c.last_row;
    s.tile_counters = c.tile_counters;
    s.band_rows = c.band_rows;
    s.group_tiles = c.group_tiles;
    return s;
}

TEST(HistogramPlan, EveryPairsLineIsInABandOfItsTile) {
    for (const Config& c : kConfigs) {
        SCOPED_TRACE(describe(c));
        const KeySpace keys(c.bound);
        const HistogramPlan plan(histogram_config(c), keys);
        ASSERT_EQ(plan.tiles().size(), (std::uint64_t{keys.size()} + c.tile_counters - 1) / c.tile_counters);
        // Per tile, the schedule's bands (by their line band) of the plan's bands that run it.
        std::vector<std::vector<int>> lines_of(plan.tiles().size());
        for (const HistogramPlan::Band& b : plan.bands()) {
            for (int k = 0; k < b.tiles; ++k) lines_of[b.first_tile + static_cast<std::uint32_t>(k)].push_back(b.lines);
        }
        int missing = 0;
        for (int i = 1; i <= c.last_row; ++i) {
            for (int j = 1; j <= c.bound; ++j) {
                const std::uint32_t t = keys.index(i, j) / c.tile_counters;
                const int line = plan.tiles()[t].by_columns() ? j : i;
                const int band = plan.schedule().band_of(line);
                const auto& bands = lines_of[t];
                if (std::find(bands.begin(), bands.end(), band) == bands.end() && missing++ < 5) {
                    ADD_FAILURE() << "pair " << i << " " << j << ": line " << line << " of tile " << t
                                  << " is in no band of the tile";
                }
            }
        }
    }
}

TEST(HistogramPlan, ATilesBandsFollowOneAnotherInItsGroup) {
    for (const Config& c : kConfigs) {
        SCOPED_TRACE(describe(c));
        const HistogramPlan plan(histogram_config(c), KeySpace(c.bound));
        const auto& bands = plan.bands();
        const auto group_of = [&](std::uint32_t t) {
            return static_cast<int>(t / static_cast<std::uint32_t>(c.group_tiles));
        };
        std::vector<int> last(plan.tiles().size(), -1);  // per tile, the last band seen to run it
        for (std::size_t b = 0; b < bands.size(); ++b) {
            const HistogramPlan::Band& band = bands[b];
            ASSERT_GE(band.tiles, 1) << "band " << b;
            const std::uint32_t end = band.first_tile + static_cast<std::uint32_t>(band.tiles);
            EXPECT_EQ(group_of(band.first_tile), band.group) << "band " << b;
            EXPECT_EQ(group_of(end - 1), band.group) << "band " << b;
            const bool group_starts = b == 0 || bands[b - 1].group != band.group;
            EXPECT_EQ(band.lines, group_starts ? 0 : bands[b - 1].lines + 1) << "band " << b;
            for (std::uint32_t t = band.first_tile; t < end; ++t) {
                // The band before runs it too, or the tile starts here, with its group.
                EXPECT_EQ(last[t], group_starts ? -1 : static_cast<int>(b) - 1) << "band " << b << ", tile " << t;
                last[t] = static_cast<int>(b);
            }
        }
        for (std::uint32_t t = 0; t < plan.tiles().size(); ++t) {
            EXPECT_EQ(plan.last_band(t), last[t]) << "tile " << t;
            const bool meets = std::min(plan.tiles()[t].last_line(), c.last_row) >= 1;
            EXPECT_EQ(last[t] >= 0, meets) << "tile " << t;
        }
    }
}

TEST(HistogramPlan, GroupsThatShareAStoreHaveOneBetween) {
    for (const Config& c : kConfigs) {
        SCOPED_TRACE(describe(c));
        const HistogramPlan plan(histogram_config(c), KeySpace(c.bound));
        int groups = 0;
        int group = -1;
        for (const HistogramPlan::Band& band : plan.bands()) {
            if (band.group != group) {
                EXPECT_GT(band.group, group);
                group = band.group;
                ++groups;
            }
            EXPECT_EQ(band.store, (groups - 1) % 2) << "group " << band.group;
        }
        const std::size_t stride = c.tile_counters + std::size_t{1};
        EXPECT_EQ(plan.store_counters(), static_cast<std::size_t>(c.group_tiles) * stride);
        for (std::uint32_t t = 0; t < plan.tiles().size(); ++t) {
            EXPECT_EQ(plan.tile_offset(t), t % static_cast<std::uint32_t>(c.group_tiles) * stride);
        }
    }
}

}  // namespace
