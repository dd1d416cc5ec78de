// ValueLookup: the key's boundaries, the rows between them, and each row's one look.
#include "value_lookup.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "quotient_key.hpp"
#include "row_interval.hpp"

namespace census {

ValueLookup::ValueLookup(std::uint32_t bits, int bound, int last_row) : bits_(bits), bound_(bound) {
    // Outside the bound's key space no pair has the key; inside it both boundaries are finite
    // (the space ends at bound / 1), so they are exact in binary64, and so are their products
    // with an int below 2^23.
    const KeySpace keys(bound);
    if (bits < keys.base() || bits - keys.base() >= keys.size() || last_row < 1) return;
    upper_inverse_ = inverse_boundary(bits + 1);
    // Rows with i / 1 > lo and i / bound < hi; no quotient lies on a boundary.
    first_row_ = static_cast<int>(std::floor(key_boundary(bits))) + 1;
    last_row_ = static_cast<int>(std::min<double>(last_row, std::floor(key_boundary(bits + 1) * bound)));
}

int ValueLookup::column_of(int i) const {
    const int j = first_j_below(i, upper_inverse_, bound_);
    if (j > bound_ || key_bits(i, j) != bits_ || std::gcd(i, j) != 1) return 0;
    return j;
}

}  // namespace census
