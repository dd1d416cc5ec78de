// Tile size: how many counters a tile holds, from the L2 cache size that the system reports.
//
// A tile's working bytes and its packed counters take 1.5 bytes a counter; with L2 / 2 counters,
// rounded down to a power of two, they fill up to three quarters of L2, and the rest holds the row
// filters and the lines of the table and bitmap in flight. The reported size is not trusted: a
// virtual machine may report none, or a cache that is not the core's own L2, and tiles that outgrow
// L2 by far slow the census down (three times at a reported 16 MiB, see tile_size.cpp), or take
// all memory at an absurd one. Invariant: the result is a power of two from 2^18 to 2^20, whatever
// the input.
#pragma once

#include <cstdint>

namespace census {

// Counters per tile for an L2 of `l2_bytes` as reported (0 or negative when unknown).
std::uint32_t tile_counters_for_reported_l2(long l2_bytes);

}  // namespace census
