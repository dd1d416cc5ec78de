// Tile walks: a widened tile walked by the tally loop (tally_loop.hpp), row by row over each row's
// interval of j, or column by column over each column's interval of i. The loop adds 1 to each
// coprime pair's counter and lists the pair when that makes the threshold:
//   before = counter[slot];  counter[slot] = min(before + 1, threshold);  report if before == threshold - 1.
// A walk's reports are filed (tile_marking.cpp) whenever reports_held of them are listed, and at
// its end.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "tally_loop.hpp"
#include "tile.hpp"
#include "work_counts.hpp"

namespace census {

namespace {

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

}  // namespace

std::uint64_t Tile::walk_rows(Band& band, LineWalk& w, HeldReports& held) {
    // The rows in ascending order, so that every counter sees its pairs in enumeration order.
    const TallyLoop walk = tally_loop().walk;
    std::uint64_t coprime = 0;
    std::uint32_t* reports = reports_.get();
    int filed = 0;  // the rows before it have had their reports filed
    for (int r = 0; r < band.rows(); ++r) {
        if (reports - reports_.get() >= static_cast<std::ptrdiff_t>(reports_held_)) {
            file_reports(band, filed, r, held);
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
    file_reports(band, filed, band.rows(), held);
    return coprime;
}

std::uint64_t Tile::walk_columns(Band& band, LineWalk& w, HeldReports& held) {
    // The columns in ascending j, and each one's i ascending: every counter still sees its pairs
    // in ascending i, since two pairs on one key with j1 < j2 have i1 < i2 (run_in_place).
    const TallyLoop walk = tally_loop().walk;
    w.column = true;
    std::uint64_t coprime = 0;
    std::uint32_t* reports = reports_.get();
    std::size_t filed = 0;  // the columns before it have had their reports filed
    for (std::size_t c = 0; c < columns_.size(); ++c) {
        if (reports - reports_.get() >= static_cast<std::ptrdiff_t>(reports_held_)) {
            file_column_reports(band, filed, c, held);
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
    file_column_reports(band, filed, columns_.size(), held);
    return coprime;
}

}  // namespace census
