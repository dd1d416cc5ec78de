// The census: for every row i = 1 .. last_row and j = 1 .. bound, tally each coprime pair under its
// quotient key, and report the pair that brings its key's tally to the threshold, as "i j\n", in
// enumeration order (ascending i, then ascending j).
//
// How: rows are taken a band at a time. The key space is cut into tiles of counters that fit in L2;
// the tiles of a band are handed to the threads by an atomic counter, and each tile walks the band's
// rows in order, so every counter sees its pairs in enumeration order whatever the thread count.
// The band's reports land in a bitmap that is already in enumeration order; the threads format it
// into text, slice by slice, and a writer thread writes that text while the next band is computed.
// The output depends on bound, threshold and last_row only, never on threads, tile or band size.
#pragma once

#include <cstdint>

#include "ordered_writer.hpp"
#include "tally_table.hpp"

namespace census {

struct CensusConfig {
    int bound = 100000;     // 1 <= i, j <= bound; bound <= kMaxBound
    int threshold = 10;     // report when a tally reaches this; 1 .. TallyTable::kMaxCount
    int last_row = 100000;  // rows 1 .. last_row are run; 0 .. bound
    int threads = 1;
    std::uint32_t tile_counters = 1u << 19;  // counters per tile: even, at least 2
    int band_rows = 1024;                    // rows per band, at least 1
};

// Counters per tile that fill up to three quarters of an L2 cache of `l2_bytes`: the tile's working
// bytes plus its packed counters take 1.5 bytes a counter, and the rest of L2 holds the row filters
// and the lines of the table and bitmap in flight.
std::uint32_t tile_counters_for_l2(long l2_bytes);

// Runs the census on `table`, which must be fresh (all zero) and sized for the bound's key space.
// Returns true when every row was run and its text accepted by `sink`; false when the sink failed,
// in which case nothing more was given to it. Throws std::invalid_argument for a bad config and
// std::runtime_error when memory or threads cannot be had (before anything reaches the sink).
bool run_census(const CensusConfig& config, TallyTable& table, const Sink& sink);

}  // namespace census
