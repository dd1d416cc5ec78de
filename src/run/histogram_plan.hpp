// HistogramPlan: how the tally histogram is cut into tasks, worked out from its config and key space
// alone, before any storage is had or any thread started.
//
// The key space is cut into tiles of tile_counters keys (HistogramTile), the last perhaps fewer,
// and the tiles into groups of group_tiles. The numbers 1 .. last_row, each a row or a column to a
// tile, are cut into bands (BandSchedule). A group runs the bands of lines from the first up to
// the last that meets one of its tiles; the plan's band b is one band of one group, groups after
// one another in ascending keys, and its tile tasks are the group's tiles that its lines meet. A
// tile's last line rises with the key for tiles walked by rows and falls for those walked by
// columns, so those tiles are consecutive. The groups that run keep their counters in two stores
// in turn.
//
// Invariants: a tile's bands are consecutive bands of the plan, from its group's first, and
// include every band that holds a line of 1 .. last_line(); a tile that meets no line is in no
// band. Two groups that share a store have a group between them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "band_schedule.hpp"
#include "histogram_config.hpp"
#include "histogram_tile.hpp"
#include "quotient_key.hpp"
#include "task_pipeline.hpp"

namespace census {

class HistogramPlan {
public:
    // One band of the plan: lines band `lines` of the schedule for tiles [first_tile, first_tile +
    // tiles) of group `group`, whose counters are in store `store` (0 or 1).
    struct Band {
        int group;
        int store;
        int lines;
        std::uint32_t first_tile;
        int tiles;
    };

    // config must be valid and keys the key space of its bound.
    HistogramPlan(const HistogramConfig& config, const KeySpace& keys);

    const BandSchedule& schedule() const { return schedule_; }
    const std::vector<HistogramTile>& tiles() const { return tiles_; }
    const std::vector<Band>& bands() const { return bands_; }
    // The band that runs tile t last, when its tallies are final; -1 if none runs it.
    int last_band(std::uint32_t t) const { return last_band_[t]; }
    // Counters of one store: each tile of a group its own and a spare (HistogramTile::run).
    std::size_t store_counters() const { return group_tiles_ * tile_stride_; }
    // Where tile t's counters begin in its group's store.
    std::size_t tile_offset(std::uint32_t t) const { return t % group_tiles_ * tile_stride_; }
    std::vector<TaskPipeline::BandTasks> band_tasks() const;

private:
    static std::vector<HistogramTile> make_tiles(const HistogramConfig& config, const KeySpace& keys);

    BandSchedule schedule_;
    std::size_t group_tiles_;
    std::size_t tile_stride_;
    std::vector<HistogramTile> tiles_;
    std::vector<Band> bands_;
    std::vector<int> last_band_;  // per tile
};

}  // namespace census
