// The census: for every row i = 1 .. last_row and j = 1 .. bound, tally each coprime pair under its
// quotient key, and report the pair that brings its key's tally to the threshold, as "i j\n", in
// enumeration order (ascending i, then ascending j).
//
// How: rows are taken a band at a time. The key space is cut into tiles of counters that fit in L2;
// the tiles of a band are handed to the threads in a fixed order (TaskPipeline), and each tile walks
// the band's rows in order, so every counter sees its pairs in enumeration order whatever the thread
// count. The band's reports land in a bitmap that is already in enumeration order (or, at large
// bounds, in lists sorted per slice of rows); the threads format them into text, slice by slice,
// into a ring of a few slices' room, and a writer thread writes that text while the next band is
// computed. The output depends on bound,
// threshold and last_row only, never on threads, tile or band size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "ordered_writer.hpp"
#include "tally_table.hpp"
#include "tuning.hpp"

namespace census {

// The census that the program runs when asked for nothing else.
inline constexpr int kDefaultBound = 100000;
inline constexpr int kDefaultThreshold = 10;

// Points where a test may make the census fail, by throwing from CensusHooks::checkpoint.
enum class Checkpoint {
    kTask,         // a worker, before each task
    kWrite,        // the writer, before each piece of text
    kThreadStart,  // before each worker thread is started
};

struct CensusConfig {
    int bound = kDefaultBound;          // 1 <= i, j <= bound; bound <= kMaxBound
    int threshold = kDefaultThreshold;  // report when a tally reaches this; 1 .. TallyTable::kMaxCount
    int last_row = kDefaultBound;       // rows 1 .. last_row are run; 0 .. bound
    int threads = 1;                    // workers, the calling thread among them
    std::uint32_t tile_counters = tuning::kDefaultTileCounters;  // counters per tile: even, at least 2
    int band_rows = tuning::kBandRows;                           // rows per band, at least 1
    int text_slots = tuning::kTextSlots;                         // slices of text held at once, at least 1
    std::size_t text_bytes = tuning::kTextBytes;        // text waiting for the writer past which no slice is formatted
    std::uint32_t reports_held = tuning::kReportsHeld;  // a tile's reports listed before marking, >= 1
    std::size_t bitmap_budget = tuning::kBitmapBudget;  // bytes; 0 holds every report as a pair
    bool count_only = false;                            // count the reports; the sink gets no text
};

// What a run tells, and where a test may step in; both empty by default.
struct CensusHooks {
    // Called from the writer's thread after each band's text is written, with the band's last row.
    std::function<void(int row)> on_rows_written;
    // Called at each Checkpoint; a test makes it throw to provoke a failure there.
    std::function<void(Checkpoint)> checkpoint;
};

struct CensusResult {
    bool complete = false;    // every row was run and its text accepted by the sink
    std::uint64_t lines = 0;  // report lines found (all of them, when complete)
    int threads = 0;          // workers that ran
    explicit operator bool() const { return complete; }
};

// Runs the census on `table`, which must be fresh (all zero) and sized for the bound's key space.
// `complete` is false when the sink refused text, in which case nothing more was given to it.
// Throws std::invalid_argument for a bad config (before anything reaches the sink); when memory,
// the writer thread or a worker fails, stops every thread, gives nothing more to the sink, and
// throws that failure. Workers that cannot be started are done without.
CensusResult run_census(const CensusConfig& config, TallyTable& table, const Sink& sink, const CensusHooks& hooks = {});

}  // namespace census
