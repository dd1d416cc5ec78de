// Tile: per row it finds the tile's interval of j and walks the wheel's candidates there with the
// tally loop (tally_loop.hpp), which adds 1 to each coprime pair's counter and marks the pair when
// that makes the threshold:  before = counter[slot];  counter[slot] = min(before + 1, threshold);
// report if before == threshold - 1. A tile that the band meets in fewer columns j than rows (high
// keys: few j, each with many rows) is walked column by column instead, its interval of i per j,
// or, where the band meets it in few pairs, bumped in place on the packed table.
//
// Late in the census most tiles hold only a few keys below the threshold, and walking them would
// mostly find closed counters. Such a tile is closed instead: a live key's counter holds its pairs
// in the rows before the band, and its remaining pairs, taken in ascending i by the Stern-Brocot
// walk of fractions_between.hpp, give the one that makes the threshold, if any, directly.
#include "tile.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <optional>
#include <span>
#include <utility>

#include "tally_loop.hpp"
#include "work_counts.hpp"

namespace census {

namespace {

// Rows (or closing's reports) ahead whose bitmap words are asked for while the reports before
// them are marked: a row's marks take some tens of nanoseconds, a miss on the bitmap a few
// hundred. Against 8 rows, 32 halved the marking's time in a loop over a cold bitmap; 64 to 256
// did no better.
constexpr int kReportLookahead = 32;

// The coprime pairs among candidates [k_begin, k_end) of a row, for the work counts: a pass of the
// filter beside the tally loop, which is left as it runs. Unused in a build that does not count.
[[maybe_unused]] std::uint64_t coprime_candidates(const CoprimeFilter& filter, std::uint32_t k_begin,
                                                  std::uint32_t k_end) {
    std::uint32_t j[kBlock];
    std::uint32_t keep[kBlock];
    std::uint64_t coprime = 0;
    for (std::uint32_t k0 = k_begin; k0 < k_end; k0 += kBlock) {
        const int len = static_cast<int>(std::min<std::uint32_t>(kBlock, k_end - k0));
        filter.candidates(k0, len, j, keep);
        for (int l = 0; l < len; ++l) coprime += keep[l] != 0 ? 1 : 0;
    }
    return coprime;
}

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

double key_boundary(std::uint32_t limit) {
    // Round-to-nearest sends q to a key below `limit` exactly when q lies below the midpoint m of
    // the two binary32 values either side of the boundary; both are exact in binary64, so is m.
    const double below = std::bit_cast<float>(limit - 1);
    const double at = std::bit_cast<float>(limit);
    return (below + at) / 2;
}

double inverse_boundary(std::uint32_t limit) { return 1 / key_boundary(limit); }

int first_j_below(int i, double inverse_boundary, int bound) {
    // key(i/j) < limit  <=>  i/j < m  <=>  j > i/m. If i/m were within a relative 2^-48 of an integer
    // n, then i/n would be that close to the midpoint m = M / 2^k (M < 2^25): impossible, since
    // |i/n - m| >= 1 / (n 2^k) for n < 2^23 that is not a power of two, and a power of two gives an
    // exact key. The product i * fl(1/m) errs by at most 2^-52 relative, so its floor is floor(i/m).
    // floor(q) + 1 > bound exactly when q >= bound; below that, q >= 0 fits an int and its floor is
    // its truncation: one conversion, where std::floor without SSE4.1 takes a dozen instructions.
    const double quotient = i * inverse_boundary;
    return quotient >= bound ? bound + 1 : static_cast<int>(quotient) + 1;
}

void Tile::close_live(const TileShape& shape, std::uint32_t first, std::uint32_t live, Band& band, TallyTable& table,
                      LateReports& later) {
    const std::uint32_t lo = shape.keys.base() + first;
    const int first_row = band.first_row();
    const int end_row = first_row + band.rows();
    late_.clear();
    in_band_.clear();
    const std::uint64_t steps_before = fractions_.steps();
    for (std::uint32_t c = 0; c < live; ++c) {
        const std::uint32_t slot = live_[c];
        // The counter holds the key's pairs in rows before the band; the report, if any, is the
        // pair that many more on, counting the key's pairs from the band's first row on.
        int need = shape.threshold - table.count(first + slot);
        fractions_.for_each(key_boundary(lo + slot), key_boundary(lo + slot + 1), shape.last_row, shape.bound,
                            [&](std::int64_t p, std::int64_t q) {
                                if (p < first_row || --need > 0) return true;
                                const auto i = static_cast<int>(p);
                                const auto j = static_cast<std::uint32_t>(q);
                                if (i < end_row && band.has_bitmap()) {
                                    in_band_.emplace_back(i - first_row, j);
                                } else {
                                    late_.push_back({i, static_cast<int>(j)});
                                }
                                return false;
                            });
        table.set(first + slot, shape.threshold);
    }
    // The reports in this band are marked once all are found.
    mark_in_band(band);
    if constexpr (kCountWork) {
        add_work(Work::kTilesClosed, 1);
        add_work(Work::kKeysClosed, live);
        add_work(Work::kSternBrocotSteps, fractions_.steps() - steps_before);
        add_work(Work::kClosedReportsInBand, in_band_.size());
        add_work(Work::kClosedReportsLater, late_.size());
    }
    later.add(late_, filed_);
}

void Tile::file_reports(Band& band, int r_begin, int r_end) {
    const auto reports_begin = [&](int r) {
        return r == r_begin ? std::uint32_t{0} : rows_[static_cast<std::size_t>(r - 1)].reports_end;
    };
    for (int r = r_begin; r < r_end; ++r) {
        const RowRange& range = rows_[static_cast<std::size_t>(r)];
        const std::span<const std::uint32_t> js(reports_.get() + reports_begin(r),
                                                range.reports_end - reports_begin(r));
        if (!band.has_bitmap()) {
            for (const std::uint32_t j : js) late_.push_back({band.first_row() + r, static_cast<int>(j)});
            continue;
        }
        // The bitmap is far larger than the cache: the words of a row kReportLookahead rows on are
        // asked for now, so that their misses overlap instead of stalling each row's atomic OR.
        if (const int ahead = r + kReportLookahead; ahead < r_end) {
            const RowRange& next = rows_[static_cast<std::size_t>(ahead)];
            if (next.reports_end != reports_begin(ahead)) {
                const Band::RowWords next_words = band.row_words(ahead);
                __builtin_prefetch(&next_words[BitmapLayout::word_of(reports_[reports_begin(ahead)])], 1);
                __builtin_prefetch(&next_words[BitmapLayout::word_of(next.j_end - 1)], 1);
            }
        }
        if (js.empty()) continue;
        // Only the words holding the row's first and last j in the tile can be shared with the
        // neighbouring tiles, running meanwhile: their bits are gathered and ORed in atomically,
        // once each; the words between are the tile's own.
        const Band::RowWords words = band.row_words(r);
        const std::uint32_t first_word = BitmapLayout::word_of(range.j_begin);
        const std::uint32_t last_word = BitmapLayout::word_of(range.j_end - 1);
        std::uint64_t first_bits = 0;
        std::uint64_t last_bits = 0;
        for (const std::uint32_t j : js) {
            const std::uint32_t word = BitmapLayout::word_of(j);
            const std::uint64_t bit = BitmapLayout::bit_of(j);
            if (word == first_word) {
                first_bits |= bit;
            } else if (word == last_word) {
                last_bits |= bit;
            } else {
                words[word] |= bit;
            }
        }
        if (first_bits != 0) std::atomic_ref(words[first_word]).fetch_or(first_bits, std::memory_order_relaxed);
        if (last_bits != 0) std::atomic_ref(words[last_word]).fetch_or(last_bits, std::memory_order_relaxed);
    }
}

std::uint64_t Tile::list_columns(const TileShape& shape, std::uint32_t first, std::uint32_t n, const Band& band,
                                 int j_begin, int j_end) {
    const std::uint32_t lo = shape.keys.base() + first;
    const int first_row = band.first_row();
    const int end_row = first_row + band.rows();
    // Column j holds the i with j m_lo <= i < j m_hi, m the points where keys cross the tile's ends
    // (key_boundary): a key is below a limit exactly when i / j is below its point. m has at most
    // 25 significant bits and j < 2^23, so each product is exact; neither is an integer.
    const double lo_point = key_boundary(lo);
    const double hi_point = key_boundary(lo + n);
    columns_.clear();
    std::uint64_t points = 0;
    for (int j = j_begin; j < j_end; ++j) {
        const double i_begin = std::max<double>(first_row, std::ceil(j * lo_point));
        const double i_end = std::min<double>(end_row, std::ceil(j * hi_point));
        if (i_begin >= i_end) continue;
        columns_.push_back({static_cast<std::uint32_t>(j), static_cast<std::uint32_t>(i_begin),
                            static_cast<std::uint32_t>(i_end), 0, 0, 0});
        points += static_cast<std::uint64_t>(i_end - i_begin);
    }
    return points;
}

void Tile::run_in_place(const TileShape& shape, std::uint32_t first, Band& band, TallyTable& table,
                        LateReports& later) {
    const std::uint32_t lo = shape.keys.base() + first;
    const int first_row = band.first_row();
    // The column's coprime i, by a filter on j (coprimality is symmetric), and their slots, each
    // prefetched: the bumps then find their bytes of the packed table in cache, where one at a
    // time each missed (this tile's few bytes have long left the cache since the band before).
    // Taken column by column, in ascending j and then i, every counter still sees its pairs in
    // ascending i: two pairs on one key with j1 < j2 have i1 < i2, since i1 >= i2 would put their
    // quotients a relative 1/j2 > 2^-23 apart, more than one binary32 step.
    pairs_.clear();
    std::uint64_t candidates = 0;
    for (const Column& column : columns_) {
        const std::optional<CoprimeFilter> made =
            column.j < band.column_end() ? std::nullopt : std::optional(CoprimeFilter(static_cast<int>(column.j)));
        const CoprimeFilter& filter = made ? *made : band.column_filter(column.j);
        const std::uint32_t k_begin = filter.candidates_up_to(column.i_begin - 1);
        const std::uint32_t k_end = filter.candidates_up_to(column.i_end - 1);
        candidates += k_end - k_begin;
        std::uint32_t i[kBlock];
        std::uint32_t keep[kBlock];
        for (std::uint32_t k0 = k_begin; k0 < k_end; k0 += kBlock) {
            const int len = static_cast<int>(std::min<std::uint32_t>(kBlock, k_end - k0));
            filter.candidates(k0, len, i, keep);
            for (int l = 0; l < len; ++l) {
                if (keep[l] == 0) continue;
                const std::uint32_t slot = key_bits(static_cast<int>(i[l]), static_cast<int>(column.j)) - lo;
                table.prefetch(first + slot);
                pairs_.push_back({i[l], column.j, slot});
            }
        }
    }
    // The bumps; a report is marked at once, as in-place tiles report rarely.
    late_.clear();
    std::uint64_t growth = 0;
    std::uint64_t reports = 0;
    for (const Pair& pair : pairs_) {
        const int before = table.bump(first + pair.slot, shape.threshold);
        if (before == shape.threshold - 1) {
            if (band.has_bitmap()) {
                band.mark_report(static_cast<int>(pair.i) - first_row, pair.j);
            } else {
                late_.push_back({static_cast<int>(pair.i), static_cast<int>(pair.j)});
            }
        }
        if constexpr (kCountWork) {
            growth += before < shape.threshold ? 1 : 0;
            reports += before == shape.threshold - 1 ? 1 : 0;
        }
    }
    if (!late_.empty()) later.add(late_, filed_);
    if constexpr (kCountWork) {
        add_work(Work::kTilesInPlace, 1);
        add_work(Work::kInPlaceCandidates, candidates);
        add_work(Work::kInPlaceCoprime, pairs_.size());
        add_work(Work::kInPlaceGrowth, growth);
        add_work(Work::kInPlaceReports, reports);
    }
}

bool Tile::run(const TileShape& shape, std::uint32_t first, std::uint32_t n, Band& band, TallyTable& table,
               LateReports& later) {
    RowWalk w{};
    w.lo = shape.keys.base() + first;
    w.threshold = static_cast<std::uint32_t>(shape.threshold);

    // A row's interval of j in the tile rises with i, so every pair of the band in the tile has its
    // j from the first row's first to the last row's last. A tile met in no more columns than the
    // band has rows is bumped in place where the band meets it in few pairs, and else walked
    // column by column where the columns' filters reach; any other is closed or widened.
    const double lo_boundary = inverse_boundary(w.lo);
    const double hi_boundary = inverse_boundary(w.lo + n);
    const int j_begin = first_j_below(band.first_row(), hi_boundary, shape.bound);
    const int j_end = first_j_below(band.first_row() + band.rows() - 1, lo_boundary, shape.bound);
    const bool few_columns = j_end - j_begin <= band.rows();
    if (few_columns && list_columns(shape, first, n, band, j_begin, j_end) * tuning::kSparseRatio < n) {
        run_in_place(shape, first, band, table, later);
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
            range.j_begin = static_cast<std::uint32_t>(first_j_below(i, hi_boundary, shape.bound));
            range.j_end = static_cast<std::uint32_t>(first_j_below(i, lo_boundary, shape.bound));
            range.k_begin = band.filter(r).candidates_up_to(range.j_begin - 1);
            range.k_end = band.filter(r).candidates_up_to(range.j_end - 1);
            candidates += range.k_end - range.k_begin;
        }
        add_work(Work::kRowRanges, rows_.size());
    }

    // 2. The tile is closed if nearly all its counters hold the threshold, and else widened.
    const auto limit = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(candidates / tuning::kCandidatesPerClosing, n / tuning::kMaxLiveShare));
    const std::uint32_t live = table.find_below(first, n, shape.threshold, limit, live_.data());
    if (live <= limit) {
        close_live(shape, first, live, band, table, later);
        return true;
    }
    table.load(first, n, work_.data());
    TileTotals before;
    if constexpr (kCountWork) before = tile_totals(work_.data(), n, shape.threshold);
    work_[n] = static_cast<std::uint8_t>(shape.threshold);
    w.counters = work_.data();
    w.saturated = n;

    // 3. The walks, their reports listed, and marked once the walks are done: the band's bitmap is
    //    far larger than the cache, and marking as the walk went stalled it on a miss in nearly
    //    every row; marked together, with those ahead asked for, the misses overlap.
    late_.clear();
    const std::uint64_t widened_coprime = by_columns ? walk_columns(band, w) : walk_rows(band, w);
    if constexpr (kCountWork) {
        const TileTotals after = tile_totals(work_.data(), n, shape.threshold);
        add_work(Work::kTilesWidened, 1);
        add_work(Work::kWidenedByColumns, by_columns ? 1 : 0);
        add_work(Work::kWidenedCandidates, candidates);
        add_work(Work::kWidenedCoprime, widened_coprime);
        add_work(Work::kWidenedGrowth, after.sum - before.sum);
        add_work(Work::kWidenedReports, after.closed - before.closed);
    }
    table.store(first, n, work_.data());
    if (!band.has_bitmap()) later.add(late_, filed_);
    return false;
}

std::uint64_t Tile::walk_rows(Band& band, RowWalk& w) {
    // The rows in ascending order, so that every counter sees its pairs in enumeration order.
    const TallyLoop walk = tally_loop().walk;
    std::uint64_t coprime = 0;
    std::uint32_t* reports = reports_.get();
    int filed = 0;  // the rows before it have had their reports filed
    for (int r = 0; r < band.rows(); ++r) {
        if (reports - reports_.get() >= static_cast<std::ptrdiff_t>(reports_held_)) {
            file_reports(band, filed, r);
            filed = r;
            reports = reports_.get();
        }
        RowRange& range = rows_[static_cast<std::size_t>(r)];
        if (range.k_begin != range.k_end) {
            w.filter = &band.filter(r);
            w.fixed = static_cast<float>(band.first_row() + r);
            reports = walk(w, range.k_begin, range.k_end, reports);
            if constexpr (kCountWork) coprime += coprime_candidates(*w.filter, range.k_begin, range.k_end);
        }
        range.reports_end = static_cast<std::uint32_t>(reports - reports_.get());
    }
    file_reports(band, filed, band.rows());
    return coprime;
}

std::uint64_t Tile::walk_columns(Band& band, RowWalk& w) {
    // The columns in ascending j, and each one's i ascending: every counter still sees its pairs
    // in ascending i, since two pairs on one key with j1 < j2 have i1 < i2 (run_in_place).
    const TallyLoop walk = tally_loop().walk;
    w.column = true;
    std::uint64_t coprime = 0;
    std::uint32_t* reports = reports_.get();
    std::size_t filed = 0;  // the columns before it have had their reports filed
    for (std::size_t c = 0; c < columns_.size(); ++c) {
        if (reports - reports_.get() >= static_cast<std::ptrdiff_t>(reports_held_)) {
            file_column_reports(band, filed, c);
            filed = c;
            reports = reports_.get();
        }
        Column& column = columns_[c];
        if (column.k_begin != column.k_end) {
            w.filter = &band.column_filter(column.j);
            w.fixed = static_cast<float>(column.j);
            reports = walk(w, column.k_begin, column.k_end, reports);
            if constexpr (kCountWork) coprime += coprime_candidates(*w.filter, column.k_begin, column.k_end);
        }
        column.reports_end = static_cast<std::uint32_t>(reports - reports_.get());
    }
    file_column_reports(band, filed, columns_.size());
    return coprime;
}

void Tile::file_column_reports(Band& band, std::size_t c_begin, std::size_t c_end) {
    // A column's reports fall in as many rows, and the words of a row that a tile taken by columns
    // meets are few and mostly shared with the neighbouring tiles: every mark is an atomic OR.
    // Sorting the reports into rows first, to OR each word's bits at once, was no faster.
    in_band_.clear();
    std::uint32_t begin = 0;
    for (std::size_t c = c_begin; c < c_end; ++c) {
        const Column& column = columns_[c];
        for (std::uint32_t k = begin; k < column.reports_end; ++k) {
            const auto i = static_cast<int>(reports_[k]);
            if (band.has_bitmap()) {
                in_band_.emplace_back(i - band.first_row(), column.j);
            } else {
                late_.push_back({i, static_cast<int>(column.j)});
            }
        }
        begin = column.reports_end;
    }
    mark_in_band(band);
}

void Tile::mark_in_band(Band& band) {
    // Each mark misses on the band's bitmap; asked for kReportLookahead marks ahead, the misses
    // overlap.
    for (std::size_t k = 0; k < in_band_.size(); ++k) {
        if (k + kReportLookahead < in_band_.size()) {
            const auto [r, j] = in_band_[k + kReportLookahead];
            __builtin_prefetch(&band.row_words(r)[BitmapLayout::word_of(j)], 1);
        }
        band.mark_report(in_band_[k].first, in_band_[k].second);
    }
}

}  // namespace census
