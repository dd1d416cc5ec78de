// Tally loop, portable form: for any CPU. A block of candidates is filtered
// and keyed in plain loops that the compiler vectorises for the baseline instruction set, then the
// counters are updated one by one, in order.
#include "tally_loop.hpp"

namespace census {

std::uint32_t* tally_loop_portable(const LineWalk& w, std::uint32_t k_begin, std::uint32_t k_end,
                                   std::uint32_t* reports) {
    walk_blocks(w, k_begin, k_end, [&](std::uint32_t slot, std::uint32_t c) {
        const std::uint32_t before = w.counters[slot];
        if (before >= w.threshold) return;
        w.counters[slot] = static_cast<std::uint8_t>(before + 1);
        if (before == w.threshold - 1) *reports++ = c;
    });
    return reports;
}

}  // namespace census
