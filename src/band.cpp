// Band: bitmap allocation and per-row coprime filters.
#include "band.hpp"

namespace census {

Band::Band(int bound, int max_rows, int resident_rows)
    : words_per_row_(bound / 64 + 1),
      bitmap_(static_cast<std::size_t>(max_rows) * row_bytes(), "report bitmap",
              static_cast<std::size_t>(resident_rows) * row_bytes()),
      filters_(static_cast<std::size_t>(max_rows)) {}

void Band::reset(int first_row, int rows) {
    first_row_ = first_row;
    rows_ = rows;
    bitmap_.make_resident(static_cast<std::size_t>(rows) * row_bytes());
    for (int r = 0; r < rows_; ++r) filters_[static_cast<std::size_t>(r)] = CoprimeFilter(first_row + r);
}

}  // namespace census
