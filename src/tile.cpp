// Tile: the hot loop. Per row it finds the tile's interval of j, walks the wheel's candidates there,
// and for each coprime one adds 1 to its key's counter, marking the pair when that makes the threshold.
//
// The update of a counter is  before = counter[slot];  counter[slot] = min(before + 1, threshold);
// report if before == threshold - 1. A row's keys are distinct, so the slots of one row walk are
// too, and a batch of counters can be read before any of them is written.
//
// Late in the census most tiles hold only a few keys below the threshold, and walking them would
// mostly find closed counters. Such a tile is closed instead: a live key's counter holds its pairs
// in the rows before the band, and its remaining pairs, taken in ascending i by the Stern-Brocot
// walk of fractions_between.hpp, give the one that makes the threshold, if any, directly.
#include "tile.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>

#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace census {

namespace {

// What the walk of one row over the tile needs.
struct RowWalk {
    std::uint8_t* counters;   // the tile's counters, then one held at the threshold
    std::uint32_t saturated;  // offset of that last one
    std::uint32_t lo;         // bit pattern of the tile's first key
    std::uint32_t threshold;
    float numerator;  // i
    const CoprimeFilter* filter;
    std::uint64_t* row_bits;   // the row's words in the band's report bitmap
    std::uint32_t first_word;  // the words holding the row's first and last j in the tile: the only
    std::uint32_t last_word;   // ones that the neighbouring tiles, running meanwhile, also write
};

// Marks pair (i, j) as reported. A locked OR would stall the hot loop (it orders every load and
// store around it), so it is kept for the two words the row's interval may share with a neighbour.
inline void mark_report(const RowWalk& w, std::uint32_t j) {
    const std::uint32_t word = j / 64;
    const std::uint64_t bit = std::uint64_t{1} << (j % 64);
    if (word == w.first_word || word == w.last_word) {
        std::atomic_ref<std::uint64_t>(w.row_bits[word]).fetch_or(bit, std::memory_order_relaxed);
    } else {
        w.row_bits[word] |= bit;
    }
}

// Candidates per block of the scalar walks: enough to amortise the filter's set-up, few enough
// that the block's arrays stay in L1.
constexpr int kBlock = 64;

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

#if defined(__AVX2__)
constexpr int kLanes = 8;
// Groups of eight whose counters are read together before any is written; four fill a 32-bit
// report mask.
constexpr int kBatch = 4;
static_assert(kBatch * kLanes <= 32);

// Eight candidates at a time, four groups of eight to a batch: wheel, coprimality and key as
// vectors, the counters read one by one into a word, grown there eight at a time, and written
// back one by one.
// LargePrimes is the row's number of primes >= 5, so the coprimality test unrolls fully.
template <int LargePrimes>
void walk_row(const RowWalk& w, std::uint32_t k_begin, std::uint32_t k_end) {
    const CoprimeFilter& f = *w.filter;
    const auto set1 = [](std::uint32_t v) { return _mm256_set1_epi32(static_cast<int>(v)); };
    const std::uint32_t shift = f.residue_shift();
    __m256i k = _mm256_add_epi32(set1(k_begin), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    // j = M * (k >> shift) + residue[k mod phi(M)]; eight lanes span 8 / phi(M) periods, so each
    // group's j is the last group's plus 8 * M / phi(M). The residues repeat up to eight entries,
    // so lane l of the table holds residue[l mod phi(M)].
    const __m256i residues = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(f.residues()));
    __m256i j = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srli_epi32(k, static_cast<int>(shift)), set1(f.modulus())),
                                 _mm256_permutevar8x32_epi32(residues, k));
    const __m256i j_step = set1((kLanes * f.modulus()) >> shift);
    const __m256i k_step = set1(kLanes);
    const __m256i end = set1(k_end);
    const __m256 numerator = _mm256_set1_ps(w.numerator);
    const __m256i lo = set1(w.lo);
    const __m256i saturated = set1(w.saturated);
    constexpr std::uint64_t kByteOnes = 0x0101010101010101;
    const std::uint64_t at_threshold_add = kByteOnes * (128 - w.threshold);
    const __m256i last_before = set1(w.threshold - 1);
    constexpr auto kPrimeSlots = static_cast<std::size_t>(std::max(LargePrimes, 1));
    __m256i inverse[kPrimeSlots];
    __m256i limit[kPrimeSlots];
    for (int p = 0; p < LargePrimes; ++p) {
        inverse[p] = set1(f.inverse(p));
        limit[p] = set1(f.multiple_limit(p));
    }
    alignas(32) std::uint32_t slot[kBatch * kLanes];
    alignas(32) std::uint32_t js[kBatch * kLanes];

    for (std::uint32_t k0 = k_begin; k0 < k_end; k0 += kBatch * kLanes) {
        const int groups = static_cast<int>(std::min<std::uint32_t>(kBatch, (k_end - k0 + kLanes - 1) / kLanes));
        // 1. Slots of the batch. A lane that is not kept (not coprime, or past the row's end) reads
        //    the byte after the tile, which holds the threshold: it neither grows nor reports.
        for (int g = 0; g < groups; ++g) {
            __m256i keep = _mm256_cmpgt_epi32(end, k);
            for (int p = 0; p < LargePrimes; ++p) {
                const __m256i scaled = _mm256_mullo_epi32(j, inverse[p]);
                keep = _mm256_andnot_si256(_mm256_cmpeq_epi32(_mm256_max_epu32(scaled, limit[p]), limit[p]), keep);
            }
            const __m256i key = _mm256_castps_si256(_mm256_div_ps(numerator, _mm256_cvtepi32_ps(j)));
            _mm256_store_si256(reinterpret_cast<__m256i*>(slot + g * kLanes),
                               _mm256_blendv_epi8(saturated, _mm256_sub_epi32(key, lo), keep));
            _mm256_store_si256(reinterpret_cast<__m256i*>(js + g * kLanes), j);
            k = _mm256_add_epi32(k, k_step);
            j = _mm256_add_epi32(j, j_step);
        }
        // 2. The counters, by scalar loads: on these machines they beat a gather. No load depends
        //    on a store of this batch, as all stores come after them. Each group's eight bytes are
        //    assembled in a register: a vector load of eight separate byte stores cannot be
        //    forwarded from the store buffer and would wait for all of them to reach the cache.
        std::uint64_t before_bytes[kBatch];
        for (int g = 0; g < groups; ++g) {
            std::uint64_t bytes = 0;
            for (int l = 0; l < kLanes; ++l) bytes |= std::uint64_t{w.counters[slot[g * kLanes + l]]} << (8 * l);
            before_bytes[g] = bytes;
        }
        // 3. Every lane's counter is written back, grown by one unless it holds the threshold: a
        //    counter is at most 15, so before + (128 - threshold) sets bit 7 of a byte exactly
        //    where the counter holds the threshold, and no byte carries into the next. Writing
        //    back only the lanes that grow (packed by a permutation) was slower: the walked tiles
        //    are mostly those still counting, and the loop over a varying number of lanes
        //    mispredicts. Lanes not kept all write the threshold to the extra byte.
        std::uint32_t reports = 0;
        for (int g = 0; g < groups; ++g) {
            const std::uint64_t before = before_bytes[g];
            const std::uint64_t full = ((before + at_threshold_add) >> 7) & kByteOnes;
            const std::uint64_t after = before + (kByteOnes - full);
            for (int l = 0; l < kLanes; ++l) {
                w.counters[slot[g * kLanes + l]] = static_cast<std::uint8_t>(after >> (8 * l));
            }
            const __m256i b = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(before)));
            reports |=
                static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(b, last_before))))
                << (g * kLanes);
        }
        for (; reports != 0; reports &= reports - 1) mark_report(w, js[std::countr_zero(reports)]);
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
// Without AVX2: the portable walk, on the widened counters.
void walk(const RowWalk& w, std::uint32_t k_begin, std::uint32_t k_end) {
    walk_blocks(w, k_begin, k_end, [&](std::uint32_t slot, std::uint32_t j) {
        const std::uint32_t before = w.counters[slot];
        if (before >= w.threshold) return;
        w.counters[slot] = static_cast<std::uint8_t>(before + 1);
        if (before == w.threshold - 1) mark_report(w, j);
    });
}
#endif

// A tile with fewer candidates than one per kSparseRatio counters is walked in place. Widening and
// narrowing a tile streams it through the cache; a candidate walked in place usually misses the
// cache on the packed table instead. On the full census 128 beats both 32 and 512.
constexpr std::uint64_t kSparseRatio = 128;

// The walk for a tile with few candidates, on the packed table itself.
void walk_in_place(const RowWalk& w, TallyTable& table, std::uint32_t first, std::uint32_t k_begin,
                   std::uint32_t k_end) {
    const auto threshold = static_cast<int>(w.threshold);
    walk_blocks(w, k_begin, k_end, [&](std::uint32_t slot, std::uint32_t j) {
        if (table.bump(first + slot, threshold) == threshold - 1) mark_report(w, j);
    });
}

// A tile is closed when it has at most one live key per this many of the band's candidates. On the
// full census 64 beats both 16 and 256: closing a key costs some fifteen steps of the
// Stern-Brocot walk, and a band walked on a nearly closed tile is mostly wasted.
constexpr std::uint64_t kCandidatesPerClosing = 64;

}  // namespace

double key_boundary(std::uint32_t limit) {
    // Round-to-nearest sends q to a key below `limit` exactly when q lies below the midpoint m of
    // the two binary32 values either side of the boundary; both are exact in binary64, so is m.
    const double below = std::bit_cast<float>(limit - 1);
    const double at = std::bit_cast<float>(limit);
    return (below + at) / 2;
}

double inverse_boundary(std::uint32_t limit) { return 1 / key_boundary(limit); }

int first_j_below(int i, double inverse_boundary, int bound) {
    // key(i/j) < limit  <=>  i/j < m  <=>  j > i/m. If i/m were within a relative 2^-48 of an integer
    // n, then i/n would be that close to the midpoint m = M / 2^k (M < 2^25): impossible, since
    // |i/n - m| >= 1 / (n 2^k) for n < 2^23 that is not a power of two, and a power of two gives an
    // exact key. The product i * fl(1/m) errs by at most 2^-52 relative, so its floor is floor(i/m).
    const double first = std::floor(i * inverse_boundary) + 1.0;
    return first > bound ? bound + 1 : std::max(1, static_cast<int>(first));
}

void Tile::close_live(const TileShape& shape, std::uint32_t first, std::uint32_t live, Band& band, TallyTable& table,
                      LateReports& later) {
    const std::uint32_t lo = shape.keys.base() + first;
    const int first_row = band.first_row();
    const int end_row = first_row + band.rows();
    late_.clear();
    for (std::uint32_t c = 0; c < live; ++c) {
        const std::uint32_t slot = live_[c];
        // The counter holds the key's pairs in rows before the band; the report, if any, is the
        // pair that many more on, counting the key's pairs from the band's first row on.
        int need = shape.threshold - table.count(first + slot);
        fractions_.for_each(key_boundary(lo + slot), key_boundary(lo + slot + 1), shape.last_row, shape.bound,
                            [&](std::int64_t p, std::int64_t q) {
                                if (p < first_row || --need > 0) return true;
                                const auto i = static_cast<int>(p);
                                const auto j = static_cast<std::uint32_t>(q);
                                if (i < end_row && band.has_bitmap()) {
                                    band.mark_report(i - first_row, j);
                                } else {
                                    late_.push_back({i, static_cast<int>(j)});
                                }
                                return false;
                            });
        table.set(first + slot, shape.threshold);
    }
    later.add(late_, filed_);
}

void Tile::hold_row_reports(int i, std::uint32_t first_word, std::uint32_t last_word) {
    for (std::uint32_t word = first_word; word <= last_word; ++word) {
        for (std::uint64_t bits = row_bits_[word]; bits != 0; bits &= bits - 1) {
            late_.push_back({i, static_cast<int>(word * 64 + static_cast<std::uint32_t>(std::countr_zero(bits)))});
        }
        row_bits_[word] = 0;
    }
}

bool Tile::run(const TileShape& shape, std::uint32_t first, std::uint32_t n, Band& band, TallyTable& table,
               LateReports& later) {
    RowWalk w{};
    w.lo = shape.keys.base() + first;
    w.threshold = static_cast<std::uint32_t>(shape.threshold);

    // 1. Each row's interval of j in the tile, and the wheel's candidates there.
    const double lo_boundary = inverse_boundary(w.lo);
    const double hi_boundary = inverse_boundary(w.lo + n);
    rows_.resize(static_cast<std::size_t>(band.rows()));
    std::uint64_t candidates = 0;
    for (int r = 0; r < band.rows(); ++r) {
        const int i = band.first_row() + r;
        RowRange& range = rows_[static_cast<std::size_t>(r)];
        range.j_begin = static_cast<std::uint32_t>(first_j_below(i, hi_boundary, shape.bound));
        range.j_end = static_cast<std::uint32_t>(first_j_below(i, lo_boundary, shape.bound));
        range.k_begin = band.filter(r).candidates_up_to(range.j_begin - 1);
        range.k_end = band.filter(r).candidates_up_to(range.j_end - 1);
        candidates += range.k_end - range.k_begin;
    }

    // 2. A tile with few candidates (high keys, small j) is walked in place on the packed table:
    //    widening and narrowing all its counters would cost more than the walk itself. Any other
    //    tile is closed if nearly all its counters hold the threshold, and else widened.
    const bool in_place = candidates * kSparseRatio < n;
    if (!in_place) {
        const auto limit =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(candidates / kCandidatesPerClosing, n / kMaxLiveShare));
        const std::uint32_t live = table.find_below(first, n, shape.threshold, limit, live_.data());
        if (live <= limit) {
            close_live(shape, first, live, band, table, later);
            return true;
        }
        table.load(first, n, work_.data());
        work_[n] = static_cast<std::uint8_t>(shape.threshold);
        w.counters = work_.data();
        w.saturated = n;
    }

    // 3. The rows in ascending order, so that every counter sees its pairs in enumeration order.
    //    A band without a bitmap lends each row this tile's own row of bits, whose reports are
    //    then held as pairs.
    late_.clear();
    if (!band.has_bitmap()) row_bits_.resize(static_cast<std::size_t>(band.words_per_row()));
    for (int r = 0; r < band.rows(); ++r) {
        const RowRange& range = rows_[static_cast<std::size_t>(r)];
        if (range.k_begin == range.k_end) continue;
        w.filter = &band.filter(r);
        w.numerator = static_cast<float>(band.first_row() + r);
        w.row_bits = band.has_bitmap() ? band.row_words(r) : row_bits_.data();
        w.first_word = range.j_begin / 64;
        w.last_word = (range.j_end - 1) / 64;
        if (in_place) {
            walk_in_place(w, table, first, range.k_begin, range.k_end);
        } else {
            walk(w, range.k_begin, range.k_end);
        }
        if (!band.has_bitmap()) hold_row_reports(band.first_row() + r, w.first_word, w.last_word);
    }
    if (!in_place) table.store(first, n, work_.data());
    if (!band.has_bitmap()) later.add(late_, filed_);
    return false;
}

}  // namespace census
