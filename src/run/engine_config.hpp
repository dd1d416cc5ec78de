// The engine's own entry: the census on a table the caller owns, with the cut of the work given
// in full. run_census (census.hpp) sets these from the machine and tuning.hpp and calls it; the
// tests call it directly, to run the engine under many cuts, tables and hooks.
//
// None of the cut's values changes the output, which depends on bound, threshold and last_row
// alone: they change time and memory only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "census.hpp"
#include "tally_table.hpp"
#include "tuning.hpp"

namespace census {

struct EngineConfig : CensusConfig {
    std::uint32_t tile_counters = tuning::kDefaultTileCounters;  // counters per tile: even, at least 2
    int band_rows = tuning::kBandRows;                           // rows per band, at least 1
    int text_slots = tuning::kTextSlots;                         // slices of text held at once, at least 1
    std::size_t slice_bytes = tuning::kSliceBytes;               // a slice's text, about; at least 1
    std::size_t text_bytes = tuning::kTextBytes;        // the text of the slices handed out and not written, at most
    std::uint32_t reports_held = tuning::kReportsHeld;  // a tile's reports listed before marking, >= 1
    std::size_t bitmap_budget = tuning::kBitmapBudget;  // bytes; 0 holds every report as a pair
};

// Runs the census on `table`, which must be fresh (all zero) and sized for the bound's key space;
// otherwise as run_census in census.hpp.
CensusResult run_census(const EngineConfig& config, TallyTable& table, const Sink& sink, const CensusHooks& hooks = {});

}  // namespace census
