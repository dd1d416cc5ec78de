// Tile size: how many counters a tile holds, from the L2 cache size that the system reports.
//
// A tile takes L2 / tuning::kBytesOfL2PerCounter counters, rounded down to a power of two
// (tuning.hpp says why). The reported size is not trusted: a virtual machine may report none, or a
// cache that is not the core's own L2, and tiles that outgrow L2 by far slow the census down
// (three times at a reported 16 MiB, doc/tuning.md) or take all memory at an absurd one; so it is
// clamped to the range the census runs well with. Invariant: the result is a power of two from
// 2^18 to 2^20, whatever the input.
#pragma once

#include <cstdint>

namespace census {

// Counters per tile for an L2 of `l2_bytes` as reported (0 or negative when unknown).
std::uint32_t tile_counters_for_reported_l2(long l2_bytes);

}  // namespace census
