// Tile size: the reported L2 size, clamped to the sizes the census runs well with.
#include "tile_size.hpp"

#include <algorithm>
#include <bit>

#include "tuning.hpp"

namespace census {

std::uint32_t tile_counters_for_reported_l2(long l2_bytes) {
    const long l2 = std::clamp(l2_bytes, tuning::kSmallestL2, tuning::kLargestL2);
    return std::bit_floor(static_cast<std::uint32_t>(l2 / tuning::kBytesOfL2PerCounter));
}

}  // namespace census
