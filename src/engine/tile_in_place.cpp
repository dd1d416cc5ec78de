// Tile in place: a tile that the band meets in few columns j (high keys: small j, each met by
// many rows) has its columns listed, with each one's interval of rows; where those columns hold
// few pairs it is bumped in place on the packed table, pair by pair, instead of widened.
//
// Column j meets the tile in the rows i with key(i / j) in the tile, an interval of i found from
// the points where keys cross the tile's ends (row_interval.hpp). Taken column by column, in
// ascending j and then i, every counter still sees its pairs in ascending i.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "checked.hpp"
#include "row_interval.hpp"
#include "tile.hpp"
#include "work_counts.hpp"

namespace census {

std::uint64_t Tile::list_columns(const CensusDomain& domain, std::uint32_t first, std::uint32_t n, const Band& band,
                                 int j_begin, int j_end) {
    const std::uint32_t lo = domain.keys.base() + first;
    const int first_row = band.first_row();
    const int end_row = first_row + band.rows();
    // Column j holds the i with j m_lo <= i < j m_hi, m the points where keys cross the tile's ends
    // (key_boundary): a key is below a limit exactly when i / j is below its point. m has at most
    // 25 significant bits and j < 2^23, so each product is exact; neither is an integer.
    static_assert(kMaxBound < (1 << 23), "a column's rows are exact only for j < 2^23");
    const double lo_point = key_boundary(lo);
    const double hi_point = key_boundary(lo + n);
    columns_.clear();
    std::uint64_t points = 0;
    for (int j = j_begin; j < j_end; ++j) {
        const double i_begin = std::max<double>(first_row, std::ceil(j * lo_point));
        const double i_end = std::min<double>(end_row, std::ceil(j * hi_point));
        if (i_begin >= i_end) continue;
        CENSUS_CHECK(first_row <= i_begin && i_end <= end_row);  // rows of the band
        columns_.push_back({static_cast<std::uint32_t>(j), static_cast<std::uint32_t>(i_begin),
                            static_cast<std::uint32_t>(i_end), 0, 0, 0});
        points += static_cast<std::uint64_t>(i_end - i_begin);
    }
    return points;
}

void Tile::run_in_place(const CensusDomain& domain, std::uint32_t first, std::uint32_t n, Band& band, TallyTable& table,
                        HeldReports& held) {
    const std::uint32_t lo = domain.keys.base() + first;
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
                CENSUS_CHECK(slot < n);  // the pair's key is in the tile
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
        const int before = table.bump(first + pair.slot, domain.threshold);
        if (before == domain.threshold - 1) {
            if (band.has_bitmap()) {
                band.mark_report(static_cast<int>(pair.i) - first_row, pair.j);
                if (row_reports_ != nullptr) ++row_reports_[pair.i - static_cast<std::uint32_t>(first_row)];
            } else {
                late_.push_back({static_cast<int>(pair.i), static_cast<int>(pair.j)});
            }
        }
        if constexpr (kCountWork) {
            growth += before < domain.threshold ? 1 : 0;
            reports += before == domain.threshold - 1 ? 1 : 0;
        }
    }
    if (!late_.empty()) held.add(late_, filed_);
    if constexpr (kCountWork) {
        add_work(Counted::kTilesInPlace, 1);
        add_work(Counted::kInPlaceCandidates, candidates);
        add_work(Counted::kInPlaceCoprime, pairs_.size());
        add_work(Counted::kInPlaceGrowth, growth);
        add_work(Counted::kInPlaceReports, reports);
    }
}

}  // namespace census
