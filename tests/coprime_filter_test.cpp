// Row helpers of the tiles: the CoprimeFilter's candidates against std::gcd, the columns' filters
// against each column's own, and first_j_below (with inverse_boundary) against the definition, a
// scan for the first key below a limit.
//
// A tile walks a row's candidates between two limits: a candidate sequence that skips a coprime
// j, a wrong keep mask, or a row interval off by one drops, adds or double-counts pairs. The
// checks use only the filter's contract (ascending candidates that include every coprime j, a
// keep mask that is exactly gcd == 1), so they hold whatever the filter pre-sieves. The rows
// chosen stress its factoring: prime powers, many small primes, large primes, i near 2^23.
#include "coprime_filter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <numeric>
#include <random>
#include <vector>

#include "column_filters.hpp"
#include "quotient_key.hpp"
#include "row_interval.hpp"
#include "test_support.hpp"

namespace {

using census_test::hex_dec;

constexpr int kRows[] = {
    1,       2,       3,       5, 6, 10, 15, 25, 30, 97, 1024,
    4194304,                    // 2^22
    4782969,                    // 3^14
    4157521,                    // 2039^2: the last trial divisor equals the remaining factor
    30030,                      // 2 3 5 7 11 13
    510510,                     // 2 3 5 7 11 13 17
    1616615,                    // 5 7 11 13 17 19
    4849845,                    // 3 5 7 11 13 17 19: the most odd primes below 2^23
    7436429,                    // 7 11 13 17 19 23: the most primes >= 7 below 2^23
    720720,  6486480, 7207200,  // highly composite
    8388593,                    // largest prime below 2^23
    8388602,                    // 2 * 4194301
    8388606,                    // 2 3 23 89 683
    8388607,                    // 47 178481
};

// Windows of j: from 1, and up to one past the largest bound (a row interval's end).
struct Window {
    std::uint32_t first;
    std::uint32_t last;
};
constexpr Window kWindows[] = {
    {1, 2000},
    {static_cast<std::uint32_t>(census::kMaxBound) - 1999, static_cast<std::uint32_t>(census::kMaxBound) + 1},
};

bool coprime(int i, std::uint32_t j) { return std::gcd(static_cast<std::uint32_t>(i), j) == 1; }

// Over each window: candidates_up_to counts the candidates at or below x; the candidates there
// ascend, every j between two of them shares a factor with i, and candidates() returns the same
// sequence with keep all ones exactly for the coprime ones. Blocks of awkward lengths reach the
// tails of its vector loops.
TEST(CoprimeFilter, CandidatesAndKeepMatchGcd) {
    constexpr int kBlockLengths[] = {1, 3, 256, 255, 257, 64, 17};
    std::vector<std::uint32_t> j(512);
    std::vector<std::uint32_t> keep(512);
    for (const int i : kRows) {
        const census::CoprimeFilter filter(i);
        for (const Window& w : kWindows) {
            SCOPED_TRACE(testing::Message() << "i = " << hex_dec(static_cast<std::uint64_t>(i)) << ", j in [" << w.first
                                            << ", " << w.last << "]");
            const std::uint32_t k_begin = filter.candidates_up_to(w.first - 1);
            const std::uint32_t k_end = filter.candidates_up_to(w.last);
            // Every j of the window: a candidate exactly when the count steps up; coprime ones must be.
            std::uint32_t k = k_begin;
            for (std::uint32_t x = w.first; x <= w.last; ++x) {
                const std::uint32_t up_to = filter.candidates_up_to(x);
                ASSERT_LE(up_to - k, 1u) << "candidates_up_to(" << hex_dec(x) << ") jumps from " << k << " to "
                                         << up_to;
                if (up_to != k) {
                    ASSERT_EQ(filter.candidate(k), x) << "candidate " << k << " should be " << hex_dec(x);
                    k = up_to;
                } else {
                    ASSERT_FALSE(coprime(i, x)) << "coprime j = " << hex_dec(x) << " is not a candidate";
                }
            }
            ASSERT_EQ(k, k_end);
            // candidates() over the same stretch, in blocks.
            for (std::size_t b = 0; k < k_end || b == 0; ++b) {
                k = b == 0 ? k_begin : k;
                const auto n = std::min<std::uint32_t>(
                    static_cast<std::uint32_t>(kBlockLengths[b % std::size(kBlockLengths)]), k_end - k);
                if (n == 0) break;
                std::fill(j.begin(), j.end(), 0x5A5A5A5Au);
                std::fill(keep.begin(), keep.end(), 0x5A5A5A5Au);
                filter.candidates(k, static_cast<int>(n), j.data(), keep.data());
                for (std::uint32_t l = 0; l < n; ++l) {
                    ASSERT_EQ(j[l], filter.candidate(k + l)) << "candidates(" << k << ", " << n << ")[" << l << "]";
                    const std::uint32_t expected = coprime(i, j[l]) ? 0xFFFFFFFFu : 0u;
                    ASSERT_EQ(keep[l], expected) << "j = " << hex_dec(j[l]) << ": keep = " << hex_dec(keep[l]);
                }
                ASSERT_EQ(j[n], 0x5A5A5A5Au) << "candidates wrote past its block of " << n;
                ASSERT_EQ(keep[n], 0x5A5A5A5Au) << "candidates wrote past its block of " << n;
                k += n;
            }
        }
    }
}

// A run's filters, made by one sieve, are each the same as the row's own, made by trial division:
// the same wheel, the same primes in the same order. Runs from 1, around the rows above, across
// squares of primes (where the sieve's primes end), and up to the largest row.
void expect_same_filter(const census::CoprimeFilter& run, const census::CoprimeFilter& own) {
    ASSERT_EQ(run.modulus(), own.modulus());
    ASSERT_EQ(run.residue_shift(), own.residue_shift());
    for (int r = 0; r < census::CoprimeFilter::kMaxResidues; ++r) ASSERT_EQ(run.residues()[r], own.residues()[r]);
    for (std::uint32_t x = 0; x < own.modulus(); ++x) ASSERT_EQ(run.candidates_up_to(x), own.candidates_up_to(x));
    ASSERT_EQ(run.large_primes(), own.large_primes());
    for (int p = 0; p < own.large_primes(); ++p) {
        ASSERT_EQ(run.inverse(p), own.inverse(p)) << "prime " << p;
        ASSERT_EQ(run.multiple_limit(p), own.multiple_limit(p)) << "prime " << p;
    }
}

TEST(CoprimeFilter, ARunsFiltersAreEachRowsOwn) {
    struct Run {
        int first;
        int length;
    };
    std::vector<Run> runs = {{1, 3000},
                             {1, 1},
                             {49, 1},
                             {2809, 1},
                             {4157521 - 1000, 2048},
                             {census::kMaxBound - 2047, 2048},
                             {census::kMaxBound, 1}};
    for (const int i : kRows) runs.push_back({std::max(1, i - 5), 11});
    for (const Run& run : runs) {
        std::vector<census::CoprimeFilter> filters(static_cast<std::size_t>(run.length));
        census::CoprimeFilter::fill_run(run.first, filters);
        for (int r = 0; r < run.length; ++r) {
            SCOPED_TRACE(testing::Message() << "run from " << run.first << ", i = " << run.first + r);
            expect_same_filter(filters[static_cast<std::size_t>(r)], census::CoprimeFilter(run.first + r));
        }
    }
}

// The columns' filters, made in steps as the bands rise (one that makes nothing new among them):
// each is its column's own, and none moves once made, since tiles of the band before read them
// while a band's set-up makes more; an end past the room is cut to it.
TEST(ColumnFilters, EachColumnsFilterIsItsOwnAndStaysWhereItWasMade) {
    constexpr int kMost = 5000;
    census::ColumnFilters columns(kMost);
    std::vector<const census::CoprimeFilter*> made(kMost + 1, nullptr);
    for (const int end : {2, 9, 4, 1000, 1001, 4097, kMost + 1, kMost + 700}) {
        SCOPED_TRACE(testing::Message() << "extended to " << end);
        const int got = columns.extend(end);
        ASSERT_EQ(got, std::min(end, kMost + 1));
        for (int j = 1; j < got; ++j) {
            const auto column = static_cast<std::size_t>(j);
            if (made[column] == nullptr) made[column] = &columns.of(static_cast<std::uint32_t>(j));
            ASSERT_EQ(&columns.of(static_cast<std::uint32_t>(j)), made[column]) << "the filter of " << j << " moved";
        }
    }
    for (int j = 1; j <= kMost; ++j) {
        SCOPED_TRACE(testing::Message() << "column " << j);
        expect_same_filter(columns.of(static_cast<std::uint32_t>(j)), census::CoprimeFilter(j));
    }
}

// The row interval of a tile: first_j_below(i, inverse_boundary(limit), bound) must be the
// smallest j in [1, bound + 1] with key(i, j) < limit.
int first_j_below_limit(int i, std::uint32_t limit, int bound) {
    return census::first_j_below(i, census::inverse_boundary(limit), bound);
}

// The definition, by scanning j upwards.
int scan_first_j_below(int i, std::uint32_t limit, int bound) {
    for (int j = 1; j <= bound; ++j) {
        if (census::key_bits(i, j) < limit) return j;
    }
    return bound + 1;
}

struct RowCase {
    int bound;
    int i;
};
constexpr RowCase kRowCases[] = {
    {1, 1},
    {2, 1},
    {2, 2},
    {97, 1},
    {97, 50},
    {97, 97},
    {100000, 1},
    {100000, 2},
    {100000, 852},
    {100000, 8771},
    {100000, 65536},
    {100000, 99999},
    {100000, 100000},
    {census::kMaxBound, 1},
    {census::kMaxBound, census::kMaxBound},
};

TEST(FirstJBelow, MatchesScan) {
    constexpr std::uint64_t kSeed = 0xF1257;
    std::cout << "limits drawn with seed " << hex_dec(kSeed) << "\n";
    std::mt19937_64 random(kSeed);
    for (const RowCase& row : kRowCases) {
        SCOPED_TRACE(testing::Message() << "bound " << row.bound << ", i " << row.i << ", seed " << hex_dec(kSeed));
        const int b = row.bound;
        const std::uint32_t lowest = census::key_bits(row.i, b);
        const std::uint32_t highest = census::key_bits(row.i, 1);
        // Limits on, beside and beyond the row's keys, at powers of two, and random across its span.
        std::vector<std::uint32_t> limits = {lowest - 1000, lowest - 1,  lowest,      lowest + 1,
                                             highest,       highest + 1, highest + 2, highest + 1000,
                                             0x3F000000u,   0x3F800000u, 0x3F800001u, 0x40000000u};
        for (const int j : {2, 3, b / 2, b - 1}) {
            if (j < 1 || j > b) continue;
            const std::uint32_t key = census::key_bits(row.i, j);
            limits.insert(limits.end(), {key - 1, key, key + 1});
        }
        std::uniform_int_distribution<std::uint32_t> across(lowest - 16, highest + 16);
        const int random_limits = b >= census::kMaxBound ? 2 : 12;
        for (int k = 0; k < random_limits; ++k) limits.push_back(across(random));

        for (const std::uint32_t limit : limits) {
            EXPECT_EQ(first_j_below_limit(row.i, limit, b), scan_first_j_below(row.i, limit, b))
                << "limit " << hex_dec(limit);
        }
    }
}

// Every row of the real bound, at the hardest limits: a key of the row itself and the pattern
// just above it, where the quotient is nearest the rounding boundary. Keys fall strictly along a
// row, so the answer j is right exactly when key(i, j) < limit <= key(i, j - 1).
TEST(FirstJBelow, BracketsTheLimitOnEveryRow) {
    constexpr int kBound = 100000;
    constexpr std::uint64_t kSeed = 0xB0A7D;
    std::cout << "columns drawn with seed " << hex_dec(kSeed) << "\n";
    std::mt19937_64 random(kSeed);
    std::uniform_int_distribution<int> column(1, kBound);
    int failures = 0;
    for (int i = 1; i <= kBound; ++i) {
        for (int s = 0; s < 32; ++s) {
            const std::uint32_t key = census::key_bits(i, column(random));
            for (const std::uint32_t limit : {key, key + 1}) {
                const int j = first_j_below_limit(i, limit, kBound);
                const bool below = j == kBound + 1 || census::key_bits(i, j) < limit;
                const bool first = j == 1 || census::key_bits(i, j - 1) >= limit;
                if (!(j >= 1 && j <= kBound + 1 && below && first) && ++failures <= 10) {
                    ADD_FAILURE() << "i " << i << ", limit " << hex_dec(limit) << ": got j = " << j << ", expected "
                                  << scan_first_j_below(i, limit, kBound) << " (seed " << hex_dec(kSeed) << ")";
                }
            }
        }
    }
    EXPECT_EQ(failures, 0);
}

}  // namespace
