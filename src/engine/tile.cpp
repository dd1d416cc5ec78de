// Tile: the choice of how a tile runs for a band, and the widened path's steps. Per row the tile
// finds its interval of j and walks the wheel's candidates there (tile_walks.cpp); a tile that the
// band meets in fewer columns j than rows (high keys: few j, each with many rows) is walked column
// by column instead, its interval of i per j, or, where the band meets it in few pairs, bumped in
// place on the packed table (tile_in_place.cpp); a tile nearly all at the threshold is closed
// (tile_closing.cpp). The reports are marked in the band's bitmap (tile_marking.cpp).
#include "tile.hpp"

#include <algorithm>
#include <cstdint>

#include "checked.hpp"
#include "row_interval.hpp"
#include "work_counts.hpp"

namespace census {

namespace {

// The sum of a widened tile's counters, and how many of them hold the threshold: the walk's growth
// and its reports are the differences of these from before the walk to after it.
struct TileTotals {
    std::uint64_t sum = 0;
    std::uint64_t closed = 0;
};
[[maybe_unused]] TileTotals tile_totals(const std::uint8_t* counters, std::uint32_t n, int threshold) {
    TileTotals totals;
    for (std::uint32_t c = 0; c < n; ++c) {
        totals.sum += counters[c];
        totals.closed += counters[c] == threshold ? 1 : 0;
    }
    return totals;
}

}  // namespace

bool Tile::run(const CensusDomain& domain, std::uint32_t first, std::uint32_t n, Band& band, TallyTable& table,
               HeldReports& held, std::uint32_t* row_reports) {
    row_reports_ = row_reports;
    LineWalk w{};
    w.lo = domain.keys.base() + first;
    w.threshold = static_cast<std::uint32_t>(domain.threshold);

    // A row's interval of j in the tile rises with i, so every pair of the band in the tile has its
    // j from the first row's first to the last row's last. A tile met in no more columns than the
    // band has rows is bumped in place where the band meets it in few pairs, and else walked
    // column by column where the columns' filters reach; any other is closed or widened.
    const double lo_boundary = inverse_boundary(w.lo);
    const double hi_boundary = inverse_boundary(w.lo + n);
    ends_ = {lo_boundary, hi_boundary, domain.bound};
    const int j_begin = first_j_below(band.first_row(), hi_boundary, domain.bound);
    const int j_end = first_j_below(band.first_row() + band.rows() - 1, lo_boundary, domain.bound);
    const bool few_columns = j_end - j_begin <= band.rows();
    if (few_columns && list_columns(domain, first, n, band, j_begin, j_end) * tuning::kSparseRatio < n) {
        run_in_place(domain, first, n, band, table, held);
        return false;
    }
    const bool by_columns = few_columns && static_cast<std::uint32_t>(j_end) <= band.column_end();

    // 1. Each row's (or column's) interval in the tile, and the wheel's candidates there.
    std::uint64_t candidates = 0;
    if (by_columns) {
        for (Column& column : columns_) {
            const CoprimeFilter& filter = band.column_filter(column.j);
            column.k_begin = filter.candidates_up_to(column.i_begin - 1);
            column.k_end = filter.candidates_up_to(column.i_end - 1);
            candidates += column.k_end - column.k_begin;
        }
    } else {
        rows_.resize(static_cast<std::size_t>(band.rows()));
        for (int r = 0; r < band.rows(); ++r) {
            const int i = band.first_row() + r;
            RowRange& range = rows_[static_cast<std::size_t>(r)];
            range.j_begin = static_cast<std::uint32_t>(first_j_below(i, hi_boundary, domain.bound));
            range.j_end = static_cast<std::uint32_t>(first_j_below(i, lo_boundary, domain.bound));
            range.k_begin = band.filter(r).candidates_up_to(range.j_begin - 1);
            range.k_end = band.filter(r).candidates_up_to(range.j_end - 1);
            candidates += range.k_end - range.k_begin;
            // Intervals inside the row, rising with i (row_interval.hpp).
            CENSUS_CHECK(1 <= range.j_begin && range.j_begin <= range.j_end &&
                         range.j_end <= static_cast<std::uint32_t>(domain.bound) + 1);
            CENSUS_CHECK(r == 0 || (rows_[static_cast<std::size_t>(r - 1)].j_begin <= range.j_begin &&
                                    rows_[static_cast<std::size_t>(r - 1)].j_end <= range.j_end));
        }
        add_work(Counted::kRowRanges, rows_.size());
    }

    // 2. The tile is closed if nearly all its counters hold the threshold, and else widened.
    const auto limit = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(candidates / tuning::kCandidatesPerClosing, n / tuning::kMaxLiveShare));
    const std::uint32_t live = table.find_below(first, n, domain.threshold, limit, live_.data());
    if (live <= limit) {
        close_live(domain, first, live, band, table, held);
        return true;
    }
    table.load(first, n, work_.data());
    TileTotals before;
    if constexpr (kCountWork) before = tile_totals(work_.data(), n, domain.threshold);
    work_[n] = static_cast<std::uint8_t>(domain.threshold);
    w.counters = work_.data();
    w.saturated = n;

    // 3. The walks, their reports listed, and marked once the walks are done: the band's bitmap is
    //    far larger than the cache, and marking as the walk went stalled it on a miss in nearly
    //    every row; marked together, with those ahead asked for, the misses overlap.
    const std::uint64_t widened_coprime = by_columns ? walk_columns(band, w, held) : walk_rows(band, w, held);
    if constexpr (kCountWork) {
        const TileTotals after = tile_totals(work_.data(), n, domain.threshold);
        add_work(Counted::kTilesWidened, 1);
        add_work(Counted::kWidenedByColumns, by_columns ? 1 : 0);
        add_work(Counted::kWidenedCandidates, candidates);
        add_work(Counted::kWidenedCoprime, widened_coprime);
        add_work(Counted::kWidenedGrowth, after.sum - before.sum);
        add_work(Counted::kWidenedReports, after.closed - before.closed);
    }
    table.store(first, n, work_.data());
    return false;
}

}  // namespace census
