// Reachable keys: the gap bound on a run of keys, in binary64.
#include "reachable_keys.hpp"

#include <algorithm>
#include <bit>

namespace census {

namespace {

// The key of bit pattern `bits`, exactly: binary64 holds every binary32 value, and the midpoint of
// two neighbours and their difference (25 significant bits at most) too.
double key_value(std::uint32_t bits) { return std::bit_cast<float>(bits); }

// Relative allowance for the rounding of width * D^2 below (a few units of 2^-53): the test may
// keep a key it could drop, never the reverse.
constexpr double kRoundingAllowance = 0x1p-40;

}  // namespace

bool keys_can_reach(const KeySpace& keys, std::uint32_t first, std::uint32_t last, int bound, int last_row,
                    int threshold) {
    if (threshold <= 1) return true;
    const std::uint32_t low = keys.base() + first;
    const std::uint32_t high = keys.base() + last;
    // The midpoint below the run's first key, and the width of its last key's interval.
    const double lo = (key_value(low - 1) + key_value(low)) / 2;
    const double width = (key_value(high + 1) - key_value(high - 1)) / 2;
    const double most_q = std::min(static_cast<double>(bound), last_row / lo);
    return width * most_q * most_q * (1 + kRoundingAllowance) > threshold - 1;
}

}  // namespace census
