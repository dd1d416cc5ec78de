// Tally loop, AVX-512 form: sixteen candidates at a time, eight groups of sixteen to a batch.
//
// The AVX2 form's walk (tally_loop_avx2.cpp) on lanes twice as wide, with what AVX-512 adds: the
// row's end and the prime tests give a lane mask instead of a vector, and the reporting lanes'
// candidates are packed by a compress, with no table. The counters are still read and written one
// by one: a masked gather or scatter of bytes of a tile in L2 is slower than the scalar loads and
// stores. As there, only the functions that carry the target attribute are compiled for the wider
// set; they use AVX-512F (the 16-lane vectors and masks), BW and VL (the compare of 16 bytes in an
// xmm register to a mask) and POPCNT, and run only where tally_loop.cpp finds all four and the
// operating system saves the vector and mask registers.
#include <immintrin.h>

#include "tally_loop.hpp"

namespace census {

namespace {

constexpr int kLanes = 16;
// Groups of sixteen whose counters are read together before any is written: the more loads are
// under way before the first store, the more of their latency overlaps.
constexpr int kBatch = 8;
// A group's counters make two words of eight bytes.
constexpr int kWordLanes = 8;
// walk_by_primes has a form for each count of primes >= 7 up to this one.
static_assert(CoprimeFilter::kMaxLargePrimes == 6);
// Masks of every lane of 32 and of 64 bits. The intrinsics without a mask pass an undefined vector
// for the lanes a mask would keep, which GCC 12 takes for an uninitialised read; with every lane
// set, the masked ones are the same instructions.
constexpr __mmask16 kAllLanes = 0xffff;
constexpr __mmask8 kAllLanes8 = 0xff;

__attribute__((target("avx512f,avx512bw,avx512vl,popcnt"))) __m512i splat(std::uint32_t v) {
    return _mm512_set1_epi32(static_cast<int>(v));
}

// Wheel, coprimality and key as vectors, the counters read one by one into words, grown sixteen
// at a time in a vector, and written back one by one.
// LargePrimes is the fixed term's number of primes >= 7, so the coprimality test unrolls fully;
// Column: the candidates are numerators over a fixed denominator.
template <int LargePrimes, bool Column>
__attribute__((target("avx512f,avx512bw,avx512vl,popcnt"))) std::uint32_t* walk_line(const LineWalk& w,
                                                                                     std::uint32_t k_begin,
                                                                                     std::uint32_t k_end,
                                                                                     std::uint32_t* out) {
    const CoprimeFilter& f = *w.filter;
    const std::uint32_t shift = f.residue_shift();
    __m512i k =
        _mm512_add_epi32(splat(k_begin), _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    // The candidate c = M * (k >> shift) + residue[k mod phi(M)]; sixteen lanes span 16 / phi(M)
    // periods, so each group's c is the last group's plus 16 * M / phi(M). The residues repeat
    // with period phi(M), which divides 8, so both halves of the table hold the eight entries
    // and lane l holds residue[l mod phi(M)].
    const __m512i residues =
        _mm512_maskz_broadcast_i64x4(kAllLanes8, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(f.residues())));
    __m512i c = _mm512_add_epi32(_mm512_mullo_epi32(_mm512_maskz_srli_epi32(kAllLanes, k, shift), splat(f.modulus())),
                                 _mm512_maskz_permutexvar_epi32(kAllLanes, k, residues));
    const __m512i c_step = splat((kLanes * f.modulus()) >> shift);
    const __m512i k_step = splat(kLanes);
    const __m512i end = splat(k_end);
    const __m512 fixed = _mm512_set1_ps(w.fixed);
    const __m512i lo = splat(w.lo);
    const __m512i saturated = splat(w.saturated);
    const __m128i byte_one = _mm_set1_epi8(1);
    const __m128i threshold = _mm_set1_epi8(static_cast<char>(w.threshold));
    const __m128i last_before = _mm_set1_epi8(static_cast<char>(w.threshold - 1));
    constexpr auto kPrimeSlots = static_cast<std::size_t>(std::max(LargePrimes, 1));
    __m512i inverse[kPrimeSlots];
    __m512i limit[kPrimeSlots];
    for (int p = 0; p < LargePrimes; ++p) {
        inverse[p] = splat(f.inverse(p));
        limit[p] = splat(f.multiple_limit(p));
    }
    // A byte stored through w.counters could alias w itself, so the pointer is held here.
    std::uint8_t* const counters = w.counters;
    alignas(64) std::uint32_t slot[kBatch * kLanes];

    for (std::uint32_t k0 = k_begin; k0 < k_end; k0 += kBatch * kLanes) {
        const __m512i batch_c = c;
        const int groups = static_cast<int>(std::min<std::uint32_t>(kBatch, (k_end - k0 + kLanes - 1) / kLanes));
        // 1. Slots of the batch. A lane that is not kept (not coprime, or past the row's end) reads
        //    the byte after the tile, which holds the threshold: it neither grows nor reports.
        //    p divides c exactly when c * inverse(p) <= multiple_limit(p) (coprime_filter.hpp).
        for (int g = 0; g < groups; ++g) {
            __mmask16 keep = _mm512_cmplt_epu32_mask(k, end);
            for (int p = 0; p < LargePrimes; ++p) {
                keep = _mm512_mask_cmpgt_epu32_mask(keep, _mm512_mullo_epi32(c, inverse[p]), limit[p]);
            }
            const __m512 c_float = _mm512_maskz_cvtepi32_ps(kAllLanes, c);
            const __m512i key =
                _mm512_castps_si512(Column ? _mm512_div_ps(c_float, fixed) : _mm512_div_ps(fixed, c_float));
            _mm512_store_si512(slot + g * kLanes, _mm512_mask_sub_epi32(saturated, keep, key, lo));
            if constexpr (kChecked) {
                // A kept lane's key is in the tile; the others read the byte after it.
                for (int l = 0; l < kLanes; ++l) {
                    CENSUS_CHECK((keep >> l & 1) != 0 ? slot[g * kLanes + l] < w.saturated
                                                      : slot[g * kLanes + l] == w.saturated);
                }
            }
            k = _mm512_add_epi32(k, k_step);
            c = _mm512_add_epi32(c, c_step);
        }
        // 2. The counters, by scalar loads, each word of eight assembled in a register (see the
        //    AVX2 form). No load depends on a store of this batch, as all stores come after them.
        std::uint64_t before_bytes[kBatch * kLanes / kWordLanes];
        for (int g = 0; g < groups * kLanes / kWordLanes; ++g) {
            std::uint64_t bytes = 0;
            for (int l = 0; l < kWordLanes; ++l) {
                bytes |= std::uint64_t{counters[slot[g * kWordLanes + l]]} << (8 * l);
            }
            before_bytes[g] = bytes;
        }
        // 3. Every lane's counter is written back, grown by one up to the threshold, the group's
        //    sixteen computed in one vector and taken back as two words; lanes not kept all write
        //    the threshold to the extra byte. 4. The reporting lanes' candidates, packed to the
        //    front by a compress and stored under a mask of as many lanes: no branch follows the
        //    counters. (A compress straight to memory is microcoded on some CPUs, AMD Zen 4 among
        //    them.)
        __m512i group_c = batch_c;
        for (int g = 0; g < groups; ++g) {
            const __m128i before = _mm_set_epi64x(static_cast<long long>(before_bytes[2 * g + 1]),
                                                  static_cast<long long>(before_bytes[2 * g]));
            const __m128i after = _mm_min_epu8(_mm_add_epi8(before, byte_one), threshold);
            for (int half = 0; half < kLanes / kWordLanes; ++half) {
                auto word =
                    static_cast<std::uint64_t>(half == 0 ? _mm_cvtsi128_si64(after) : _mm_extract_epi64(after, 1));
                // Two bytes a step, then the word shifted on (see the AVX2 form).
                const std::uint32_t* const word_slot = slot + g * kLanes + half * kWordLanes;
                for (int l = 0; l < kWordLanes; l += 2) {
                    counters[word_slot[l]] = static_cast<std::uint8_t>(word);
                    counters[word_slot[l + 1]] = static_cast<std::uint8_t>(word >> 8);
                    word >>= 16;
                    asm("" : "+r"(word));
                }
            }
            const __mmask16 reports = _mm_cmpeq_epi8_mask(before, last_before);
            const int count = std::popcount(static_cast<unsigned>(reports));
            _mm512_mask_storeu_epi32(out, static_cast<__mmask16>((1u << count) - 1),
                                     _mm512_maskz_compress_epi32(reports, group_c));
            out += count;
            group_c = _mm512_add_epi32(group_c, c_step);
        }
    }
    return out;
}

template <bool Column>
__attribute__((target("avx512f,avx512bw,avx512vl,popcnt"))) std::uint32_t* walk_by_primes(const LineWalk& w,
                                                                                          std::uint32_t k_begin,
                                                                                          std::uint32_t k_end,
                                                                                          std::uint32_t* reports) {
    switch (w.filter->large_primes()) {
        case 0: return walk_line<0, Column>(w, k_begin, k_end, reports);
        case 1: return walk_line<1, Column>(w, k_begin, k_end, reports);
        case 2: return walk_line<2, Column>(w, k_begin, k_end, reports);
        case 3: return walk_line<3, Column>(w, k_begin, k_end, reports);
        case 4: return walk_line<4, Column>(w, k_begin, k_end, reports);
        case 5: return walk_line<5, Column>(w, k_begin, k_end, reports);
        default: return walk_line<6, Column>(w, k_begin, k_end, reports);
    }
}

}  // namespace

__attribute__((target("avx512f,avx512bw,avx512vl,popcnt"))) std::uint32_t* tally_loop_avx512(const LineWalk& w,
                                                                                             std::uint32_t k_begin,
                                                                                             std::uint32_t k_end,
                                                                                             std::uint32_t* reports) {
    return w.column ? walk_by_primes<true>(w, k_begin, k_end, reports)
                    : walk_by_primes<false>(w, k_begin, k_end, reports);
}

}  // namespace census
