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
// computed. The output depends on bound, threshold and last_row only, never on threads, tile or
// band size.
//
// Two more runs ask the other questions of the same pairs: run_histogram counts every coprime pair
// exactly and tells how many keys hold each tally, and run_value lists the pairs on one key.
//
// This header is the engine's whole interface: it includes standard headers only, and the table,
// the tile size (from the machine's L2) and the cut of the work are set up behind run_census.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace census {

// The census that the program runs when asked for nothing else.
inline constexpr int kDefaultBound = 100000;
inline constexpr int kDefaultThreshold = 10;
// The largest bound: every j is below 2^23, where one row's quotients are more than a binary32
// step apart, and every index fits the 23 bits a held report gives it.
inline constexpr int kMaxBound = (1 << 23) - 1;
// The largest threshold: a tally is kept in 4 bits, saturating at 15.
inline constexpr int kMaxThreshold = 15;

// Receives report text in order, a few pieces at a time that follow one another in the text (so
// that they can go out in one write); returns false when the text could not be written.
using Sink = std::function<bool(std::span<const std::string_view> pieces)>;

// Points where a test may make the census fail, by throwing from CensusHooks::checkpoint.
enum class Checkpoint {
    kTask,         // a worker, before each task
    kWrite,        // the writer, before each piece of text
    kThreadStart,  // before each worker thread is started
};

struct CensusConfig {
    int bound = kDefaultBound;          // 1 <= i, j <= bound; bound <= kMaxBound
    int threshold = kDefaultThreshold;  // report when a tally reaches this; 1 .. kMaxThreshold
    int last_row = kDefaultBound;       // rows 1 .. last_row are run; 0 .. bound
    int threads = 1;                    // workers, the calling thread among them
    bool count_only = false;            // count the reports; the sink gets no text
};

// What a run tells, and where a test may step in; both empty by default.
struct CensusHooks {
    // Called from the writer's thread after each band's text is written, with the band's last row.
    std::function<void(int row)> on_rows_written;
    // Called as the work gets done, with the share of the run's work done so far: 0 to 1, never
    // less than the call before, and all of it at the last call, once the run is complete. One
    // call at a time, from any of the run's threads; a call that would come while one is under
    // way is left out. The run's time does not follow its rows, and this share follows the time
    // as the run's plan foretells it.
    std::function<void(double work_done)> on_progress;
    // Called at each Checkpoint; a test makes it throw to provoke a failure there.
    std::function<void(Checkpoint)> checkpoint;
    // Called by run_histogram, from one thread at a time, with the pairs (i, j) of the domain,
    // coprime or not, that its walks have passed so far: last_row * bound at the end.
    std::function<void(std::uint64_t pairs)> on_pairs_walked;
};

struct CensusResult {
    bool complete = false;    // every row was run and its text accepted by the sink
    std::uint64_t lines = 0;  // report lines found (all of them, when complete)
    int threads = 0;          // workers that ran
    explicit operator bool() const { return complete; }
};

// Runs the census, its text to `sink` (none when count_only). `complete` is false when the sink
// refused text, in which case nothing more was given to it. Throws std::invalid_argument for a bad
// config or a float rounding mode other than to nearest (before anything reaches the sink); when
// memory (the tally table first), the writer thread or a worker fails, stops every thread, gives
// nothing more to the sink, and throws that failure. No more workers are started than the census
// has tasks to run at once, and those that cannot be started are done without.
CensusResult run_census(const CensusConfig& config, const Sink& sink, const CensusHooks& hooks = {});

// The tally histogram of the census's domain: [t] is how many binary32 values hold exactly t coprime
// pairs (i, j), 1 <= i <= last_row, 1 <= j <= bound, for t = 1 up to the largest tally, which is
// the last entry; [0] is 0. Empty when last_row is 0. Every pair is counted, exactly. Uses bound,
// last_row and threads (threshold and count_only do not apply); hooks.checkpoint with kTask and
// kThreadStart. Throws as run_census does.
std::vector<std::uint64_t> run_histogram(const CensusConfig& config, const CensusHooks& hooks = {});

// The coprime pairs (i, j), 1 <= i <= last_row, 1 <= j <= bound, whose key is `value`, as "i j"
// lines in ascending i to `sink` (none when count_only): `lines` is their number. A positive
// finite value that no pair reaches has none. Uses bound, last_row and count_only. Throws
// std::invalid_argument for a bad config or a value that is not positive and finite.
CensusResult run_value(const CensusConfig& config, float value, const Sink& sink);

// The tally loop's form that this machine runs ("portable", "AVX2", ...), for --version.
const char* tally_loop_name();

// In a build configured with -DCENSUS_COUNT_WORK=ON, prints the counts of the engine's work over
// the runs so far, one "name value" line each (doc/work.md); in any other build, nothing.
void print_work_counts(std::FILE* out);

}  // namespace census
