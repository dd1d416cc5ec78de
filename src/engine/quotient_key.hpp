// Quotient key: the binary32 value nearest to i/j, and its place in the tally table.
//
// The key of a pair is float(i) / float(j) in binary32 arithmetic. For 1 <= i, j < 2^24 both
// conversions are exact and IEEE division rounds once, to nearest, so this is the correctly rounded
// quotient. Positive finite binary32 values order like their bit patterns read as unsigned integers,
// so the key's bit pattern minus the pattern of the smallest key (1/bound) is a dense counter index:
// 0 for 1/bound, `KeySpace::size() - 1` for bound/1.
//
// Invariant kept by callers: 1 <= i, j <= bound <= kMaxBound. For j < 2^23 the quotients i/j and
// i/(j+1) differ by i/(j(j+1)) > (i/j) * 2^-23, more than one binary32 step at i/j, so the keys of one
// row are strictly decreasing in j and no row puts two pairs on one key.
#pragma once

#include <bit>
#include <cstdint>

#include "census.hpp"
#include "float_guard.hpp"

namespace census {

// kMaxBound (census.hpp) is the largest bound for which one row never puts two pairs on one key.
static_assert(kMaxBound < (1 << 23), "one row's keys are distinct only for j < 2^23");

// Bit pattern of the key of i/j.
inline std::uint32_t key_bits(int i, int j) {
    return std::bit_cast<std::uint32_t>(static_cast<float>(i) / static_cast<float>(j));
}

// The range of keys that pairs with 1 <= i, j <= bound can have.
class KeySpace {
public:
    explicit KeySpace(int bound) : base_(key_bits(1, bound)), top_(key_bits(bound, 1)) {}

    std::uint32_t base() const { return base_; }
    // Number of counters: one per bit pattern from key(1/bound) to key(bound/1), both included.
    std::uint32_t size() const { return top_ - base_ + 1; }
    std::uint32_t index(int i, int j) const { return key_bits(i, j) - base_; }

private:
    std::uint32_t base_;
    std::uint32_t top_;
};

}  // namespace census
