// Count loop: every form this CPU runs, on the same rows and ranges of candidates, against a plain
// count (gcd by Euclid, key float(i) / float(j), +1 for each coprime pair), by rows and by columns.
//
// A lane lost at a line's end, a wheel residue taken from the wrong lane, a prime test unrolled
// for the wrong number of primes, or a counter grown twice or not at all shows as a counter that
// differs from the plain count's; the spare after the tile's counters may hold anything. Rows are
// at the largest bound, with every wheel modulus and from none to six primes >= 7; ranges start
// and end off the vector width.
#include "count_loop.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "coprime_filter.hpp"
#include "test_support.hpp"

namespace {

using census_test::hex_dec;

// Each i with its factors: the wheel's modulus M is the product of those of 2, 3, 5 that divide i.
constexpr int kRows[] = {
    1,        // M 1, no primes >= 7
    4194304,  // 2^22: M 2
    2985984,  // 2^12 3^6: M 6
    759375,   // 3^5 5^5: M 15
    8100000,  // 2^5 3^4 5^5: M 30
    8388593,  // the largest prime below 2^23
    8388606,  // 2 3 23 89 683: M 6, three primes >= 7
    17017,    // 7 11 13 17
    4849845,  // 3 5 7 11 13 17 19: M 15, five primes >= 7
    7436429,  // 7 11 13 17 19 23: six primes >= 7
};

struct Window {
    std::uint32_t first_j;
    std::uint32_t candidates;
};
constexpr auto kLastJ = static_cast<std::uint32_t>(census::kMaxBound);
constexpr Window kWindows[] = {
    {4099, 1}, {4099, 7}, {65537, 8}, {65541, 9}, {1000003, 31}, {2097143, 257}, {kLastJ - 300, 1000},
};

std::uint32_t euclid_gcd(std::uint32_t a, std::uint32_t b) {
    while (b != 0) {
        const std::uint32_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

std::uint32_t plain_key(std::uint32_t i, std::uint32_t j) {
    return std::bit_cast<std::uint32_t>(static_cast<float>(i) / static_cast<float>(j));
}

TEST(CountLoop, RunsTheFastestFormTheCpuHas) {
    const auto forms = census::supported_count_loops();
    ASSERT_FALSE(forms.empty());
    EXPECT_STREQ(forms.front().name, "portable");
#if defined(__x86_64__)
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx") && __builtin_cpu_supports("avx2");
    EXPECT_STREQ(census::count_loop().name, avx2 ? "AVX2" : "portable");
    EXPECT_EQ(forms.size(), avx2 ? 2u : 1u);
#else
    EXPECT_EQ(forms.size(), 1u);
#endif
}

TEST(CountLoop, EveryFormMatchesThePlainCount) {
    constexpr std::uint32_t kSpare = 3;  // counters either side of the window's keys
    for (const bool column : {false, true}) {
        for (const int row : kRows) {
            const census::CoprimeFilter filter(row);
            const auto fixed = static_cast<std::uint32_t>(row);
            const auto key = [&](std::uint32_t c) { return column ? plain_key(c, fixed) : plain_key(fixed, c); };
            for (const Window& window : kWindows) {
                const std::uint32_t k_begin = filter.candidates_up_to(window.first_j - 1);
                const std::uint32_t k_end = std::min(k_begin + window.candidates, filter.candidates_up_to(kLastJ));
                const std::uint32_t c_first = filter.candidate(k_begin);
                const std::uint32_t c_last = filter.candidate(k_end - 1);
                census::LineWalk w{};
                w.lo = std::min(key(c_first), key(c_last)) - kSpare;
                w.saturated = std::max(key(c_first), key(c_last)) - w.lo + 1 + kSpare;
                w.fixed = static_cast<float>(row);
                w.column = column;
                w.filter = &filter;
                // Counters that start apart, so that a walk that sets instead of adding shows.
                std::vector<std::uint32_t> before(w.saturated + 1);
                for (std::uint32_t c = 0; c < before.size(); ++c) before[c] = (c * 0x9E3779B1u) >> 20;
                std::vector<std::uint32_t> expected = before;
                for (std::uint32_t c = c_first; c <= c_last; ++c) {
                    if (euclid_gcd(fixed, c) == 1) ++expected[key(c) - w.lo];
                }
                for (const auto& form : census::supported_count_loops()) {
                    SCOPED_TRACE(testing::Message() << form.name << (column ? ", column j = " : ", row i = ")
                                                    << hex_dec(fixed) << ", candidates " << k_begin << " .. " << k_end
                                                    << " (" << c_first << " .. " << c_last << ")");
                    std::vector<std::uint32_t> actual = before;
                    form.walk(w, k_begin, k_end, actual.data());
                    const auto counter =
                        std::mismatch(expected.begin(), expected.end() - 1, actual.begin(), actual.end() - 1);
                    if (counter.first != expected.end() - 1) {
                        const auto slot = static_cast<std::uint32_t>(counter.first - expected.begin());
                        ADD_FAILURE() << "counter of key " << hex_dec(w.lo + slot) << " (slot " << slot << ") holds "
                                      << *counter.second << ", expected " << *counter.first;
                    }
                }
            }
        }
    }
}

}  // namespace
