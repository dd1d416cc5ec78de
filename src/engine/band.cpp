// Band: bitmap allocation and per-row coprime filters.
#include "band.hpp"

#include <span>

#include "tuning.hpp"

namespace census {

Band::Band(int bound, int max_rows, bool with_bitmap, ColumnFilters* columns, Marking marking)
    : words_per_row_(BitmapLayout::words_per_row(bound)),
      marking_(marking),
      filters_(static_cast<std::size_t>(max_rows)),
      columns_(columns) {
    if (with_bitmap) {
        // Rows interleave in groups of eight, so a band of 9 rows needs room for 16: row 8 already
        // lands in a second group.
        bitmap_.emplace(static_cast<std::size_t>(BitmapLayout::padded_rows(max_rows)) * row_bytes(bound),
                        "report bitmap");
    }
}

void Band::reset(int first_row, int rows) {
    first_row_ = first_row;
    rows_ = rows;
    CoprimeFilter::fill_run(first_row, std::span(filters_).first(static_cast<std::size_t>(rows)));
    if (columns_ != nullptr) {
        // The band's last row divided by kColumnQuotient is the largest j whose quotient still
        // reaches it; adding 1 makes the end exclusive, and extend may cap it lower.
        column_end_ =
            static_cast<std::uint32_t>(columns_->extend((first_row + rows - 1) / tuning::kColumnQuotient + 1));
    }
}

}  // namespace census
