// Tile: the hot loop. Per row it finds the tile's interval of j, then tallies it a block at a time:
// keys and coprimality for the block are computed vectorised, then the counters are updated in order.
#include "tile.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace census {

namespace {
// Pairs per block: big enough to amortise the loop set-up, small enough that the block's keys
// and masks stay in L1 beside the counters.
constexpr int kBlock = 256;
}  // namespace

int first_j_below(int i, std::uint32_t limit, int bound) {
    // i / j < value(limit) roughly when j > i / value(limit); the estimate is within a step or two
    // of the answer, and the two loops make it exact against the true key.
    const double value = std::bit_cast<float>(limit);
    const double estimate = std::floor(i / value) + 1.0;
    int j = estimate > bound ? bound + 1 : std::max(1, static_cast<int>(estimate));
    while (j <= bound && key_bits(i, j) >= limit) ++j;
    while (j > 1 && key_bits(i, j - 1) < limit) --j;
    return j;
}

void Tile::run(const TileShape& shape, std::uint32_t first, std::uint32_t n, Band& band, TallyTable& table) {
    std::uint8_t* const counters = work_.data();
    table.load(first, n, counters);
    // Pairs that are not coprime are sent to a spare counter held at the threshold: it neither
    // grows nor reports, so the update below needs no branch on coprimality.
    const auto threshold = static_cast<std::uint8_t>(shape.threshold);
    counters[n] = threshold;

    const std::uint32_t lo = shape.keys.base() + first;  // bit pattern of the tile's first key
    const std::uint32_t hi = lo + n;
    alignas(64) std::uint32_t keep[kBlock];
    alignas(64) std::uint32_t slot[kBlock];

    for (int r = 0; r < band.rows(); ++r) {
        const int i = band.first_row() + r;
        const int j_begin = first_j_below(i, hi, shape.bound);
        const int j_end = first_j_below(i, lo, shape.bound);
        const CoprimeFilter& filter = band.filter(r);
        const auto numerator = static_cast<float>(i);

        for (int j0 = j_begin; j0 < j_end; j0 += kBlock) {
            const int len = std::min(kBlock, j_end - j0);
            filter.mark(static_cast<std::uint32_t>(j0), len, keep);
            for (int l = 0; l < len; ++l) {
                const std::uint32_t key = std::bit_cast<std::uint32_t>(numerator / static_cast<float>(j0 + l));
                slot[l] = ((key - lo) & keep[l]) | (n & ~keep[l]);
            }
            // Scalar: a read-modify-write at a data-dependent address. A row's keys are distinct,
            // but the spare slot repeats within a block, so the updates go strictly in order.
            for (int l = 0; l < len; ++l) {
                const std::uint8_t count = counters[slot[l]];
                counters[slot[l]] = static_cast<std::uint8_t>(count + (count < threshold));
                if (count == threshold - 1) band.mark_report(r, static_cast<std::uint32_t>(j0 + l));
            }
        }
    }
    table.store(first, n, counters);
}

}  // namespace census
