// Band: bitmap allocation and per-row coprime filters.
#include "band.hpp"

namespace census {

Band::Band(int bound, int max_rows, bool with_bitmap)
    : words_per_row_(BitmapLayout::words_per_row(bound)), filters_(static_cast<std::size_t>(max_rows)) {
    if (with_bitmap) {
        bitmap_.emplace(static_cast<std::size_t>(BitmapLayout::padded_rows(max_rows)) * row_bytes(bound),
                        "report bitmap");
    }
}

// `rows` must not exceed the constructor's max_rows, the size of filters_. Entry r serves row
// first_row + r. The bitmap is left as it is, so its old bits must be cleared before reuse.
void Band::reset(int first_row, int rows) {
    first_row_ = first_row;
    rows_ = rows;
    for (int r = 0; r < rows_; ++r) filters_[static_cast<std::size_t>(r)] = CoprimeFilter(first_row + r);
}

}  // namespace census
