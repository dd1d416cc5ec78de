// Tile: the hot loop. Per row it finds the tile's interval of j, then tallies it a block at a time:
// keys and coprimality for the block are computed vectorised, then the counters are updated in order.
#include "tile.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace census {

double rounding_boundary(std::uint32_t limit) {
    // Round-to-nearest sends q to a key below `limit` exactly when q lies below the midpoint of the
    // two binary32 values either side of the boundary; both are exact in binary64, so is their mean.
    const double below = std::bit_cast<float>(limit - 1);
    const double at = std::bit_cast<float>(limit);
    return (below + at) / 2;
}

int first_j_below(int i, double boundary, int bound) {
    // key(i/j) < limit  <=>  i/j < boundary  <=>  j > i/boundary. The quotient i/boundary is never an
    // integer (that would make i/j a midpoint, which no quotient with j < 2^23 is), and it lies at
    // least 2^-48 (relative) from one, while binary64 division errs by at most 2^-53: so the floor of
    // the computed quotient is the true floor, and no correction against the key is needed.
    const double first = std::floor(i / boundary) + 1.0;
    return first > bound ? bound + 1 : std::max(1, static_cast<int>(first));
}

void Tile::run(const TileShape& shape, std::uint32_t first, std::uint32_t n, Band& band, TallyTable& table) {
    std::uint8_t* const counters = work_.data();
    table.load(first, n, counters);
    // A pair that is not coprime is sent to a spare counter held at the threshold: it neither
    // grows nor reports, so the update below needs no branch on coprimality. Each lane of a block
    // has its own spare, so no load in a block reads a byte an earlier store of the block wrote;
    // a shared spare would make the CPU's store-to-load speculation fail again and again.
    const auto threshold = static_cast<std::uint8_t>(shape.threshold);
    std::fill(counters + n, counters + n + kBlock, threshold);

    const std::uint32_t lo = shape.keys.base() + first;  // bit pattern of the tile's first key
    const double lo_boundary = rounding_boundary(lo);
    const double hi_boundary = rounding_boundary(lo + n);
    alignas(64) std::uint32_t j[kBlock];
    alignas(64) std::uint32_t keep[kBlock];
    alignas(64) std::uint32_t slot[kBlock];

    for (int r = 0; r < band.rows(); ++r) {
        const int i = band.first_row() + r;
        const CoprimeFilter& filter = band.filter(r);
        // The row's j with keys in the tile are [j_begin, j_end); walk only the wheel's candidates there.
        const auto j_begin = static_cast<std::uint32_t>(first_j_below(i, hi_boundary, shape.bound));
        const auto j_end = static_cast<std::uint32_t>(first_j_below(i, lo_boundary, shape.bound));
        const std::uint32_t k_end = filter.candidates_up_to(j_end - 1);
        const auto numerator = static_cast<float>(i);

        for (std::uint32_t k0 = filter.candidates_up_to(j_begin - 1); k0 < k_end; k0 += kBlock) {
            const int len = static_cast<int>(std::min<std::uint32_t>(kBlock, k_end - k0));
            filter.candidates(k0, len, j, keep);
            for (int l = 0; l < len; ++l) {
                const std::uint32_t key = std::bit_cast<std::uint32_t>(numerator / static_cast<float>(j[l]));
                const std::uint32_t spare = n + static_cast<std::uint32_t>(l);
                slot[l] = ((key - lo) & keep[l]) | (spare & ~keep[l]);
            }
            // Scalar: a read-modify-write at a data-dependent address. The slots of a block are
            // distinct (a row's keys are, and each lane has its own spare), so no load waits on
            // the store before it.
            for (int l = 0; l < len; ++l) {
                const std::uint8_t count = counters[slot[l]];
                counters[slot[l]] = static_cast<std::uint8_t>(count + (count < threshold));
                if (count == threshold - 1) band.mark_report(r, j[l]);
            }
        }
    }
    table.store(first, n, counters);
}

}  // namespace census
