// Tally loop: the walk of one row's candidates over a widened tile, the hot loop of the census, in
// one form per instruction set, each in its own file, one of them chosen once at run time from
// what the CPU reports.
//
// Every form does the same thing: for each candidate k in [k_begin, k_end) of the row's filter,
// with j the k-th candidate, if gcd(i, j) == 1 it takes the counter of key(i, j), slot key - lo,
// and sets  before = counter;  counter = min(before + 1, threshold);  marks (i, j) in the row's
// bitmap if before == threshold - 1. The forms differ only in speed: on the same rows they leave
// the same counters and the same marks. A form compiled for an instruction set beyond the baseline
// runs only where the CPU reports that set.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <span>

#include "bitmap_layout.hpp"
#include "coprime_filter.hpp"

namespace census {

// What the walk of one row over the tile needs. A row's keys are distinct (quotient_key.hpp), so
// the slots of one walk are too, and a batch of counters can be read before any of them is written.
struct RowWalk {
    std::uint8_t* counters;   // the tile's counters, then one held at the threshold
    std::uint32_t saturated;  // offset of that last one
    std::uint32_t lo;         // bit pattern of the tile's first key
    std::uint32_t threshold;  // 1 <= threshold <= TallyTable::kMaxCount; no counter holds more
    float numerator;          // i
    const CoprimeFilter* filter;
    std::uint64_t* row_bits;   // the row's words in the band's report bitmap
    std::uint32_t first_word;  // the words holding the row's first and last j in the tile: the only
    std::uint32_t last_word;   // ones that the neighbouring tiles, running meanwhile, also write
};

// The reports of one walk, marked in the row's bitmap words. The two words the row's interval may
// share with the neighbouring tiles, running meanwhile, need an atomic OR; but a locked OR orders
// every load and store around it, and waits for the batch's counter stores to drain: marking each
// report so took a sixth of the tally loop's time. So their bits are gathered here and ORed in
// once, by `flush`, at the end of the walk; the words between are the tile's own.
class ReportMarks {
public:
    // The row's words are asked for at once: the band's bitmap is far larger than the cache, so
    // each row's words would otherwise miss at its first report, in the middle of the walk.
    explicit ReportMarks(const RowWalk& w) : w_(w) {
        __builtin_prefetch(w.row_bits + w.first_word, 1);
        __builtin_prefetch(w.row_bits + w.last_word, 1);
    }
    void mark(std::uint32_t j) {
        const std::uint32_t word = BitmapLayout::word_of(j);
        const std::uint64_t bit = BitmapLayout::bit_of(j);
        if (word == w_.first_word) {
            first_ |= bit;
        } else if (word == w_.last_word) {
            last_ |= bit;
        } else {
            w_.row_bits[word] |= bit;
        }
    }
    void flush() const {
        if (first_ != 0) std::atomic_ref(w_.row_bits[w_.first_word]).fetch_or(first_, std::memory_order_relaxed);
        if (last_ != 0) std::atomic_ref(w_.row_bits[w_.last_word]).fetch_or(last_, std::memory_order_relaxed);
    }

private:
    const RowWalk& w_;
    std::uint64_t first_ = 0;
    std::uint64_t last_ = 0;
};

// Candidates per block of the scalar walks: enough to amortise the filter's set-up, few enough
// that the block's arrays stay in L1.
inline constexpr int kBlock = 64;

// The scalar walk: the filter and keys a block of candidates at a time, in loops the compiler
// vectorises, then update(slot, j) for each coprime pair, in order.
template <class Update>
void walk_blocks(const RowWalk& w, std::uint32_t k_begin, std::uint32_t k_end, Update update) {
    std::uint32_t j[kBlock];
    std::uint32_t keep[kBlock];
    std::uint32_t slot[kBlock];
    for (std::uint32_t k0 = k_begin; k0 < k_end; k0 += kBlock) {
        const int len = static_cast<int>(std::min<std::uint32_t>(kBlock, k_end - k0));
        w.filter->candidates(k0, len, j, keep);
        for (int l = 0; l < len; ++l) {
            slot[l] = std::bit_cast<std::uint32_t>(w.numerator / static_cast<float>(j[l])) - w.lo;
        }
        for (int l = 0; l < len; ++l) {
            if (keep[l] != 0) update(slot[l], j[l]);
        }
    }
}

// A form of the tally loop: walks candidates [k_begin, k_end) of the row, k_begin < k_end.
using TallyLoop = void (*)(const RowWalk& w, std::uint32_t k_begin, std::uint32_t k_end);

struct TallyLoopForm {
    const char* name;
    TallyLoop walk;
};

// Every form this CPU can run, slowest first; the last is the one the census runs. Chosen on the
// first call, from the CPU's own report of its instruction sets.
std::span<const TallyLoopForm> supported_tally_loops();
inline const TallyLoopForm& tally_loop() { return supported_tally_loops().back(); }
// "AVX2" or "portable": the form this machine runs.
inline const char* tally_loop_name() { return tally_loop().name; }

// The forms, for the selection. tally_loop_avx2 may run only where the CPU has AVX2.
void tally_loop_portable(const RowWalk& w, std::uint32_t k_begin, std::uint32_t k_end);
void tally_loop_avx2(const RowWalk& w, std::uint32_t k_begin, std::uint32_t k_end);

}  // namespace census
