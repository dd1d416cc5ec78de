// CensusPlan: how a census is cut into tasks, worked out from its config and key space alone,
// before any storage is had or any thread started.
//
// The rows are cut into bands (BandSchedule), each band's text into slices of kSliceRows rows,
// and the table's counters into tiles of a fixed grid, tile t holding counters
// [t tile_counters, (t + 1) tile_counters) of the table's size rounded up to even. Band b's tile
// tasks are the tiles of its span: those that hold a key of its rows, cut to the reachable tiles
// (keys_can_reach), outside which no key gathers the threshold's pairs. Invariant: the spans'
// first and end tiles never fall as b rises, and every span lies inside the reachable tiles.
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
    static constexpr int kSliceRows = tuning::kSliceRows;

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
    // Band rows [begin, end) of a slice, counted from the band's first row.
    struct SliceRows {
        int begin;
        int end;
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
    // as pairs.
    bool with_bitmap() const { return with_bitmap_; }

    TileSpan tile_span(int b) const;
    // The grid's tile of tile task `index` of band b, and a tile's counters.
    std::uint32_t tile(int b, int index) const { return tile_span(b).first + static_cast<std::uint32_t>(index); }
    Counters tile_counters(std::uint32_t t) const;
    // The table's window while band b is set up and run: from band b - 1's first tile to the end
    // of band b's last, since no earlier band still runs once band b is set up.
    Window window(int b) const;
    std::vector<TaskPipeline::BandTasks> band_tasks() const;

    int slice_count(int b) const;
    SliceRows slice_rows(int b, int s) const;
    // Slice s of band b's place in the sequence of all bands' slices.
    int sequence(int b, int s) const { return first_slice_[static_cast<std::size_t>(b)] + s; }
    // The first slice of band b, for b up to schedule().count(); then the number of slices.
    int first_slice(int b) const { return first_slice_[static_cast<std::size_t>(b)]; }
    int slices() const { return first_slice_.back(); }

private:
    TileSpan reachable_tiles(const EngineConfig& config) const;

    KeySpace keys_;
    int bound_;
    std::uint32_t tile_counters_;
    BandSchedule schedule_;
    std::uint32_t padded_counters_;
    TileSpan reachable_;
    bool with_bitmap_;
    std::vector<int> first_slice_;  // per band, then the number of slices
};

}  // namespace census
