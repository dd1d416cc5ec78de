// Count loop: the walk of one row's (or one column's) candidates over a tile of exact counters,
// the hot loop of the tally histogram, in one form per instruction set, each in its own file, one
// of them chosen once at run time from what the CPU reports.
//
// Every form does the same thing: for each candidate k in [k_begin, k_end) of the filter, with c
// the k-th candidate and (i, j) = (fixed, c) in a row or (c, fixed) in a column, if gcd(i, j) == 1
// it adds 1 to counter key(i, j) - lo. A form may add to counters[w.saturated], the spare after the
// tile's, for candidates that are not coprime: its value means nothing. Unlike the tally loop's,
// these counters are exact and never stop, so nothing is reported. The forms differ only in
// speed; a form compiled for an instruction set beyond the baseline runs only where the CPU
// reports that set.
#pragma once

#include <cstdint>
#include <span>

#include "tally_loop.hpp"

namespace census {

// A form of the count loop: walks candidates [k_begin, k_end) of the row or column of `w` (whose
// counters, threshold and column flag the tally loop's way are not used), k_begin < k_end, and
// adds its coprime pairs to `counters`. The slots of one walk are distinct (tally_loop.hpp).
using CountLoop = void (*)(const LineWalk& w, std::uint32_t k_begin, std::uint32_t k_end, std::uint32_t* counters);

struct CountLoopForm {
    const char* name;
    CountLoop walk;
};

// Every form this CPU can run, slowest first; the last is the one the histogram runs.
std::span<const CountLoopForm> supported_count_loops();
inline const CountLoopForm& count_loop() { return supported_count_loops().back(); }

// The forms, for the selection. count_loop_avx2 may run only where the CPU has AVX2.
void count_loop_portable(const LineWalk& w, std::uint32_t k_begin, std::uint32_t k_end, std::uint32_t* counters);
#if defined(__x86_64__)
void count_loop_avx2(const LineWalk& w, std::uint32_t k_begin, std::uint32_t k_end, std::uint32_t* counters);
#endif

}  // namespace census
