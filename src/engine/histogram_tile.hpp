// HistogramTile: the exact tallies of a run of consecutive keys, counted over every line that meets
// them, then folded into the histogram (how many keys hold exactly t pairs, for each t).
//
// The census's tile counts each key up to the threshold; this one counts every coprime pair of
// the domain exactly, with no closing and no cut-off. Its counters are the caller's, so that the
// tile's bands may run on different threads in turn: band after band of lines (a band of numbers
// a .. a + rows - 1, each a row i or a column j) adds its pairs, and once every band that meets the
// tile has run, each key's tally is final and `fold` moves it into the histogram.
//
// Invariant: after a band has run, counter c holds the coprime pairs (i, j), 1 <= i <= last_row,
// 1 <= j <= bound, of key first + c whose line lies in the bands run so far. A tile walks lines
// of one kind, rows or columns, and a pair lies on one line of each kind: none is counted twice.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "band.hpp"
#include "census.hpp"
#include "quotient_key.hpp"

namespace census {

// A key's pairs lie in distinct rows (quotient_key.hpp), so its tally is at most last_row <=
// kMaxBound: a 32-bit counter holds every tally of every bound.
using ExactCount = std::uint32_t;
static_assert(kMaxBound <= std::numeric_limits<ExactCount>::max(), "a key holds at most one pair per row");

// [t]: the keys that hold exactly t pairs; [0] counts nothing (keys no pair reaches are not kept).
using Histogram = std::vector<std::uint64_t>;

class HistogramTile {
public:
    // Keys [first, first + n) of `keys`, for pairs with 1 <= i <= last_row and 1 <= j <= bound.
    HistogramTile(const KeySpace& keys, std::uint32_t first, std::uint32_t n, int bound, int last_row);

    // Whether the tile's lines are columns j (its keys are at least 1) rather than rows i.
    bool by_columns() const { return by_columns_; }
    // The last number (row or column) whose line can meet the tile; no band past it need run.
    int last_line() const { return last_line_; }

    // Adds the band's coprime pairs in the tile to counters[0 .. n), with counters[n] a spare
    // whose value means nothing; returns the band's pairs in the tile, coprime or not (each pair
    // of the domain lies in one tile, on one line).
    std::uint64_t run(const Band& band, ExactCount* counters) const;
    // Adds each of counters[0 .. n) that is not 0 to `histogram` if it is below `limit` (growing
    // it as far as needed), else to the end of `beyond`, and sets it to 0.
    void fold(ExactCount* counters, Histogram& histogram, ExactCount limit, std::vector<ExactCount>& beyond) const;

private:
    std::uint64_t walk_rows(const Band& band, ExactCount* counters) const;
    std::uint64_t walk_columns(const Band& band, ExactCount* counters) const;

    std::uint32_t lo_;  // bit pattern of the tile's first key
    std::uint32_t n_;   // its keys
    int bound_;         // j <= bound
    int last_row_;      // i <= last_row
    bool by_columns_;   // the tile's keys are at least 1
    double lo_point_;   // key_boundary of the first key and of the one past the last
    double hi_point_;
    double lo_inverse_;  // their reciprocals, rounded once
    double hi_inverse_;
    int last_line_;
};

}  // namespace census
