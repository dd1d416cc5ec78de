// ValueLookup: the pairs whose quotient key is one given binary32 value, one look per row.
//
// The keys of a row fall strictly as j rises (quotient_key.hpp), so a row holds at most one pair
// on the key: the first j whose key is not above it, j = first_j_below(i, the key's upper
// boundary) (row_interval.hpp), if that j's key is the key itself. Row i reaches keys from i / bound up to
// i / 1, so only the rows with lo < i and i / bound < hi, lo and hi the key's rounding boundaries,
// can hold one. A hit is checked for coprimality by Euclid's algorithm: a row's coprime filter
// pays for itself over many candidates, and here a row has one.
//
// Invariant: column_of(i) is nonzero exactly for the coprime pairs (i, j) of the domain whose key
// is the value, so rows first_row() .. last_row() in ascending order give them in enumeration order.
#pragma once

#include <cstdint>

namespace census {

class ValueLookup {
public:
    // The pairs 1 <= i <= last_row, 1 <= j <= bound (bound <= kMaxBound) on the key with bit
    // pattern `bits`, a positive finite binary32 value.
    ValueLookup(std::uint32_t bits, int bound, int last_row);

    // The rows that can hold a pair on the key; first_row() > last_row() when none can.
    int first_row() const { return first_row_; }
    int last_row() const { return last_row_; }
    // For a row in that range: the j of its pair on the key if that pair is coprime, else 0.
    int column_of(int i) const;

private:
    std::uint32_t bits_;
    int bound_;
    double upper_inverse_;  // inverse_boundary(bits + 1)
    int first_row_ = 1;
    int last_row_ = 0;
};

}  // namespace census
