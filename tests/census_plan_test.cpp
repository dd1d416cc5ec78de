// The census plan: each band's tile tasks against the tiles that its pairs' keys fall in, counted
// pair by pair; the spans' order, on which the tasks' dependencies rest; the reachable tiles
// against the keys that do gather the threshold's pairs; and the most tasks that can run at once.
#include "census_plan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "band.hpp"
#include "held_reports.hpp"
#include "quotient_key.hpp"
#include "tuning.hpp"

namespace {

using census::CensusPlan;
using census::EngineConfig;
using census::KeySpace;

struct Config {
    int bound, threshold, last_row;
    std::uint32_t tile_counters;
    int band_rows;
};

// Small tiles put a band's keys in many tiles; threshold 15 at a small bound rules out every
// tile; one tile and one band, or one-row bands, are the cut's extremes.
constexpr Config kConfigs[] = {
    {1, 1, 1, 2, 1},                // one key
    {300, 1, 300, 2, 7},            // tiles of one byte
    {300, 1, 120, 4096, 16},        // bands of one slice
    {250, 2, 37, 6, 5},             // a tile size that is not a power of two
    {400, 1, 400, 1u << 19, 2048},  // one tile, one band
    {1000, 15, 1000, 512, 100},     // no key can reach the threshold
    {1000, 2, 997, 1u << 14, 33},
    {2000, 2, 2000, 1u << 16, 1},
};

EngineConfig engine_config(const Config& c) {
    EngineConfig e;
    e.bound = c.bound;
    e.threshold = c.threshold;
    e.last_row = c.last_row;
    e.tile_counters = c.tile_counters;
    e.band_rows = c.band_rows;
    return e;
}

std::string describe(const Config& c) {
    return "bound " + std::to_string(c.bound) + ", threshold " + std::to_string(c.threshold) + ", rows 1.." +
           std::to_string(c.last_row) + ", tiles of " + std::to_string(c.tile_counters) + ", bands of " +
           std::to_string(c.band_rows);
}

std::uint32_t span_end(CensusPlan::TileSpan span) { return span.first + static_cast<std::uint32_t>(span.count); }

TEST(CensusPlan, TileTasksAreTheReachableTilesOfTheBandsKeys) {
    for (const Config& c : kConfigs) {
        SCOPED_TRACE(describe(c));
        const KeySpace keys(c.bound);
        const CensusPlan plan(engine_config(c), keys);
        const CensusPlan::TileSpan reachable = plan.reachable();
        ASSERT_LE(span_end(reachable), plan.grid_tiles());
        const auto tasks = plan.band_tasks();
        ASSERT_EQ(tasks.size(), static_cast<std::size_t>(plan.schedule().count()));
        int row = 1;
        for (int b = 0; b < plan.schedule().count(); ++b) {
            SCOPED_TRACE("band " + std::to_string(b));
            // The lowest and highest tile of a pair in the band's rows, whether coprime or not.
            const int rows = plan.schedule().rows(b);
            std::uint32_t lowest = keys.size();
            std::uint32_t highest = 0;
            for (int i = row; i < row + rows; ++i) {
                for (int j = 1; j <= c.bound; ++j) {
                    lowest = std::min(lowest, keys.index(i, j) / c.tile_counters);
                    highest = std::max(highest, keys.index(i, j) / c.tile_counters);
                }
            }
            const std::uint32_t first = std::max(lowest, reachable.first);
            const std::uint32_t end = std::min(highest + 1, span_end(reachable));
            const CensusPlan::TileSpan span = plan.tile_span(b);
            EXPECT_EQ(span.count, end > first ? static_cast<int>(end - first) : 0);
            if (end > first) {
                EXPECT_EQ(span.first, first);
            }
            EXPECT_GE(span.first, reachable.first);
            EXPECT_LE(span_end(span), span_end(reachable));
            EXPECT_EQ(tasks[static_cast<std::size_t>(b)].first_tile, span.first);
            EXPECT_EQ(tasks[static_cast<std::size_t>(b)].tiles, span.count);
            row += rows;
        }
        EXPECT_EQ(row, c.last_row + 1);
    }
}

TEST(CensusPlan, SpansRiseFromBandToBand) {
    // A tile task waits for the same tile one band earlier only; that covers every earlier band's
    // run of it only if a tile that a band leaves is never met again.
    for (const Config& c : kConfigs) {
        SCOPED_TRACE(describe(c));
        const CensusPlan plan(engine_config(c), KeySpace(c.bound));
        for (int b = 1; b < plan.schedule().count(); ++b) {
            EXPECT_LE(plan.tile_span(b - 1).first, plan.tile_span(b).first) << "band " << b;
            EXPECT_LE(span_end(plan.tile_span(b - 1)), span_end(plan.tile_span(b))) << "band " << b;
        }
    }
}

TEST(CensusPlan, TilesAndWindowHoldTheirCounters) {
    for (const Config& c : kConfigs) {
        SCOPED_TRACE(describe(c));
        const KeySpace keys(c.bound);
        const CensusPlan plan(engine_config(c), keys);
        EXPECT_EQ(plan.padded_counters() % 2, 0u);
        EXPECT_GE(plan.padded_counters(), keys.size());
        EXPECT_LE(plan.padded_counters(), keys.size() + 1);
        for (int b = 0; b < plan.schedule().count(); ++b) {
            const CensusPlan::Window window = plan.window(b);
            EXPECT_LE(window.end, plan.padded_counters());
            // Band b's tiles, and band b - 1's, which may still run while band b is set up.
            for (int band = std::max(b - 1, 0); band <= b; ++band) {
                const CensusPlan::TileSpan span = plan.tile_span(band);
                // Its first and last tile: tiles of one size follow each other on the grid.
                if (span.count == 0) continue;
                for (const int index : {0, span.count - 1}) {
                    const std::uint32_t t = plan.tile(band, index);
                    ASSERT_EQ(t, span.first + static_cast<std::uint32_t>(index));
                    const CensusPlan::Counters counters = plan.tile_counters(t);
                    EXPECT_EQ(counters.first, t * c.tile_counters);
                    EXPECT_EQ(counters.first % 2, 0u);
                    EXPECT_EQ(counters.count % 2, 0u);
                    EXPECT_GT(counters.count, 0u);
                    EXPECT_LE(counters.count, c.tile_counters);
                    EXPECT_GE(counters.first, window.first) << "band " << b << ", tile " << t;
                    EXPECT_LE(counters.first + counters.count, window.end) << "band " << b << ", tile " << t;
                }
            }
        }
    }
}

TEST(CensusPlan, BandsHeldAsPairsStartShortAndDouble) {
    // With a bitmap, or with the reports only counted, every band but the last is band_rows tall;
    // held as pairs, the first is kFirstHeldBandRows (or band_rows, if less) and each next one twice
    // the one before, up to band_rows. Either way the bands cover rows 1 .. last_row once, in
    // order, and each band's held blocks are at least one row, and at most kHeldBlockRows where
    // the reports are formatted.
    enum class Mode { kBitmap, kHeld, kHeldCounted };
    for (const Config& c : kConfigs) {
        for (const Mode mode : {Mode::kBitmap, Mode::kHeld, Mode::kHeldCounted}) {
            SCOPED_TRACE(describe(c) + ", mode " + std::to_string(static_cast<int>(mode)));
            EngineConfig config = engine_config(c);
            if (mode != Mode::kBitmap) config.bitmap_budget = 0;
            config.count_only = mode == Mode::kHeldCounted;
            const CensusPlan plan(config, KeySpace(c.bound));
            ASSERT_EQ(plan.with_bitmap(), mode == Mode::kBitmap);
            const census::BandSchedule& schedule = plan.schedule();
            int next_row = 1;
            int height = mode == Mode::kHeld ? std::min(census::tuning::kFirstHeldBandRows, c.band_rows) : c.band_rows;
            for (int b = 0; b < schedule.count(); ++b) {
                EXPECT_EQ(schedule.first_row(b), next_row) << "band " << b;
                EXPECT_EQ(schedule.rows(b), std::min(height, c.last_row - next_row + 1)) << "band " << b;
                const int block = plan.held_block_rows()[static_cast<std::size_t>(b)];
                EXPECT_GE(block, 1);
                EXPECT_LE(block,
                          config.count_only ? census::HeldReports::kMaxBlockRows : census::tuning::kHeldBlockRows);
                next_row += schedule.rows(b);
                height = std::min(2 * height, c.band_rows);
            }
            EXPECT_EQ(next_row, c.last_row + 1);
        }
    }
}

TEST(CensusPlan, MostTasksAtOnceCoverTwoBandsTilesAndTheRing) {
    // Tile tasks of two neighbouring bands can run together, with a format task per slot.
    for (const Config& c : kConfigs) {
        SCOPED_TRACE(describe(c));
        const CensusPlan plan(engine_config(c), KeySpace(c.bound));
        for (const int slots : {1, 56}) {
            const int most = plan.most_tasks_at_once(slots);
            int seen = slots;
            for (int b = 0; b < plan.schedule().count(); ++b) {
                const int next = b + 1 < plan.schedule().count() ? plan.tile_span(b + 1).count : 0;
                seen = std::max(seen, plan.tile_span(b).count + next + slots);
            }
            EXPECT_EQ(most, seen) << slots << " slots";
        }
    }
}

TEST(CensusPlan, ReachableTilesHoldEveryKeyThatGathersTheThreshold) {
    // Rows up to 100 of the real bound put two pairs on a few keys: every one of them must lie in
    // the reachable tiles, while the keys far below and above cannot gather two, and their tiles
    // are left out.
    constexpr int kBound = 100000;
    constexpr int kRows = 100;
    const KeySpace keys(kBound);
    std::vector<std::uint32_t> met;
    for (int i = 1; i <= kRows; ++i) {
        for (int j = 1; j <= kBound; ++j) {
            if (std::gcd(i, j) == 1) met.push_back(keys.index(i, j));
        }
    }
    std::sort(met.begin(), met.end());
    {
        constexpr int threshold = 2;
        const Config c{kBound, threshold, kRows, 1u << 16, 64};
        const CensusPlan plan(engine_config(c), keys);
        const CensusPlan::TileSpan reachable = plan.reachable();
        EXPECT_LT(reachable.count, static_cast<int>(plan.grid_tiles()));
        int gathering = 0;
        for (std::size_t a = 0; a < met.size();) {
            std::size_t b = a;
            while (b < met.size() && met[b] == met[a]) ++b;
            if (b - a >= static_cast<std::size_t>(threshold)) {
                ++gathering;
                const std::uint32_t t = met[a] / c.tile_counters;
                EXPECT_GE(t, reachable.first) << "key " << met[a];
                EXPECT_LT(t, span_end(reachable)) << "key " << met[a];
            }
            a = b;
        }
        EXPECT_GT(gathering, 0);
    }
}

TEST(CensusPlan, BitmapWhileTwoBandsFitTheBudget) {
    // Two bands' bitmaps must fit the budget, up to its last byte.
    Config c{1000, 2, 1000, 512, 100};
    EngineConfig e = engine_config(c);
    const std::size_t two_bands = 2 * 100 * census::Band::row_bytes(1000);
    e.bitmap_budget = two_bands;
    EXPECT_TRUE(CensusPlan(e, KeySpace(c.bound)).with_bitmap());
    e.bitmap_budget = two_bands - 1;
    EXPECT_FALSE(CensusPlan(e, KeySpace(c.bound)).with_bitmap());
    e.bitmap_budget = 0;
    EXPECT_FALSE(CensusPlan(e, KeySpace(c.bound)).with_bitmap());
}

}  // namespace
