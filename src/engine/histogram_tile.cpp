// HistogramTile: a band's lines walked with the count loop (count_loop.hpp), each coprime pair
// adding one to its key's counter.
//
// A row i meets the keys from i/bound up to i/1, a column j those from 1/j up to last_row/j. So a
// tile of keys k below 1 meets the rows i up to k * bound and every column, and a tile of keys at
// least 1 meets every row from k up and the columns j up to last_row / k: a tile is walked along
// the lines of the kind that meet it fewer times, each with more pairs, rows below 1 and columns
// from 1 on, and the lines it needs are 1 .. last_line() either way.
#include "histogram_tile.hpp"

#include <algorithm>
#include <cmath>

#include "count_loop.hpp"
#include "row_interval.hpp"

namespace census {

namespace {
constexpr std::uint32_t kOneBits = 0x3F800000;  // 1.0f
}  // namespace

HistogramTile::HistogramTile(const KeySpace& keys, std::uint32_t first, std::uint32_t n, int bound, int last_row)
    : lo_(keys.base() + first),
      n_(n),
      bound_(bound),
      last_row_(last_row),
      by_columns_(lo_ >= kOneBits),
      lo_point_(key_boundary(lo_)),
      hi_point_(key_boundary(lo_ + n)),
      lo_inverse_(inverse_boundary(lo_)),
      hi_inverse_(inverse_boundary(lo_ + n)) {
    // Row i meets the tile only if i / bound < hi_point; column j only if some i <= last_row has
    // i / j > lo_point. Both products are exact (points have at most 25 significant bits, lines
    // fewer than 23), and the quotient's rounding can only raise its floor past a true integer.
    last_line_ = by_columns_ ? static_cast<int>(std::min<double>(bound, std::floor(last_row / lo_point_)))
                             : static_cast<int>(std::min<double>(last_row, std::floor(hi_point_ * bound)));
}

std::uint64_t HistogramTile::run(const Band& band, ExactCount* counters) const {
    return by_columns_ ? walk_columns(band, counters) : walk_rows(band, counters);
}

std::uint64_t HistogramTile::walk_rows(const Band& band, ExactCount* counters) const {
    std::uint64_t pairs = 0;
    const CountLoop walk = count_loop().walk;
    LineWalk w{};
    w.lo = lo_;
    w.saturated = n_;
    const int end = std::min(band.first_row() + band.rows(), last_row_ + 1);
    for (int i = band.first_row(); i < end; ++i) {
        const CoprimeFilter& filter = band.filter(i - band.first_row());
        const auto j_begin = static_cast<std::uint32_t>(first_j_below(i, hi_inverse_, bound_));
        const auto j_end = static_cast<std::uint32_t>(first_j_below(i, lo_inverse_, bound_));
        pairs += j_end - j_begin;
        const std::uint32_t k_begin = filter.candidates_up_to(j_begin - 1);
        const std::uint32_t k_end = filter.candidates_up_to(j_end - 1);
        if (k_begin == k_end) continue;
        w.filter = &filter;
        w.fixed = static_cast<float>(i);
        walk(w, k_begin, k_end, counters);
    }
    return pairs;
}

std::uint64_t HistogramTile::walk_columns(const Band& band, ExactCount* counters) const {
    // Column j holds the i with j * lo_point < i < j * hi_point (Tile::list_columns): exact
    // products, neither an integer.
    std::uint64_t pairs = 0;
    const CountLoop walk = count_loop().walk;
    LineWalk w{};
    w.lo = lo_;
    w.saturated = n_;
    w.column = true;
    const int end = std::min(band.first_row() + band.rows(), bound_ + 1);
    for (int j = band.first_row(); j < end; ++j) {
        const CoprimeFilter& filter = band.filter(j - band.first_row());
        const double i_begin = std::ceil(j * lo_point_);
        const double i_end = std::min<double>(last_row_ + 1, std::ceil(j * hi_point_));
        if (i_begin >= i_end) continue;
        pairs += static_cast<std::uint64_t>(i_end - i_begin);
        const std::uint32_t k_begin = filter.candidates_up_to(static_cast<std::uint32_t>(i_begin) - 1);
        const std::uint32_t k_end = filter.candidates_up_to(static_cast<std::uint32_t>(i_end) - 1);
        if (k_begin == k_end) continue;
        w.filter = &filter;
        w.fixed = static_cast<float>(j);
        walk(w, k_begin, k_end, counters);
    }
    return pairs;
}

void HistogramTile::fold(ExactCount* counters, Histogram& histogram, ExactCount limit,
                         std::vector<ExactCount>& beyond) const {
    for (std::uint32_t c = 0; c < n_; ++c) {
        const ExactCount tally = counters[c];
        if (tally == 0) continue;
        if (tally >= limit) {
            beyond.push_back(tally);
        } else {
            if (tally >= histogram.size()) histogram.resize(std::size_t{tally} + 1);
            ++histogram[tally];
        }
        counters[c] = 0;
    }
}

}  // namespace census
