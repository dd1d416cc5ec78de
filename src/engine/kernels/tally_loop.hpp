// Tally loop: the walk of one row's (or one column's) candidates over a widened tile, the hot loop
// of the census, in one form per instruction set, each in its own file, one of them chosen once at
// run time from what the CPU reports.
//
// Every form does the same thing: for each candidate k in [k_begin, k_end) of the filter, with c
// the k-th candidate and (i, j) = (fixed, c) in a row or (c, fixed) in a column, if gcd(i, j) == 1
// it takes the counter of key(i, j), slot key - lo, and sets  before = counter;  counter =
// min(before + 1, threshold);  and reports c if before == threshold - 1, writing it to the next
// place of the caller's list. The forms differ only in speed: on the same walks they leave the
// same counters and the same reports. A form compiled for an instruction set beyond the baseline
// runs only where the CPU reports that set.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <span>
#include <string_view>

#include "checked.hpp"
#include "coprime_filter.hpp"
#include "float_guard.hpp"

namespace census {

// What the walk of one line (a row, or a column) over the tile needs. A row's keys are distinct
// (quotient_key.hpp), and so are a column's (i / j and (i + 1) / j are a relative 1 / i > 2^-23
// apart), so the slots of one walk are too, and a batch of counters can be read before any of
// them is written.
struct LineWalk {
    std::uint8_t* counters;       // the tile's counters, then one held at the threshold
    std::uint32_t saturated;      // offset of that last one
    std::uint32_t lo;             // bit pattern of the tile's first key
    std::uint32_t threshold;      // 1 <= threshold <= TallyTable::kMaxCount; no counter holds more
    float fixed;                  // the row's i, or the column's j
    bool column;                  // the candidates are a column's i, not a row's j
    const CoprimeFilter* filter;  // of `fixed`: its candidates are the numbers it may be coprime to
};

// Candidates per block of the scalar walks: enough to amortise the filter's set-up, few enough
// that the block's arrays stay in L1.
inline constexpr int kBlock = 64;

// The scalar walk: the filter and keys a block of candidates at a time, in loops the compiler
// vectorises, then update(slot, c) for each coprime pair, c its candidate, in order.
template <class Update>
void walk_blocks(const LineWalk& w, std::uint32_t k_begin, std::uint32_t k_end, Update update) {
    std::uint32_t c[kBlock];
    std::uint32_t keep[kBlock];
    std::uint32_t slot[kBlock];
    for (std::uint32_t k0 = k_begin; k0 < k_end; k0 += kBlock) {
        const int len = static_cast<int>(std::min<std::uint32_t>(kBlock, k_end - k0));
        w.filter->candidates(k0, len, c, keep);
        if (w.column) {
            for (int l = 0; l < len; ++l) {
                slot[l] = std::bit_cast<std::uint32_t>(static_cast<float>(c[l]) / w.fixed) - w.lo;
            }
        } else {
            for (int l = 0; l < len; ++l) {
                slot[l] = std::bit_cast<std::uint32_t>(w.fixed / static_cast<float>(c[l])) - w.lo;
            }
        }
        for (int l = 0; l < len; ++l) {
            if (keep[l] != 0) {
                CENSUS_CHECK(slot[l] < w.saturated);  // the pair's key is in the tile
                update(slot[l], c[l]);
            }
        }
    }
}

// A form of the tally loop: walks candidates [k_begin, k_end) of the row or column, k_begin < k_end,
// writes the candidates it reports to `reports` in ascending order, and returns the end of what it
// wrote. A counter reports at most once, so a tile's walks write at most one per counter.
using TallyLoop = std::uint32_t* (*)(const LineWalk& w, std::uint32_t k_begin, std::uint32_t k_end,
                                     std::uint32_t* reports);

struct TallyLoopForm {
    const char* name;
    TallyLoop walk;
};

// Every form this CPU can run, slowest first, listed on the first call from the CPU's own report
// of its instruction sets. Only x86-64 has forms beyond the portable one.
std::span<const TallyLoopForm> supported_tally_loops();
// The form the census runs: the last supported one, unless select_tally_loop chose another.
const TallyLoopForm& tally_loop();
// Makes the census run the supported form of that name, so that tests and benchmarks can set the
// forms side by side on whole runs. Returns false, and changes nothing, where this CPU has no form
// of that name. Not to be called while a census runs.
bool select_tally_loop(std::string_view name);

// The forms, for the selection. tally_loop_avx2 and tally_loop_avx512 may run only where the CPU
// has their instruction sets.
std::uint32_t* tally_loop_portable(const LineWalk& w, std::uint32_t k_begin, std::uint32_t k_end,
                                   std::uint32_t* reports);
#if defined(__x86_64__)
std::uint32_t* tally_loop_avx2(const LineWalk& w, std::uint32_t k_begin, std::uint32_t k_end, std::uint32_t* reports);
std::uint32_t* tally_loop_avx512(const LineWalk& w, std::uint32_t k_begin, std::uint32_t k_end, std::uint32_t* reports);
#endif

}  // namespace census
