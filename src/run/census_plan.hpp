// CensusPlan: how a census is cut into tasks, worked out from its config and key space alone,
// before any storage is had or any thread started.
//
// The rows are cut into bands (BandSchedule), and the table's counters into tiles of a fixed grid, tile t holding
// counters [t tile_counters, (t + 1) tile_counters) of the table's size rounded up to even. Band b's tile tasks are the
// tiles of its span: those that hold a key of its rows, cut to the reachable tiles (keys_can_reach), outside which no
// key gathers the threshold's pairs. Invariant: the spans' first and end tiles never fall as b rises, and every span
// lies inside the reachable tiles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "band_schedule.hpp"
#include "engine_config.hpp"
#include "quotient_key.hpp"
#include "task_pipeline.hpp"
#include "tuning.hpp"

namespace census {

class CensusPlan {
public:
    // Tiles [first, first + count) of the grid.
    struct TileSpan {
        std::uint32_t first;
        int count;
    };
    // Counters [first, first + count) of the table.
    struct Counters {
        std::uint32_t first;
        std::uint32_t count;
    };
    // Counters [first, end) of the table; first may pass end where no tile is reachable.
    struct Window {
        std::uint32_t first;
        std::uint32_t end;
    };

    // config must be valid and keys the key space of its bound.
    CensusPlan(const EngineConfig& config, const KeySpace& keys);

    const BandSchedule& schedule() const { return schedule_; }
    // The table's counters rounded up to even, as tiles see them.
    std::uint32_t padded_counters() const { return padded_counters_; }
    // The tiles of the grid, the last one perhaps past the table.
    std::uint32_t grid_tiles() const { return padded_counters_ / tile_counters_ + 1; }
    TileSpan reachable() const { return reachable_; }
    // Whether the bands' reports go to a bitmap, which the budget holds for two bands, or are held
    // as pairs. Held as pairs, the first bands are shorter (tuning::kFirstHeldBandRows).
    bool with_bitmap() const { return with_bitmap_; }
    // Per band, the rows of a block of its held reports.
    const std::vector<int>& held_block_rows() const { return held_block_rows_; }

    TileSpan tile_span(int b) const;
    // The grid's tile of tile task `index` of band b, and a tile's counters.
    std::uint32_t tile(int b, int index) const { return tile_span(b).first + static_cast<std::uint32_t>(index); }
    Counters tile_counters(std::uint32_t t) const;
    // The table's window while band b is set up and run: from band b - 1's first tile to the end
    // of band b's last, since no earlier band still runs once band b is set up.
    Window window(int b) const;
    std::vector<TaskPipeline::BandTasks> band_tasks() const;
    // The most tasks that can be under way at once, at least 1: the tile tasks of two consecutive
    // bands (the band after them waits for the first one's storage) and one format task per slot
    // of a ring of `slots`. More workers than this could only wait.
    int most_tasks_at_once(int slots) const;

private:
    TileSpan reachable_tiles(const EngineConfig& config) const;

    KeySpace keys_;
    int bound_;
    std::uint32_t tile_counters_;
    bool with_bitmap_;
    BandSchedule schedule_;
    std::uint32_t padded_counters_;
    TileSpan reachable_;
    std::vector<int> held_block_rows_;
};

}  // namespace census
