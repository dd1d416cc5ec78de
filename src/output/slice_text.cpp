// Slice text: the bitmap's scan, or the held pairs sorted.
#include "slice_text.hpp"

#include <bit>

#include "radix_sort.hpp"

namespace census {

std::size_t format_slice(Band& band, int r_begin, int r_end, std::vector<HeldReports::Held>& held,
                         std::vector<HeldReports::Held>& scratch, bool count_only, TextBuffer& out) {
    if (band.has_bitmap()) {
        for (const HeldReports::Held h : held) {
            band.mark_report(r_begin + HeldReports::row_in_block(h), HeldReports::j_of(h));
        }
        return count_only ? count_reports(band, r_begin, r_end) : format_reports(band, r_begin, r_end, out);
    }
    // The reports come from many tiles and closings; ascending order is enumeration order.
    if (!count_only) {
        // A held value is below (rows of the block) << kJBits.
        const auto row_bits = static_cast<int>(std::bit_width(static_cast<unsigned>(r_end - r_begin - 1)));
        radix_sort(held, scratch, HeldReports::kJBits + row_bits);
        format_held(band.first_row() + r_begin, held, out);
    }
    return held.size();
}

}  // namespace census
