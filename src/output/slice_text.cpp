// Slice text: the bitmap's scan, or the held pairs sorted.
#include "slice_text.hpp"

#include <algorithm>

#include "checked.hpp"

namespace census {

std::size_t format_slice(Band& band, int r_begin, int r_end, std::span<HeldReports::Held> held, bool count_only,
                         TextBuffer& out) {
    if constexpr (kChecked) {
        for (const HeldReports::Held h : held) CENSUS_CHECK(r_begin + HeldReports::row_in_block(h) < r_end);
    }
    if (band.has_bitmap()) {
        for (const HeldReports::Held h : held) {
            band.mark_report(r_begin + HeldReports::row_in_block(h), HeldReports::j_of(h));
        }
        return count_only ? count_reports(band, r_begin, r_end) : format_reports(band, r_begin, r_end, out);
    }
    // The reports come from many tiles and closings; ascending order is enumeration order.
    if (!count_only) {
        std::sort(held.begin(), held.end());
        format_held(band.first_row() + r_begin, held, out);
    }
    return held.size();
}

}  // namespace census
