// Tile: the hot loop. Per row it finds the tile's interval of j, walks the wheel's candidates there,
// and for each coprime one adds 1 to its key's counter, marking the pair when that makes the threshold.
//
// Each candidate pair becomes a slot: its counter's offset in the tile when it is coprime, else a
// spare counter held at the threshold, which neither grows nor reports. The update is then the same
// for every lane, with no branch on coprimality:  before = counter[slot];  counter[slot] = before +
// (before < threshold);  report if before == threshold - 1.  The slots of one group are distinct (a
// row's keys are, and spares rotate through kSpares values), so a group's reads never depend on its
// own writes.
#include "tile.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace census {

namespace {

constexpr int kSpares = Tile::kSpares;

// What the walk of one row over the tile needs.
struct RowWalk {
    std::uint8_t* counters;   // the tile's counters, then kSpares spares and kGatherSlack bytes
    std::uint32_t spare;      // offset of the first spare (the tile's counter count)
    std::uint32_t lo;         // bit pattern of the tile's first key
    std::uint32_t threshold;
    float numerator;          // i
    const CoprimeFilter* filter;
    Band* band;
    int r;                    // the row's offset in the band
};

#if defined(__AVX2__)
constexpr int kLanes = 8;
// Groups of eight whose gathers are in flight together; four fill a 32-bit report mask.
constexpr int kBatch = 4;
static_assert(kBatch * kLanes <= 32 && kBatch * kLanes <= kSpares);

// Eight candidates at a time: wheel, coprimality, key, then a gather of the counters, a vector
// update and eight scalar byte stores. LargePrimes is the row's number of primes >= 5, so the
// coprimality test unrolls fully.
template <int LargePrimes>
void walk_row(const RowWalk& w, std::uint32_t k_begin, std::uint32_t k_end) {
    const CoprimeFilter& f = *w.filter;
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(f.residue_shift()));
    const __m256i residue_mask = _mm256_set1_epi32(static_cast<int>(f.residue_shift()));
    __m256i k = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(k_begin)), lane);
    // j = M * (k >> shift) + residue[k & shift]; eight lanes span 8 / phi(M) periods, so each
    // group's j is the last group's plus 8 * M / phi(M).
    const __m256i odd = _mm256_cmpeq_epi32(_mm256_and_si256(k, residue_mask), residue_mask);
    const __m256i residue = _mm256_blendv_epi8(_mm256_set1_epi32(static_cast<int>(f.residue(0))),
                                               _mm256_set1_epi32(static_cast<int>(f.residue(1))),
                                               _mm256_and_si256(odd, _mm256_set1_epi32(-static_cast<int>(f.residue_shift()))));
    __m256i j = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srl_epi32(k, shift), _mm256_set1_epi32(static_cast<int>(f.modulus()))),
                                 residue);
    const __m256i j_step = _mm256_set1_epi32(static_cast<int>((kLanes * f.modulus()) >> f.residue_shift()));
    const __m256i k_step = _mm256_set1_epi32(kLanes);
    const __m256i end = _mm256_set1_epi32(static_cast<int>(k_end));
    const __m256 numerator = _mm256_set1_ps(w.numerator);
    const __m256i lo = _mm256_set1_epi32(static_cast<int>(w.lo));
    const __m256i spare = _mm256_set1_epi32(static_cast<int>(w.spare));
    const __m256i spare_mask = _mm256_set1_epi32(kSpares - 1);
    const __m256i low_byte = _mm256_set1_epi32(0xFF);
    const __m256i threshold = _mm256_set1_epi32(static_cast<int>(w.threshold));
    const __m256i last_before = _mm256_set1_epi32(static_cast<int>(w.threshold) - 1);
    constexpr std::size_t kPrimeSlots = LargePrimes > 0 ? LargePrimes : 1;
    __m256i inverse[kPrimeSlots];
    __m256i limit[kPrimeSlots];
    for (int p = 0; p < LargePrimes; ++p) {
        inverse[p] = _mm256_set1_epi32(static_cast<int>(f.inverse(p)));
        limit[p] = _mm256_set1_epi32(static_cast<int>(f.multiple_limit(p)));
    }
    alignas(32) std::uint32_t slot[kBatch * kLanes];
    alignas(32) std::uint32_t after[kBatch * kLanes];
    alignas(32) std::uint32_t js[kBatch * kLanes];

    for (std::uint32_t k0 = k_begin; k0 < k_end; k0 += kBatch * kLanes) {
        // All gathers of a batch are issued before any of its stores: a gather waits for older
        // stores, so interleaving them would leave the gathers' latency exposed.
        unsigned reports = 0;
        const int groups = static_cast<int>(std::min<std::uint32_t>(kBatch, (k_end - k0 + kLanes - 1) / kLanes));
        for (int g = 0; g < groups; ++g) {
            __m256i keep = _mm256_cmpgt_epi32(end, k);  // lanes past the row's end do nothing
            for (int p = 0; p < LargePrimes; ++p) {
                const __m256i scaled = _mm256_mullo_epi32(j, inverse[p]);
                keep = _mm256_andnot_si256(_mm256_cmpeq_epi32(_mm256_max_epu32(scaled, limit[p]), limit[p]), keep);
            }
            const __m256i key = _mm256_castps_si256(_mm256_div_ps(numerator, _mm256_cvtepi32_ps(j)));
            const __m256i spare_slot = _mm256_add_epi32(spare, _mm256_and_si256(k, spare_mask));
            const __m256i s = _mm256_blendv_epi8(spare_slot, _mm256_sub_epi32(key, lo), keep);
            // Gathers four bytes at each slot; the counter is the first (kGatherSlack covers the last spare).
            const __m256i before = _mm256_and_si256(
                _mm256_i32gather_epi32(reinterpret_cast<const int*>(w.counters), s, 1), low_byte);
            _mm256_store_si256(reinterpret_cast<__m256i*>(slot + g * kLanes), s);
            _mm256_store_si256(reinterpret_cast<__m256i*>(after + g * kLanes),
                               _mm256_sub_epi32(before, _mm256_cmpgt_epi32(threshold, before)));
            _mm256_store_si256(reinterpret_cast<__m256i*>(js + g * kLanes), j);
            reports |= static_cast<unsigned>(_mm256_movemask_ps(
                           _mm256_castsi256_ps(_mm256_cmpeq_epi32(before, last_before))))
                       << (g * kLanes);
            k = _mm256_add_epi32(k, k_step);
            j = _mm256_add_epi32(j, j_step);
        }
        for (int l = 0; l < groups * kLanes; ++l) w.counters[slot[l]] = static_cast<std::uint8_t>(after[l]);
        for (; reports != 0; reports &= reports - 1) w.band->mark_report(w.r, js[std::countr_zero(reports)]);
    }
}

void walk(const RowWalk& w, std::uint32_t k_begin, std::uint32_t k_end) {
    switch (w.filter->large_primes()) {
        case 0: return walk_row<0>(w, k_begin, k_end);
        case 1: return walk_row<1>(w, k_begin, k_end);
        case 2: return walk_row<2>(w, k_begin, k_end);
        case 3: return walk_row<3>(w, k_begin, k_end);
        case 4: return walk_row<4>(w, k_begin, k_end);
        case 5: return walk_row<5>(w, k_begin, k_end);
        default: return walk_row<6>(w, k_begin, k_end);
    }
}
#else
// Portable form: a block of candidates at a time, the filter and keys in vectorisable loops,
// then the counter updates one by one.
constexpr int kBlock = kSpares;

void walk(const RowWalk& w, std::uint32_t k_begin, std::uint32_t k_end) {
    std::uint32_t j[kBlock];
    std::uint32_t keep[kBlock];
    std::uint32_t slot[kBlock];
    for (std::uint32_t k0 = k_begin; k0 < k_end; k0 += kBlock) {
        const int len = static_cast<int>(std::min<std::uint32_t>(kBlock, k_end - k0));
        w.filter->candidates(k0, len, j, keep);
        for (int l = 0; l < len; ++l) {
            const std::uint32_t key = std::bit_cast<std::uint32_t>(w.numerator / static_cast<float>(j[l]));
            const std::uint32_t spare = w.spare + static_cast<std::uint32_t>(l);
            slot[l] = ((key - w.lo) & keep[l]) | (spare & ~keep[l]);
        }
        for (int l = 0; l < len; ++l) {
            const std::uint32_t before = w.counters[slot[l]];
            w.counters[slot[l]] = static_cast<std::uint8_t>(before + (before < w.threshold));
            if (before == w.threshold - 1) w.band->mark_report(w.r, j[l]);
        }
    }
}
#endif

}  // namespace

double inverse_boundary(std::uint32_t limit) {
    // Round-to-nearest sends q to a key below `limit` exactly when q lies below the midpoint m of
    // the two binary32 values either side of the boundary; both are exact in binary64, so is m.
    const double below = std::bit_cast<float>(limit - 1);
    const double at = std::bit_cast<float>(limit);
    return 2 / (below + at);
}

int first_j_below(int i, double inverse_boundary, int bound) {
    // key(i/j) < limit  <=>  i/j < m  <=>  j > i/m. If i/m were within a relative 2^-48 of an integer
    // n, then i/n would be that close to the midpoint m = M / 2^k (M < 2^25): impossible, since
    // |i/n - m| >= 1 / (n 2^k) for n < 2^23 that is not a power of two, and a power of two gives an
    // exact key. The product i * fl(1/m) errs by at most 2^-52 relative, so its floor is floor(i/m).
    const double first = std::floor(i * inverse_boundary) + 1.0;
    return first > bound ? bound + 1 : std::max(1, static_cast<int>(first));
}

void Tile::run(const TileShape& shape, std::uint32_t first, std::uint32_t n, Band& band, TallyTable& table) {
    std::uint8_t* const counters = work_.data();
    table.load(first, n, counters);
    std::fill(counters + n, counters + n + kSpares, static_cast<std::uint8_t>(shape.threshold));

    RowWalk w{counters, n, shape.keys.base() + first, static_cast<std::uint32_t>(shape.threshold), 0.0f, nullptr, &band, 0};
    const double lo_boundary = inverse_boundary(w.lo);
    const double hi_boundary = inverse_boundary(w.lo + n);
    for (int r = 0; r < band.rows(); ++r) {
        const int i = band.first_row() + r;
        // The row's j with keys in the tile are [j_begin, j_end); walk only the wheel's candidates there.
        const auto j_begin = static_cast<std::uint32_t>(first_j_below(i, hi_boundary, shape.bound));
        const auto j_end = static_cast<std::uint32_t>(first_j_below(i, lo_boundary, shape.bound));
        if (j_begin == j_end) continue;
        w.filter = &band.filter(r);
        w.numerator = static_cast<float>(i);
        w.r = r;
        walk(w, w.filter->candidates_up_to(j_begin - 1), w.filter->candidates_up_to(j_end - 1));
    }
    table.store(first, n, counters);
}

}  // namespace census
