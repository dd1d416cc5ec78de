// Tally loop, AVX2 form: eight candidates at a time, four groups of eight to a batch.
//
// Only the functions of this file that carry the target attribute are compiled for AVX2; the file
// itself, and so every inline function of the headers it uses (which the linker may share with
// baseline callers), is compiled for the baseline. They use AVX (the float division and
// conversion), AVX2 (the 32-bit and 8-bit lanes) and POPCNT (the count of reporting lanes),
// nothing past them, and run only where tally_loop.cpp finds all three.
#include <immintrin.h>

#include "tally_loop.hpp"

namespace census {

namespace {

constexpr int kLanes = 8;
// Groups of eight whose counters are read together before any is written.
constexpr int kBatch = 4;
// walk_by_primes has a form for each count of primes >= 7 up to this one.
static_assert(CoprimeFilter::kMaxLargePrimes == 6);

// For each mask of eight lanes, the lanes it sets in ascending order, then kLanes in the places
// left over: a permutation that packs the set lanes to the front, whose leftover places a compare
// with kLanes leaves out of the store.
struct LanePacking {
    std::uint64_t lanes[1 << kLanes];
};
constexpr LanePacking pack_lanes() {
    LanePacking p{};
    for (unsigned mask = 0; mask < (1u << kLanes); ++mask) {
        std::uint64_t order = 0;
        int place = 0;
        for (int l = 0; l < kLanes; ++l) {
            if ((mask >> l & 1) != 0) order |= std::uint64_t(l) << (8 * place++);
        }
        for (; place < kLanes; ++place) order |= std::uint64_t{kLanes} << (8 * place);
        p.lanes[mask] = order;
    }
    return p;
}
constexpr LanePacking kPacking = pack_lanes();

__attribute__((target("avx2,popcnt"))) __m256i splat(std::uint32_t v) { return _mm256_set1_epi32(static_cast<int>(v)); }

// Wheel, coprimality and key as vectors, the counters read one by one into a word, grown there
// eight at a time, and written back one by one.
// LargePrimes is the fixed term's number of primes >= 7, so the coprimality test unrolls fully;
// Column: the candidates are numerators over a fixed denominator.
template <int LargePrimes, bool Column>
__attribute__((target("avx2,popcnt"))) std::uint32_t* walk_line(const LineWalk& w, std::uint32_t k_begin,
                                                                std::uint32_t k_end, std::uint32_t* out) {
    const CoprimeFilter& f = *w.filter;
    const std::uint32_t shift = f.residue_shift();
    __m256i k = _mm256_add_epi32(splat(k_begin), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    // The candidate c = M * (k >> shift) + residue[k mod phi(M)]; eight lanes span 8 / phi(M)
    // periods, so each group's c is the last group's plus 8 * M / phi(M). The residues repeat up
    // to eight entries, so lane l of the table holds residue[l mod phi(M)].
    const __m256i residues = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(f.residues()));
    __m256i c = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srli_epi32(k, static_cast<int>(shift)), splat(f.modulus())),
                                 _mm256_permutevar8x32_epi32(residues, k));
    const __m256i c_step = splat((kLanes * f.modulus()) >> shift);
    const __m256i k_step = splat(kLanes);
    const __m256i end = splat(k_end);
    const __m256 fixed = _mm256_set1_ps(w.fixed);
    const __m256i lo = splat(w.lo);
    const __m256i saturated = splat(w.saturated);
    constexpr std::uint64_t kByteOnes = 0x0101010101010101;
    const std::uint64_t at_threshold_add = kByteOnes * (128 - w.threshold);
    const __m256i last_before = splat(w.threshold - 1);
    const __m256i lane_count = splat(kLanes);
    constexpr auto kPrimeSlots = static_cast<std::size_t>(std::max(LargePrimes, 1));
    __m256i inverse[kPrimeSlots];
    __m256i limit[kPrimeSlots];
    for (int p = 0; p < LargePrimes; ++p) {
        inverse[p] = splat(f.inverse(p));
        limit[p] = splat(f.multiple_limit(p));
    }
    // A byte stored through w.counters could alias w itself, so the pointer is held here: read
    // through w, it was loaded again after every store.
    std::uint8_t* const counters = w.counters;
    alignas(32) std::uint32_t slot[kBatch * kLanes];

    for (std::uint32_t k0 = k_begin; k0 < k_end; k0 += kBatch * kLanes) {
        const __m256i batch_c = c;
        const int groups = static_cast<int>(std::min<std::uint32_t>(kBatch, (k_end - k0 + kLanes - 1) / kLanes));
        // 1. Slots of the batch. A lane that is not kept (not coprime, or past the row's end) reads
        //    the byte after the tile, which holds the threshold: it neither grows nor reports.
        for (int g = 0; g < groups; ++g) {
            __m256i keep = _mm256_cmpgt_epi32(end, k);
            for (int p = 0; p < LargePrimes; ++p) {
                const __m256i scaled = _mm256_mullo_epi32(c, inverse[p]);
                keep = _mm256_andnot_si256(_mm256_cmpeq_epi32(_mm256_max_epu32(scaled, limit[p]), limit[p]), keep);
            }
            const __m256 c_float = _mm256_cvtepi32_ps(c);
            const __m256i key =
                _mm256_castps_si256(Column ? _mm256_div_ps(c_float, fixed) : _mm256_div_ps(fixed, c_float));
            _mm256_store_si256(reinterpret_cast<__m256i*>(slot + g * kLanes),
                               _mm256_blendv_epi8(saturated, _mm256_sub_epi32(key, lo), keep));
            if constexpr (kChecked) {
                // A kept lane's key is in the tile; the others read the byte after it.
                const auto kept = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(keep)));
                for (int l = 0; l < kLanes; ++l) {
                    CENSUS_CHECK((kept >> l & 1) != 0 ? slot[g * kLanes + l] < w.saturated
                                                      : slot[g * kLanes + l] == w.saturated);
                }
            }
            k = _mm256_add_epi32(k, k_step);
            c = _mm256_add_epi32(c, c_step);
        }
        // 2. The counters, by scalar loads: on these machines they beat a gather. No load depends
        //    on a store of this batch, as all stores come after them. Each group's eight bytes are
        //    assembled in a register: a vector load of eight separate byte stores cannot be
        //    forwarded from the store buffer and would wait for all of them to reach the cache.
        std::uint64_t before_bytes[kBatch];
        for (int g = 0; g < groups; ++g) {
            std::uint64_t bytes = 0;
            for (int l = 0; l < kLanes; ++l) bytes |= std::uint64_t{counters[slot[g * kLanes + l]]} << (8 * l);
            before_bytes[g] = bytes;
        }
        // 3. Every lane's counter is written back, grown by one unless it holds the threshold: a
        //    counter is at most 15, so before + (128 - threshold) sets bit 7 of a byte exactly
        //    where the counter holds the threshold, and no byte carries into the next. Writing
        //    back only the lanes that grow (packed by a permutation) was slower: the walked tiles
        //    are mostly those still counting, and the loop over a varying number of lanes
        //    mispredicts. Lanes not kept all write the threshold to the extra byte.
        __m256i group_c = batch_c;
        for (int g = 0; g < groups; ++g) {
            const std::uint64_t before = before_bytes[g];
            const std::uint64_t full = ((before + at_threshold_add) >> 7) & kByteOnes;
            std::uint64_t after = before + (kByteOnes - full);
            // Two bytes a step, then the word shifted on: left to itself the compiler derives every
            // byte from the whole word again, a copy and a shift each (the empty asm keeps it from
            // that); this way a pair costs one shift, and the loop 0.94 to 0.98 of the time.
            for (int l = 0; l < kLanes; l += 2) {
                counters[slot[g * kLanes + l]] = static_cast<std::uint8_t>(after);
                counters[slot[g * kLanes + l + 1]] = static_cast<std::uint8_t>(after >> 8);
                after >>= 16;
                asm("" : "+r"(after));
            }
            // 4. The reporting lanes' candidates, packed to the front by the permutation of their
            //    lane mask and stored under a mask of as many lanes: the same work whether none,
            //    one or eight report, so no branch follows the counters.
            const __m256i b = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(before)));
            const auto reports =
                static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(b, last_before))));
            const __m256i order =
                _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(kPacking.lanes + reports)));
            _mm256_maskstore_epi32(reinterpret_cast<int*>(out), _mm256_cmpgt_epi32(lane_count, order),
                                   _mm256_permutevar8x32_epi32(group_c, order));
            out += std::popcount(reports);
            group_c = _mm256_add_epi32(group_c, c_step);
        }
    }
    return out;
}

template <bool Column>
__attribute__((target("avx2,popcnt"))) std::uint32_t* walk_by_primes(const LineWalk& w, std::uint32_t k_begin,
                                                                     std::uint32_t k_end, std::uint32_t* reports) {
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

__attribute__((target("avx2,popcnt"))) std::uint32_t* tally_loop_avx2(const LineWalk& w, std::uint32_t k_begin,
                                                                      std::uint32_t k_end, std::uint32_t* reports) {
    return w.column ? walk_by_primes<true>(w, k_begin, k_end, reports)
                    : walk_by_primes<false>(w, k_begin, k_end, reports);
}

}  // namespace census
