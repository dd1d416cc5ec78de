// Tile size: the reported L2 size, clamped to the sizes the census runs well with.
#include "tile_size.hpp"

#include <algorithm>
#include <bit>

namespace census {

namespace {
// The L2 sizes the tile follows: those of the machines the census runs on, 512 KiB to 2 MiB per
// core. Full census on 15 threads with a 512 KiB L2, CPU time against 2^18 counters (medians of
// runs in pairs): 2^16 1.37, 2^17 1.16, 2^19 1.00, 2^20 1.12, 2^21 2.20, 2^22 2.73, 2^23 3.06 (what
// a reported 16 MiB would give). One step too large costs nothing and two cost 12%, while one
// step too small costs 16%: a size that is unknown or below the range is taken as its smallest,
// and a larger one as its largest.
constexpr long kSmallestL2 = 512L * 1024;
constexpr long kLargestL2 = 2048L * 1024;
}  // namespace

std::uint32_t tile_counters_for_reported_l2(long l2_bytes) {
    const long l2 = std::clamp(l2_bytes, kSmallestL2, kLargestL2);
    return std::bit_floor(static_cast<std::uint32_t>(l2 / 2));
}

}  // namespace census
