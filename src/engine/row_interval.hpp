// Row intervals: which j of row i give keys in a run of bit patterns [lo, hi), by one product
// per end instead of a division per j.
//
// A quotient has a key below the bit pattern `limit` exactly when it lies below the point where
// keys cross `limit` (key_boundary); no quotient of the key space lies on that point. Keys fall
// as j rises, so the j of row i whose keys lie in [lo, hi) are [first_j_below(hi), first_j_below(lo)),
// and that interval rises with i. Tiles take their rows' intervals, and their columns' (the i of
// a j), from these points.
#pragma once

#include <bit>
#include <cstdint>

#include "census.hpp"

namespace census {

// The point where keys cross the bit pattern `limit`. It has at most 25 significant bits.
inline double key_boundary(std::uint32_t limit) {
    // Round-to-nearest sends q to a key below `limit` exactly when q lies below the midpoint m of
    // the two binary32 values either side of the boundary; both are exact in binary64, so is m.
    const double below = std::bit_cast<float>(limit - 1);
    const double at = std::bit_cast<float>(limit);
    return (below + at) / 2;
}

// Its reciprocal, rounded once.
inline double inverse_boundary(std::uint32_t limit) { return 1 / key_boundary(limit); }

// Smallest j in [1, bound + 1] with key_bits(i, j) < limit, where inverse = inverse_boundary(limit);
// bound + 1 if there is none.
static_assert(kMaxBound < (1 << 23), "first_j_below's floor is exact for i, j < 2^23");
inline int first_j_below(int i, double inverse, int bound) {
    // key(i/j) < limit  <=>  i/j < m  <=>  j > i/m. If i/m were within a relative 2^-48 of an integer
    // n, then i/n would be that close to the midpoint m = M / 2^k (M < 2^25): impossible, since
    // |i/n - m| >= 1 / (n 2^k) for n < 2^23 that is not a power of two, and a power of two gives an
    // exact key. The product i * fl(1/m) errs by at most 2^-52 relative, so its floor is floor(i/m).
    // floor(q) + 1 > bound exactly when q >= bound; below that, q >= 0 fits an int and its floor is
    // its truncation: one conversion, where std::floor without SSE4.1 takes a dozen instructions.
    const double quotient = i * inverse;
    return quotient >= bound ? bound + 1 : static_cast<int>(quotient) + 1;
}

}  // namespace census
