// Band: bitmap allocation and per-row coprime filters.
#include "band.hpp"

namespace census {

Band::Band(int bound, int max_rows)
    : words_per_row_(bound / 64 + 1),
      bitmap_(static_cast<std::size_t>(max_rows) * static_cast<std::size_t>(bound / 64 + 1) * sizeof(std::uint64_t),
              "report bitmap"),
      filters_(static_cast<std::size_t>(max_rows)) {}

void Band::reset(int first_row, int rows) {
    first_row_ = first_row;
    rows_ = rows;
    for (int r = 0; r < rows_; ++r) filters_[static_cast<std::size_t>(r)] = CoprimeFilter(first_row + r);
}

}  // namespace census
