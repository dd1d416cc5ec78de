// Work counts: how much of each kind of work a census does, kept only in a build configured with
// -DCENSUS_COUNT_WORK=ON, for doc/work.md's account of where the run's time goes.
//
// In any other build kCountWork is false: add_work and RunningCount do nothing, whatever a count
// needs computed sits under `if constexpr (kCountWork)`, and the engine compiles to the same code
// as without them. Counts are relaxed atomic totals for the
// whole process, added once per tile (or per closing) from the tile's own tallies, so counting
// neither orders the threads nor depends on how the work was cut: the totals of a run are the same
// on any number of threads.
#pragma once

#include <atomic>
#include <cstdint>

#ifndef CENSUS_COUNT_WORK
#define CENSUS_COUNT_WORK 0
#endif

namespace census {

inline constexpr bool kCountWork = CENSUS_COUNT_WORK != 0;

enum class Counted {
    kRowRanges,            // rows whose interval of j a tile computed: the band's rows, per tile taken by rows
    kTilesWidened,         // tiles loaded to a byte a counter, walked by the tally loop, stored back
    kWidenedByColumns,     // those of them walked column by column
    kWidenedCandidates,    // the wheel's candidates those walks took
    kWidenedCoprime,       // the coprime pairs among them
    kWidenedGrowth,        // the counters' growth over those walks: pairs that met a counter below the threshold
    kWidenedReports,       // counters those walks brought to the threshold
    kTilesInPlace,         // tiles walked on the packed table
    kInPlaceCandidates,    // their candidates
    kInPlaceCoprime,       // their coprime pairs
    kInPlaceGrowth,        // pairs among those that met a counter below the threshold
    kInPlaceReports,       // pairs among those that brought a counter to the threshold
    kTilesClosed,          // tiles closed instead of walked
    kKeysClosed,           // their live keys
    kSternBrocotSteps,     // iterations of the closing's walk
    kClosedReportsInBand,  // reports the closing marked in its band's bitmap
    kClosedReportsLater,   // reports the closing held as pairs (for a later band, or a band without a bitmap)
    kTextLines,            // lines written
    kTextBytes,            // bytes written
    kCount
};

// The process's totals, by Counted.
inline std::atomic<std::uint64_t> work_totals[static_cast<int>(Counted::kCount)];

// Adds n to the count of `what`; a no-op unless kCountWork.
inline void add_work(Counted what, std::uint64_t n) {
    if constexpr (kCountWork) work_totals[static_cast<int>(what)].fetch_add(n, std::memory_order_relaxed);
}

// A running count kept inside an object, such as a walk's steps: declared [[no_unique_address]],
// it takes no room and does nothing unless kCountWork.
template <bool kKept>
struct RunningCount {
    std::uint64_t value = 0;
};
template <>
struct RunningCount<false> {};
using WorkCount = RunningCount<kCountWork>;

inline void add_to(RunningCount<true>& count, std::uint64_t n) { count.value += n; }
inline void add_to(RunningCount<false>& /*count*/, std::uint64_t /*n*/) {}
inline std::uint64_t value_of(const RunningCount<true>& count) { return count.value; }
inline std::uint64_t value_of(const RunningCount<false>& /*count*/) { return 0; }

// print_work_counts (census.hpp) prints every count, one "name value" line each, then the checks
// that tie them together.

}  // namespace census
