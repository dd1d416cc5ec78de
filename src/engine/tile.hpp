// Tile: a run of consecutive counters, small enough to stay in a core's L2 cache, walked for
// every row of a band. Its parts: the choice of path (tile.cpp), the walks (tile_walks.cpp),
// the in-place path (tile_in_place.cpp), closing (tile_closing.cpp) and the marking of reports
// (tile_marking.cpp), over the row intervals of row_interval.hpp.
//
// Within a tile, rows are taken in ascending order and, in each row, the pairs in ascending j, so
// every counter sees its pairs in enumeration order; or columns in ascending j and, in each, the
// pairs in ascending i, which gives every counter the same order (walk_columns). No two tiles
// share a counter, so the tiles of a band run in parallel, and the counts after a band do not
// depend on how the key space was cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "band.hpp"
#include "fractions_between.hpp"
#include "held_reports.hpp"
#include "quotient_key.hpp"
#include "tally_loop.hpp"
#include "tally_table.hpp"
#include "tuning.hpp"

namespace census {

// The census every tile serves: its pairs (i, j) with 1 <= i <= last_row and 1 <= j <= bound, and
// the key space of the bound.
struct CensusDomain {
    int bound;
    int threshold;  // 1 <= threshold <= TallyTable::kMaxCount
    int last_row;   // rows 1 .. last_row are run
    KeySpace keys;
};

// Counters [first, first + n) of the table, first and n even, widened to a byte each while the tile runs.
class Tile {
public:
    // reports_held: the reports listed before they are marked (tuning::kReportsHeld).
    Tile(std::uint32_t max_counters, std::uint32_t reports_held)
        : reports_held_(reports_held),
          work_(max_counters + 1),
          reports_(new std::uint32_t[max_counters]),
          live_(max_counters / tuning::kMaxLiveShare + TallyTable::kFindOverrun) {}

    // Tallies the band's coprime pairs whose keys fall in the tile and marks the pairs that bring a
    // counter to the threshold in the band's bitmap. When nearly all the tile's counters hold the
    // threshold, it closes the others instead: it finds each one's report directly, marking it in
    // this band's bitmap or handing it to `held` for a band to come, and sets the counter to the
    // threshold. A counter at the threshold is closed: it neither changes nor reports again.
    // Unless null, row_reports[r] gains the number of reports marked in band row r. Returns true
    // when the whole tile is closed, so that no later band needs to run it.
    bool run(const CensusDomain& domain, std::uint32_t first, std::uint32_t n, Band& band, TallyTable& table,
             HeldReports& held, std::uint32_t* row_reports = nullptr);

private:
    struct RowRange {
        std::uint32_t j_begin, j_end;  // the row's j with keys in the tile
        std::uint32_t k_begin, k_end;  // the wheel's candidates among them
        std::uint32_t reports_end;     // where the row's reports end in reports_
    };

    struct Column {
        std::uint32_t j;
        std::uint32_t i_begin, i_end;  // the band's rows whose pair with j falls in the tile
        std::uint32_t k_begin, k_end;  // walked by columns: the wheel's candidates among them
        std::uint32_t reports_end;     // walked by columns: where the column's reports end in reports_
    };
    struct Pair {
        std::uint32_t i, j, slot;
    };

    // Lists in columns_ the columns j in [j_begin, j_end) that meet the tile in the band, with each
    // one's rows, and returns the pairs they hold (coprime or not).
    std::uint64_t list_columns(const CensusDomain& domain, std::uint32_t first, std::uint32_t n, const Band& band,
                               int j_begin, int j_end);
    // A tile with few pairs in the band (high keys: small j, each met by many rows) is bumped in
    // place on the packed table, column by column, from the columns listed: widening and narrowing
    // all its counters would cost more than its pairs.
    void run_in_place(const CensusDomain& domain, std::uint32_t first, std::uint32_t n, Band& band, TallyTable& table,
                      HeldReports& held);
    // The walks of a widened tile, by rows or by the columns listed, the reports filed; each
    // returns the coprime pairs walked when counting work, else 0.
    std::uint64_t walk_rows(Band& band, LineWalk& w, HeldReports& held);
    std::uint64_t walk_columns(Band& band, LineWalk& w, HeldReports& held);
    void close_live(const CensusDomain& domain, std::uint32_t first, std::uint32_t live, Band& band, TallyTable& table,
                    HeldReports& held);
    // The reports of rows [r_begin, r_end), listed in reports_ from its start, marked in the band's
    // bitmap, or handed to `held` for a band without one; and the same for columns [c_begin, c_end).
    void file_reports(Band& band, int r_begin, int r_end, HeldReports& held);
    void file_column_reports(Band& band, std::size_t c_begin, std::size_t c_end, HeldReports& held);
    // Marks the reports listed in in_band_, pairs of the tile. A report in a word that lies inside
    // its row's interval of j in the tile, past the words of its ends, takes a plain OR: the other
    // tiles of the band, over other keys, meet the row only below or above that interval.
    void mark_in_band(Band& band);
    // Whether the word of (i, j), a pair of the tile, lies inside row i's interval in the tile.
    bool owns_word(int i, std::uint32_t j) const;

    // Where the tile's keys end as points of quotients, from run: row i's interval of j in the tile
    // is [first_j_below(i, hi_inverse, bound), first_j_below(i, lo_inverse, bound)).
    struct KeyEnds {
        double lo_inverse;
        double hi_inverse;
        int bound;
    };

    std::uint32_t reports_held_;            // reports listed before file_reports marks them
    KeyEnds ends_{};                        // run's, while it runs
    std::uint32_t* row_reports_ = nullptr;  // run's row_reports, while it runs
    std::vector<std::uint8_t> work_;        // the tile's counters, one per byte, then one held at the threshold
    // The j the walks report, row after row (or the i, column after column), until they are
    // filed: at most one per counter. Left
    // uninitialised, so that only the pages the most reports held at once have reached take memory.
    std::unique_ptr<std::uint32_t[]> reports_;
    std::vector<RowRange> rows_;       // per row of the band
    std::vector<std::uint32_t> live_;  // offsets of the counters still below the threshold, and find_below's overrun
    FractionsBetween fractions_;       // the walk that finds a live key's remaining pairs

    // Reports to hand over: the closing's, those of the tile taken in place, or, without a bitmap,
    // the walks' last reports_held_, which are handed over as they are filed.
    std::vector<HeldReports::Report> late_;
    std::vector<std::pair<int, std::uint32_t>> in_band_;  // the closing's or columns' reports in the band: (r, j)
    std::vector<Column> columns_;                         // the columns of j that meet the tile
    std::vector<Pair> pairs_;                             // in place: the band's coprime pairs in the tile
    std::vector<std::pair<std::size_t, HeldReports::Held>> filed_;  // HeldReports::add's scratch
};

}  // namespace census
