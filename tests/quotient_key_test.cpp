// Quotient keys: known bit patterns, correct rounding against exact integer arithmetic, the
// strict fall of keys along a row, and the key space's bounds.
//
// The key of (i, j) must be the binary32 value nearest to the rational i/j (ties to even), since
// the census counts collisions of exactly those values. Correct rounding is checked here without
// floating point: the exact quotient is compared with the midpoints to the neighbouring values
// in 128-bit integers.
#include "quotient_key.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <random>

#include "test_support.hpp"

namespace {

using census::key_bits;
using census_test::hex_dec;

struct KnownKey {
    int i;
    int j;
    std::uint32_t bits;
};

// Values worked out by hand from the binary32 format. The run of (b + 1)/b for b = 8761 .. 8770
// puts ten reduced fractions on one value just above 1, with different values on either side.
constexpr KnownKey kKnownKeys[] = {
    {1, 1, 0x3F800000},       // 1.0
    {1, 100000, 0x3727C5AC},  // smallest key of the real bound
    {100000, 1, 0x47C35000},  // 100000.0, largest key of the real bound
    {1, 2, 0x3F000000},       // 0.5
    {2, 4, 0x3F000000},       // equal fractions share a key
    {3, 6, 0x3F000000},
    {4999, 9998, 0x3F000000},
    {50000, 100000, 0x3F000000},
    {8761, 8760, 0x3F8003BE},
    {8762, 8761, 0x3F8003BD},
    {8763, 8762, 0x3F8003BD},
    {8764, 8763, 0x3F8003BD},
    {8765, 8764, 0x3F8003BD},
    {8766, 8765, 0x3F8003BD},
    {8767, 8766, 0x3F8003BD},
    {8768, 8767, 0x3F8003BD},
    {8769, 8768, 0x3F8003BD},
    {8770, 8769, 0x3F8003BD},
    {8771, 8770, 0x3F8003BD},
    {8772, 8771, 0x3F8003BC},
    {2, 1, 0x40000000},
    {8388607, 1, 0x4AFFFFFE},            // largest key of the largest bound
    {1, census::kMaxBound, 0x34000001},  // smallest key of the largest bound, just above 2^-23
};

TEST(QuotientKey, KnownBitPatterns) {
    for (const KnownKey& k : kKnownKeys) {
        EXPECT_EQ(key_bits(k.i, k.j), k.bits) << "key(" << k.i << ", " << k.j << ") is " << hex_dec(key_bits(k.i, k.j))
                                              << ", expected " << hex_dec(k.bits);
    }
}

__extension__ using u128 = unsigned __int128;

// A positive binary32 value as m / 2^k exactly.
struct Dyadic {
    u128 m;
    int k;
};

Dyadic exact_value(std::uint32_t bits) {
    const std::uint32_t biased = bits >> 23;
    const std::uint64_t fraction = bits & 0x7FFFFFu;
    const std::uint64_t m = biased == 0 ? fraction : fraction | 0x800000u;
    const int exponent = (biased == 0 ? 1 : static_cast<int>(biased)) - 150;  // value = m * 2^exponent
    if (exponent >= 0) return {static_cast<u128>(m) << exponent, 0};
    return {m, -exponent};
}

// The value halfway between the binary32 values with patterns `bits` and `bits + 1`.
Dyadic midpoint_above(std::uint32_t bits) {
    Dyadic a = exact_value(bits);
    Dyadic b = exact_value(bits + 1);
    const int k = std::max(a.k, b.k);
    return {(a.m << (k - a.k)) + (b.m << (k - b.k)), k + 1};
}

// Sign of i/j - d, exactly. Quotients of the census need k <= 50, so i * 2^k fits in 128 bits.
int compare(int i, int j, const Dyadic& d) {
    const u128 lhs = static_cast<u128>(i) << d.k;
    const u128 rhs = d.m * static_cast<unsigned>(j);
    return lhs < rhs ? -1 : lhs > rhs ? 1 : 0;
}

// True when `bits` is i/j rounded to the nearest binary32 value, ties to the even pattern.
bool correctly_rounded(int i, int j, std::uint32_t bits) {
    const int above_low = compare(i, j, midpoint_above(bits - 1));
    const int below_high = compare(i, j, midpoint_above(bits));
    if (above_low > 0 && below_high < 0) return true;
    return (above_low == 0 || below_high == 0) && bits % 2 == 0;
}

struct RoundingSample {
    const char* name;
    int max;      // i and j are drawn from 1 .. max
    int samples;  // 0: every pair
};

constexpr RoundingSample kRoundingSamples[] = {
    {"all pairs up to 300", 300, 0},
    {"random pairs at the real bound", 100000, 1000000},
    {"random pairs at the largest bound", census::kMaxBound, 1000000},
};

TEST(QuotientKey, IsCorrectlyRoundedQuotient) {
    constexpr std::uint64_t kSeed = 0x5EEDC0DE2024u;
    std::cout << "random pairs drawn with seed " << hex_dec(kSeed) << "\n";
    std::mt19937_64 random(kSeed);
    for (const RoundingSample& sample : kRoundingSamples) {
        SCOPED_TRACE(testing::Message() << sample.name << ", seed " << hex_dec(kSeed));
        std::uniform_int_distribution<int> pick(1, sample.max);
        int failures = 0;
        auto check = [&](int i, int j) {
            const std::uint32_t bits = key_bits(i, j);
            // The neighbours must fail the test, or the test itself would pass anything.
            const bool ok = correctly_rounded(i, j, bits) && !correctly_rounded(i, j, bits + 1) &&
                            !correctly_rounded(i, j, bits - 1);
            if (!ok && ++failures <= 10) {
                ADD_FAILURE() << "key(" << i << ", " << j << ") = " << hex_dec(bits)
                              << " is not the correctly rounded quotient (or a neighbour also passes)";
            }
        };
        if (sample.samples == 0) {
            for (int i = 1; i <= sample.max; ++i)
                for (int j = 1; j <= sample.max; ++j) check(i, j);
        } else {
            for (int s = 0; s < sample.samples; ++s) check(pick(random), pick(random));
        }
        EXPECT_EQ(failures, 0);
    }
}

// Within a row keys fall strictly as j rises, for every j up to the largest bound: no row puts
// two pairs on one key, which lets each tile take a row's j as one interval.
TEST(QuotientKey, StrictlyFallsAlongEveryRow) {
    constexpr int kRows[] = {1, 2, 3, 4097, 99999, 100000, census::kMaxBound};
    for (const int i : kRows) {
        std::uint32_t previous = key_bits(i, 1);
        for (int j = 2; j <= census::kMaxBound; ++j) {
            const std::uint32_t bits = key_bits(i, j);
            if (bits >= previous) {
                FAIL() << "key(" << i << ", " << j << ") = " << hex_dec(bits) << " does not fall below key(" << i
                       << ", " << j - 1 << ") = " << hex_dec(previous);
            }
            previous = bits;
        }
    }
}

TEST(KeySpace, SpansFromOneOverBoundToBound) {
    constexpr int kBounds[] = {1, 2, 97, 300, 1500, 100000, census::kMaxBound};
    for (const int bound : kBounds) {
        SCOPED_TRACE(testing::Message() << "bound " << bound);
        const census::KeySpace keys(bound);
        EXPECT_EQ(keys.base(), key_bits(1, bound)) << hex_dec(keys.base());
        EXPECT_EQ(keys.size(), key_bits(bound, 1) - key_bits(1, bound) + 1) << hex_dec(keys.size());
        EXPECT_EQ(keys.index(1, bound), 0u) << hex_dec(keys.index(1, bound));
        EXPECT_EQ(keys.index(bound, 1), keys.size() - 1) << hex_dec(keys.index(bound, 1));
        EXPECT_EQ(keys.index(bound, bound), key_bits(1, 1) - keys.base()) << hex_dec(keys.index(bound, bound));
    }
    // The real bound's table holds 278,628,949 counters: 0x47C35000 - 0x3727C5AC + 1, from the
    // patterns of 100000/1 and 1/100000 worked out by hand in kKnownKeys.
    EXPECT_EQ(census::KeySpace(100000).size(), 278628949u) << hex_dec(census::KeySpace(100000).size());
}

}  // namespace
