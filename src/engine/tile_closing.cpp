// Tile closing: late in the census most tiles hold only a few keys below the threshold, and
// walking them would mostly find closed counters. Such a tile is closed instead: a live key's
// counter holds its pairs in the rows before the band, and its remaining pairs, taken in
// ascending i by the Stern-Brocot walk of fractions_between.hpp, give the one that makes the
// threshold, if any, directly. Every live counter is then set to the threshold, so the whole tile
// is closed.
#include <cstdint>

#include "checked.hpp"
#include "row_interval.hpp"
#include "tile.hpp"
#include "work_counts.hpp"

namespace census {

void Tile::close_live(const CensusDomain& domain, std::uint32_t first, std::uint32_t live, Band& band,
                      TallyTable& table, HeldReports& held) {
    const std::uint32_t lo = domain.keys.base() + first;
    const int first_row = band.first_row();
    const int end_row = first_row + band.rows();
    late_.clear();
    in_band_.clear();
    const std::uint64_t steps_before = fractions_.steps();
    for (std::uint32_t c = 0; c < live; ++c) {
        const std::uint32_t slot = live_[c];
        // The counter holds the key's pairs in rows before the band; the report, if any, is the
        // pair that many more on, counting the key's pairs from the band's first row on.
        int need = domain.threshold - table.count(first + slot);
        // The walk is exact for q_max < 2^28 and p_max < 2^31 (fractions_between.hpp).
        static_assert(kMaxBound < (1 << 28), "the closing's walk takes q up to the bound, below 2^28");
        fractions_.for_each(key_boundary(lo + slot), key_boundary(lo + slot + 1), domain.last_row, domain.bound,
                            [&](std::int64_t p, std::int64_t q) {
                                if (p < first_row || --need > 0) return true;
                                const auto i = static_cast<int>(p);
                                const auto j = static_cast<std::uint32_t>(q);
                                CENSUS_CHECK(i <= domain.last_row && q >= 1 && q <= domain.bound);
                                if (i < end_row && band.has_bitmap()) {
                                    in_band_.emplace_back(i - first_row, j);
                                } else {
                                    late_.push_back({i, static_cast<int>(j)});
                                }
                                return false;
                            });
        table.set(first + slot, domain.threshold);
    }
    // The reports in this band are marked once all are found.
    mark_in_band(band);
    if constexpr (kCountWork) {
        add_work(Counted::kTilesClosed, 1);
        add_work(Counted::kKeysClosed, live);
        add_work(Counted::kSternBrocotSteps, fractions_.steps() - steps_before);
        add_work(Counted::kClosedReportsInBand, in_band_.size());
        add_work(Counted::kClosedReportsLater, late_.size());
    }
    held.add(late_, filed_);
}

}  // namespace census
