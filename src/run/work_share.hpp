// WorkShare: how much of a census's work each task is, from its plan, for the progress a run
// reports. Each task's share is its modelled time over the whole plan's, so the shares of all
// tile tasks and all format tasks add up to 1 and a band's tile shares to its span's.
//
// A run's time does not follow its rows: the first bands, where no key has reached the threshold
// yet and every tile is walked, take far longer than the last, where most tiles are closed and
// their tasks retired. The model of a task's time, in nanoseconds of one thread (Costs):
// - a tile task that runs: a cost per task, one per row of its band and one per line it walks
//   (a row or a column: the fewer, at most the band's rows and the columns that meet its keys),
//   one per live pair, and one per report it finds. A tile is walked until nearly all its keys
//   hold K (tile.hpp); by the row where the mean tally is 2K, C sqrt(q) with
//   C^2 = 2K 2^23 pi^2 / (3 ln 2), all but about one key in 200 hold K (at K = 10). So a pair of
//   row i is live when its key q is above (i / C)^2, that is when j < C^2 / i (work_share.cpp),
//   and a tile of band b is expected to run when it has a live pair there: one at least, as the
//   closed form of a tile past the live region is a difference of near values, whose rounding
//   would else decide. A retired tile's task, done without running, takes no time: it counts its
//   modelled share at once, which is 0 unless the model expected it to run;
// - a band's format tasks: the text of its reports, and the scan of its report bitmap. Rows 1 .. R
//   give a key of value q (3 / pi^2) 2^-23 ln 2 R^2 / q fractions on average (its interval is
//   q 2^-23 ln 2 wide on average, row i meets it in i / q^2 times that many j, and 6 / pi^2 of
//   them are coprime), so the key reaches K near row C' sqrt(q), C'^2 = K 2^23 pi^2 / (3 ln 2),
//   if it can: the rows of a key q reach no j past the bound after row q N, and C' sqrt(q) <= q N
//   when q >= (C' / N)^2. Band b's reports are the keys of [max(((a - 1/2) / C')^2, (C' / N)^2),
//   ((a + r - 1/2) / C')^2) for its rows [a, a + r), counted as binary32 bit patterns, which is
//   exact for the keys themselves; a tile's are those among its keys. The band's share is spread
//   evenly over its slices, which are cut to about the same text.
// The band's time on `threads` threads is the larger of that work over the threads and its
// serial part, the chain of one band to the next that no thread can share (in a run that only
// counts, a band's one format task scans the whole bitmap, and each band's set-up follows the
// band two before); a band bound by it has every task's share scaled up alike.
// The costs were fitted to the measured time of each task and to the estimate's error along
// whole runs (doc/work.md); the estimate of the time left is only as good as they are, and the
// output never depends on them.
#pragma once

#include <cstdint>
#include <vector>

#include "census_plan.hpp"
#include "engine_config.hpp"

namespace census {

class WorkShare {
public:
    // A band's rows, the keys its tiles cover, as indices from `key_base` (the key space's first
    // bit pattern), [first_key, end_key), and its tile tasks, tile t of them over keys
    // [first_key + t tile_counters, first_key + (t + 1) tile_counters), cut at end_key.
    struct Band {
        int first_row;
        int rows;
        std::uint32_t first_key;
        std::uint32_t end_key;
        int tasks;
    };
    // How the run keeps its reports, which sets what its tasks cost.
    struct Run {
        bool with_bitmap;  // a bitmap per band; else held as pairs
        bool count_only;   // no text
        int threads;
    };

    // One thread's time for each kind of work, in nanoseconds (only their ratios matter), fitted
    // per way of keeping the reports (doc/work.md).
    struct Costs {
        double per_tile_task;       // a tile task that runs
        double per_task_row;        // per row of its band, for each tile task that runs
        double per_task_line;       // per line it walks, for each tile task that runs
        double per_live_pair;       // a pair walked while its key may still grow
        double per_tile_report;     // a report found and marked, or held
        double per_format_report;   // a report's text
        double per_bitmap_byte;     // a format task's scan of the band's bitmap
        double serial_bitmap_byte;  // the same scan where it is one task, a band's serial part
        double serial_per_band;     // a band's set-up and hand-over, where no text hides it
    };
    static Costs costs(bool with_bitmap, bool count_only);

    // Keys [first, end) as indices from the key base.
    struct Keys {
        std::uint32_t first;
        std::uint32_t end;
    };

    WorkShare(int bound, int threshold, std::uint32_t key_base, std::uint32_t tile_counters, Run run,
              std::vector<Band> bands);
    // The shares of the tasks of `plan`, the cut of `config` (its threads those that run).
    static WorkShare of(const CensusPlan& plan, const EngineConfig& config);

    // The share of the work, 0 to 1, that tile task `index` of band b is.
    double tile(int b, int index) const;
    // The share that one of band b's format tasks is, when the band is cut into `slices`.
    double format(int b, int slices) const;
    // Band b's tile tasks' shares together.
    double tiles(int b) const;
    // Band b's reports as the model counts them, and those of its tile task `index`.
    double reports(int b) const;
    double tile_reports(int b, int index) const;
    // The keys of band b's tile task `index`, and those that reach K in band b's rows.
    Keys tile_keys(int b, int index) const;
    Keys report_keys(int b) const { return report_keys_[static_cast<std::size_t>(b)]; }

private:
    // Live pairs of band b with keys in [first, end).
    double live_pairs(int b, Keys keys) const;
    double live_pairs_from(int b, std::uint32_t key) const;
    double reports_in(int b, Keys keys) const;
    // The rows of band b, or the columns that meet keys, whichever are fewer.
    double lines(int b, Keys keys) const;
    // One thread's time for tile task `index` of band b, unscaled.
    double tile_time(int b, int index) const;
    const Band& band(int b) const { return bands_[static_cast<std::size_t>(b)]; }

    double bound_;
    double c_squared_;         // C^2: live pairs
    double report_c_squared_;  // C'^2: the row where a key reaches K
    std::uint32_t key_base_;
    std::uint32_t tile_counters_;
    Costs costs_;
    std::vector<Band> bands_;
    std::vector<Keys> report_keys_;  // per band, the keys that reach K in its rows
    std::vector<double> scale_;      // per band, its time over its tasks' time, divided by the whole plan's
    std::vector<double> format_time_;
    std::vector<double> tiles_share_;
};

}  // namespace census
