// Count loop, AVX2 form: eight candidates at a time.
//
// The candidates, their coprimality and their keys are made eight lanes at a time, the tally
// loop's way (tally_loop_avx2.cpp); then each lane's counter is grown by one, a scalar load, add
// and store each. The slots of one walk are distinct, so no lane waits for another's store; a
// lane that is not coprime grows the spare counter instead, which keeps the loop free of
// branches on the filter. The increments, not the lanes, bound the loop, so it has no wider form
// (doc/algorithm.md). As there, only the functions that carry the target attribute are compiled
// for AVX2, and they run only where count_loop.cpp finds it.
#include <immintrin.h>

#include <algorithm>

#include "count_loop.hpp"

namespace census {

namespace {

constexpr int kLanes = 8;

__attribute__((target("avx2"))) __m256i splat(std::uint32_t v) { return _mm256_set1_epi32(static_cast<int>(v)); }

// LargePrimes is the fixed term's number of primes >= 7, so the coprimality test unrolls fully;
// Column: the candidates are numerators over a fixed denominator.
template <int LargePrimes, bool Column>
__attribute__((target("avx2"))) void count_line(const LineWalk& w, std::uint32_t k_begin, std::uint32_t k_end,
                                                std::uint32_t* counters) {
    const CoprimeFilter& f = *w.filter;
    const std::uint32_t shift = f.residue_shift();
    __m256i k = _mm256_add_epi32(splat(k_begin), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    // The candidate c = M * (k >> shift) + residue[k mod phi(M)], each group's the last one's plus
    // 8 * M / phi(M), as in the tally loop.
    const __m256i residues = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(f.residues()));
    __m256i c = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srli_epi32(k, static_cast<int>(shift)), splat(f.modulus())),
                                 _mm256_permutevar8x32_epi32(residues, k));
    const __m256i c_step = splat((kLanes * f.modulus()) >> shift);
    const __m256i k_step = splat(kLanes);
    const __m256 fixed = _mm256_set1_ps(w.fixed);
    const __m256i lo = splat(w.lo);
    const __m256i spare = splat(w.saturated);
    constexpr auto kPrimeSlots = static_cast<std::size_t>(std::max(LargePrimes, 1));
    __m256i inverse[kPrimeSlots];
    __m256i limit[kPrimeSlots];
    for (int p = 0; p < LargePrimes; ++p) {
        inverse[p] = splat(f.inverse(p));
        limit[p] = splat(f.multiple_limit(p));
    }
    alignas(32) std::uint32_t slot[kLanes];
    for (std::uint32_t k0 = k_begin; k0 < k_end; k0 += kLanes) {
        // The lanes a prime divides, gathered by OR, select the spare. No complement of a compare
        // may reach the blend: g++ 12 with AVX-512BW and VL enabled (-march=native on Zen 4 and 5)
        // compiles blendv(a, b, ~m) as blendv(a, b, m), which with one prime sent every lane the
        // wrong way.
        __m256i multiple = _mm256_setzero_si256();
        for (int p = 0; p < LargePrimes; ++p) {
            const __m256i scaled = _mm256_mullo_epi32(c, inverse[p]);
            multiple = _mm256_or_si256(multiple, _mm256_cmpeq_epi32(_mm256_max_epu32(scaled, limit[p]), limit[p]));
        }
        const __m256 c_float = _mm256_cvtepi32_ps(c);
        const __m256i key = _mm256_castps_si256(Column ? _mm256_div_ps(c_float, fixed) : _mm256_div_ps(fixed, c_float));
        _mm256_store_si256(reinterpret_cast<__m256i*>(slot),
                           _mm256_blendv_epi8(_mm256_sub_epi32(key, lo), spare, multiple));
        // The lanes past the walk's end are left alone, so that the spare's chain of stores stays
        // short.
        const int lanes = static_cast<int>(std::min<std::uint32_t>(kLanes, k_end - k0));
        for (int l = 0; l < lanes; ++l) ++counters[slot[l]];
        k = _mm256_add_epi32(k, k_step);
        c = _mm256_add_epi32(c, c_step);
    }
}

template <bool Column>
__attribute__((target("avx2"))) void count_by_primes(const LineWalk& w, std::uint32_t k_begin, std::uint32_t k_end,
                                                     std::uint32_t* counters) {
    switch (w.filter->large_primes()) {
        case 0: return count_line<0, Column>(w, k_begin, k_end, counters);
        case 1: return count_line<1, Column>(w, k_begin, k_end, counters);
        case 2: return count_line<2, Column>(w, k_begin, k_end, counters);
        case 3: return count_line<3, Column>(w, k_begin, k_end, counters);
        case 4: return count_line<4, Column>(w, k_begin, k_end, counters);
        case 5: return count_line<5, Column>(w, k_begin, k_end, counters);
        default: return count_line<6, Column>(w, k_begin, k_end, counters);
    }
}

}  // namespace

__attribute__((target("avx2"))) void count_loop_avx2(const LineWalk& w, std::uint32_t k_begin, std::uint32_t k_end,
                                                     std::uint32_t* counters) {
    return w.column ? count_by_primes<true>(w, k_begin, k_end, counters)
                    : count_by_primes<false>(w, k_begin, k_end, counters);
}

}  // namespace census
