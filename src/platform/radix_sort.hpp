// radix_sort: unsigned 32-bit values in ascending order, by a least-significant-digit radix sort.
//
// The values are known to lie below 2^bits, so ceil(bits / 11) counting passes of a digit each
// sort them, every pass stable: pass k orders by digit k, keeping the order of the passes before,
// so after the last pass the values are in order by all their digits, most significant first.
// The digits split the bits evenly (27 bits: three of 9), so each pass's counters, 2^digit of
// them, stay in L1. A pass whose digit is the same in every value moves nothing and is skipped.
#pragma once

#include <cstdint>
#include <vector>

namespace census {

// Sorts `values` (fewer than 2^32 of them), each below 2^bits (1 <= bits <= 32), ascending.
// `scratch` is the caller's room, reused from call to call; either vector may end up holding the
// other's storage.
void radix_sort(std::vector<std::uint32_t>& values, std::vector<std::uint32_t>& scratch, int bits);

}  // namespace census
