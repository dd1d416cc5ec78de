// The tally histogram's own entry, with the cut of its work given in full: run_histogram
// (census.hpp) sets the cut from the machine and tuning.hpp and calls it; the tests call it
// directly, to run it under many cuts.
//
// None of the cut's values changes the histogram, which depends on bound and last_row alone.
#pragma once

#include <cstdint>
#include <vector>

#include "census.hpp"
#include "tuning.hpp"

namespace census {

struct HistogramConfig : CensusConfig {
    std::uint32_t tile_counters = tuning::kDefaultTileCounters / tuning::kHistogramCountersPerCensusCounter;  // >= 1
    int band_rows = tuning::kBandRows;                               // lines per band, at least 1
    int group_tiles = tuning::kHistogramGroupTiles;                  // tiles held at once per group, at least 1
    std::uint32_t worker_tallies = tuning::kHistogramWorkerTallies;  // tallies a worker keeps, >= 1
};

// As run_histogram in census.hpp.
std::vector<std::uint64_t> run_histogram(const HistogramConfig& config, const CensusHooks& hooks = {});

}  // namespace census
