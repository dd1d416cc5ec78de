// HistogramPlan: the tiles, and each group's bands and their spans, computed once per run.
#include "histogram_plan.hpp"

#include <algorithm>

namespace census {

// last_band_ takes its size from tiles_, so tiles_ must stay declared before it in the class.
HistogramPlan::HistogramPlan(const HistogramConfig& config, const KeySpace& keys)
    : schedule_(config.band_rows, config.last_row),
      group_tiles_(static_cast<std::size_t>(config.group_tiles)),
      tile_stride_(std::size_t{config.tile_counters} + 1),
      tiles_(make_tiles(config, keys)),
      last_band_(tiles_.size(), -1) {
    const auto tiles = static_cast<std::uint32_t>(tiles_.size());
    const auto per_group = static_cast<std::uint32_t>(config.group_tiles);
    // The schedule's band of a tile's last line, or -1 when it meets none.
    const auto lines_band = [&](std::uint32_t t) {
        // A tile's last line may lie past last_row, where the schedule has no band, hence the
        // clamp.
        const int line = std::min(tiles_[t].last_line(), config.last_row);
        return line < 1 ? -1 : schedule_.band_of(line);
    };
    int groups_run = 0;
    for (std::uint32_t g_first = 0; g_first < tiles; g_first += per_group) {
        const std::uint32_t g_end = std::min(tiles, g_first + per_group);
        bool runs = false;
        for (int r = 0;; ++r) {
            // The range starts out empty, so a round in which no tile reaches band r ends the
            // group. With tiles 4 to 7 whose last bands are 2, 1, 0 and -1, r = 0 takes tiles 4 to
            // 6, r = 1 takes 4 and 5, r = 2 takes 4, and r = 3 stops.
            std::uint32_t first = g_end;
            std::uint32_t end = g_first;
            for (std::uint32_t t = g_first; t < g_end; ++t) {
                if (lines_band(t) < r) continue;
                first = std::min(first, t);
                end = t + 1;
            }
            if (first >= end) break;
            // Must come before the push, while size() is still the new band's index; later bands
            // overwrite it, leaving the last.
            for (std::uint32_t t = first; t < end; ++t) last_band_[t] = static_cast<int>(bands_.size());
            bands_.push_back(
                {static_cast<int>(g_first / per_group), groups_run % 2, r, first, static_cast<int>(end - first)});
            runs = true;
        }
        // A group without bands must not count, or the groups on either side of it would share a
        // store.
        if (runs) ++groups_run;
    }
}

std::vector<HistogramTile> HistogramPlan::make_tiles(const HistogramConfig& config, const KeySpace& keys) {
    std::vector<HistogramTile> tiles;
    const std::uint32_t n = config.tile_counters;
    // Counted in 64 bits, so that the last step past the keys cannot wrap to a low key.
    for (std::uint64_t first = 0; first < keys.size(); first += n) {
        const auto f = static_cast<std::uint32_t>(first);
        tiles.emplace_back(keys, f, std::min(n, keys.size() - f), config.bound, config.last_row);
    }
    return tiles;
}

std::vector<TaskPipeline::BandTasks> HistogramPlan::band_tasks() const {
    std::vector<TaskPipeline::BandTasks> tasks;
    for (const Band& b : bands_) tasks.push_back({b.first_tile, b.tiles});
    return tasks;
}

}  // namespace census
