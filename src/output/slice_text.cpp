// Slice text: the bitmap's scan, or each held block sorted.
#include "slice_text.hpp"

#include <algorithm>
#include <bit>

#include "checked.hpp"
#include "radix_sort.hpp"

namespace census {

std::size_t format_slice(Band& band, int b, int r_begin, int r_end, HeldReports& held,
                         std::vector<HeldReports::Held>& scratch, bool count_only, TextBuffer& out) {
    if (band.has_bitmap()) {
        return count_only ? count_reports(band, r_begin, r_end) : format_reports(band, r_begin, r_end, out);
    }
    if (held.only_counted()) return held.counted(b);  // the whole band is one slice
    std::size_t lines = 0;
    const int block_rows = held.block_rows(b);
    for (int r = r_begin; r < r_end; r += block_rows) {
        std::vector<HeldReports::Held> block = held.take(b, r / block_rows);
        lines += block.size();
        if (count_only || block.empty()) continue;
        // A held value is below (rows of the block) << kJBits.
        const int rows = std::min(block_rows, band.rows() - r);
        const auto row_bits = static_cast<int>(std::bit_width(static_cast<unsigned>(rows - 1)));
        radix_sort(block, scratch, HeldReports::kJBits + row_bits);
        format_held(band.first_row() + r, block, out);
    }
    return lines;
}

}  // namespace census
