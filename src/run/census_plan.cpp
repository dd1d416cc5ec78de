// CensusPlan: the spans of tiles and slices, computed once per run.
#include "census_plan.hpp"

#include <algorithm>

#include "band.hpp"
#include "ceil_div.hpp"
#include "checked.hpp"
#include "reachable_keys.hpp"

namespace census {

bool CensusPlan::bitmap_fits(const EngineConfig& config) {
    const auto tallest = static_cast<std::size_t>(std::min(config.band_rows, std::max(config.last_row, 1)));
    return 2 * tallest * Band::row_bytes(config.bound) <= config.bitmap_budget;
}

CensusPlan::CensusPlan(const EngineConfig& config, const KeySpace& keys)
    : keys_(keys),
      bound_(config.bound),
      tile_counters_(config.tile_counters),
      with_bitmap_(bitmap_fits(config)),
      schedule_(config.band_rows, config.last_row, with_bitmap_ ? config.band_rows : tuning::kFirstHeldBandRows),
      padded_counters_(ceil_div(keys.size(), 2u) * 2),
      reachable_(reachable_tiles(config)) {
    for (int b = 0; b < schedule_.count(); ++b) {
        // Blocks as many to a band as a full band's, as tall as the band allows, and for a band that is
        // only counted as tall as the packing allows.
        const int rows = config.count_only ? tuning::kCountedBlockRows
                                           : std::clamp(schedule_.rows(b) * tuning::kHeldBlockRows / config.band_rows,
                                                        1, tuning::kHeldBlockRows);
        held_block_rows_.push_back(rows);
    }
    if constexpr (kChecked) {
        // The spans' ends never fall, and lie inside the reachable tiles: the tasks' dependencies
        // (TaskPipeline) and the table's window rest on both.
        const std::uint32_t reachable_end = reachable_.first + static_cast<std::uint32_t>(reachable_.count);
        for (int b = 0; b < schedule_.count(); ++b) {
            const TileSpan span = tile_span(b);
            const std::uint32_t end = span.first + static_cast<std::uint32_t>(span.count);
            CENSUS_CHECK(span.count >= 0 && reachable_.first <= span.first && end <= reachable_end);
            if (b > 0) {
                const TileSpan before = tile_span(b - 1);
                CENSUS_CHECK(before.first <= span.first &&
                             before.first + static_cast<std::uint32_t>(before.count) <= end);
            }
        }
    }
}

CensusPlan::TileSpan CensusPlan::reachable_tiles(const EngineConfig& config) const {
    const std::uint32_t size = keys_.size();
    auto can_reach = [&](std::uint32_t t) {
        const std::uint32_t first = t * tile_counters_;
        const std::uint32_t last = std::min(first + tile_counters_, size) - 1;
        return first < size && keys_can_reach(keys_, first, last, config.bound, config.last_row, config.threshold);
    };
    const std::uint32_t grid = grid_tiles();
    std::uint32_t first = 0;
    while (first < grid && !can_reach(first)) ++first;
    std::uint32_t end = grid;
    while (end > first && !can_reach(end - 1)) --end;
    return {first, static_cast<int>(end - first)};
}

// Keys of band b run from (first row)/bound up to (last row)/1, cut to the reachable tiles. Both
// ends rise with b, so a tile that band b - 1 did not cover was covered by no earlier band either.
CensusPlan::TileSpan CensusPlan::tile_span(int b) const {
    const int first_row = schedule_.first_row(b);
    const std::uint32_t lowest = keys_.index(first_row, bound_);
    const std::uint32_t highest = keys_.index(first_row + schedule_.rows(b) - 1, 1);
    const std::uint32_t reachable_end = reachable_.first + static_cast<std::uint32_t>(reachable_.count);
    const std::uint32_t first = std::clamp(lowest / tile_counters_, reachable_.first, reachable_end);
    const std::uint32_t end = std::min(highest / tile_counters_ + 1, reachable_end);
    return {first, static_cast<int>(std::max(end, first) - first)};
}

CensusPlan::Counters CensusPlan::tile_counters(std::uint32_t t) const {
    const std::uint32_t first = t * tile_counters_;
    return {first, std::min(tile_counters_, padded_counters_ - first)};
}

CensusPlan::Window CensusPlan::window(int b) const {
    const std::uint32_t first = tile_span(std::max(b - 1, 0)).first * tile_counters_;
    const TileSpan span = tile_span(b);
    const std::uint32_t end =
        std::min(padded_counters_, (span.first + static_cast<std::uint32_t>(span.count)) * tile_counters_);
    return {first, end};
}

std::vector<TaskPipeline::BandTasks> CensusPlan::band_tasks() const {
    std::vector<TaskPipeline::BandTasks> tasks;
    for (int b = 0; b < schedule_.count(); ++b) {
        const TileSpan span = tile_span(b);
        tasks.push_back({span.first, span.count});
    }
    return tasks;
}

int CensusPlan::most_tasks_at_once(int slots) const {
    int most_tiles = 0;
    for (int b = 0; b < schedule_.count(); ++b) {
        const int next = b + 1 < schedule_.count() ? tile_span(b + 1).count : 0;
        most_tiles = std::max(most_tiles, tile_span(b).count + next);
    }
    return most_tiles + std::max(slots, 1);
}

}  // namespace census
