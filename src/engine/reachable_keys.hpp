// Reachable keys: whether a run of keys can gather the threshold's pairs at all.
//
// Two distinct fractions a/b < c/d differ by (bc - ad) / (bd) >= 1 / (bd). The pairs on one key
// are distinct reduced fractions p/q in its rounding interval (lo, hi), between the midpoints to
// its neighbours, with p <= last_row and q <= bound; as p/q > lo, also q < last_row / lo. So with
// D = min(bound, last_row / lo), T of them in ascending order span at least (T - 1) / D^2, and a
// key whose interval is no wider than that never reaches T. Over a run of keys the interval's
// width never falls as the key rises (a binade's first key has three quarters of its step, more
// than the whole step below) and D never rises, so the run's last width and first D bound those of
// every key in it.
//
// At bound 100000 and threshold 10 that rules out every key below 2^-7 and above about 131 (the
// census's reports lie between 0.0085 and 90): 77 MiB of the 133 MiB table, which the census then
// neither walks nor touches.
#pragma once

#include <cstdint>

#include "quotient_key.hpp"

namespace census {

// False only if no key of [first, last] (indices of `keys`) can gather `threshold` pairs (i, j)
// with 1 <= i <= last_row and 1 <= j <= bound; true may also mean that the bound above cannot
// tell. last_row >= 1.
bool keys_can_reach(const KeySpace& keys, std::uint32_t first, std::uint32_t last, int bound, int last_row,
                    int threshold);

}  // namespace census
