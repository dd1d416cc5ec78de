// Work counts: their printing, with the sums that tie them together (work_counts.hpp).
//
// Every report comes from exactly one of a widened walk, an in-place walk or a closing, so their
// reports add up to the lines written; a pair grows its counter exactly when the counter is below
// the threshold, so growth never exceeds the coprime pairs, and the rest met a closed counter.
#include "work_counts.hpp"

#include <cstddef>
#include <cstdio>
#include <iterator>

#include "census.hpp"

namespace census {

namespace {

const char* const kWorkNames[] = {
    "row_ranges",           "tiles_widened",    "widened_by_columns", "widened_candidates",
    "widened_coprime",      "widened_growth",   "widened_reports",    "tiles_in_place",
    "in_place_candidates",  "in_place_coprime", "in_place_growth",    "in_place_reports",
    "tiles_closed",         "keys_closed",      "stern_brocot_steps", "closed_reports_in_band",
    "closed_reports_later", "text_lines",       "text_bytes",
};
static_assert(std::size(kWorkNames) == static_cast<std::size_t>(Counted::kCount));

std::uint64_t total(Counted what) { return work_totals[static_cast<int>(what)].load(std::memory_order_relaxed); }

}  // namespace

void print_work_counts(std::FILE* out) {
    if constexpr (!kCountWork) return;
    for (int w = 0; w < static_cast<int>(Counted::kCount); ++w) {
        std::fprintf(out, "%s %llu\n", kWorkNames[w], static_cast<unsigned long long>(total(static_cast<Counted>(w))));
    }
    std::fprintf(out, "widened_wasted %llu\nin_place_wasted %llu\n",
                 static_cast<unsigned long long>(total(Counted::kWidenedCoprime) - total(Counted::kWidenedGrowth)),
                 static_cast<unsigned long long>(total(Counted::kInPlaceCoprime) - total(Counted::kInPlaceGrowth)));
    const std::uint64_t reports = total(Counted::kWidenedReports) + total(Counted::kInPlaceReports) +
                                  total(Counted::kClosedReportsInBand) + total(Counted::kClosedReportsLater);
    std::fprintf(out, "reports_match_lines %s\n", reports == total(Counted::kTextLines) ? "yes" : "NO");
}

}  // namespace census
