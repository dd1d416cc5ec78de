// Tally loop: every form this CPU runs, on the same rows and ranges of candidates, against a plain
// count (gcd by Euclid, key float(i) / float(j), +1 up to the threshold, a report when it gets there),
// by rows and by columns.
//
// The forms share only their contract (tally_loop.hpp), so a lane lost at a row's end, a wheel
// residue taken from the wrong lane, a prime test unrolled for the wrong number of primes, a
// counter grown past the threshold or a report missed or doubled shows as a counter or a bitmap
// word that differs from the plain count's. Rows are at the largest bound, with every wheel
// modulus and from none to six primes >= 7; ranges start and end off the vector width.
#include "tally_loop.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "coprime_filter.hpp"
#include "quotient_key.hpp"
#include "tally_table.hpp"
#include "test_support.hpp"

namespace {

using census_test::hex_dec;

// Each row with the wheel's modulus M (the product of those of 2, 3, 5 that divide i) and its
// number of distinct primes >= 7, as factored by hand; the test checks both against the filter.
struct Row {
    int i;
    std::uint32_t modulus;
    int large_primes;
};
constexpr Row kRows[] = {
    {1, 1, 0},        {4194304, 2, 0},  // 2^22
    {4782969, 3, 0},                    // 3^14
    {1953125, 5, 0},                    // 5^9
    {2985984, 6, 0},                    // 2^12 3^6
    {5000000, 10, 0},                   // 2^6 5^7
    {759375, 15, 0},                    // 3^5 5^5
    {8100000, 30, 0},                   // 2^5 3^4 5^5
    {8388593, 1, 1},                    // the largest prime below 2^23
    {5764801, 1, 1},                    // 7^8
    {8388607, 1, 2},                    // 47 178481
    {8388606, 6, 3},                    // 2 3 23 89 683
    {10010, 10, 3},                     // 2 5 7 11 13
    {17017, 1, 4},                      // 7 11 13 17
    {510510, 30, 4},                    // 2 3 5 7 11 13 17
    {323323, 1, 5},                     // 7 11 13 17 19
    {1616615, 5, 5},                    // 5 7 11 13 17 19
    {4849845, 15, 5},                   // 3 5 7 11 13 17 19: the most odd primes below 2^23
    {7436429, 1, 6},                    // 7 11 13 17 19 23: the most primes >= 7 below 2^23
};

// A range of a row's candidates: the first `candidates` of them from the first j >= first_j,
// stopping at the row's last, j = kMaxBound. The AVX2 form takes groups of 8 and the AVX-512 form
// groups of 16, both in batches of 32.
struct Window {
    std::uint32_t first_j;
    std::uint32_t candidates;
};
constexpr auto kLastJ = static_cast<std::uint32_t>(census::kMaxBound);
constexpr Window kWindows[] = {
    {4099, 1},
    {4099, 7},
    {65537, 8},
    {65541, 9},
    {1000003, 31},
    {1000003, 32},
    {1000009, 33},
    {2097143, 257},        // across j = 2^21, where the keys of i = 1 change binade
    {4194301, 100},        // across j = 2^22
    {kLastJ - 1200, 999},  // up to near the row's end
    {kLastJ - 300, 1000},  // to the row's end
};

constexpr int kThresholds[] = {1, 2, 10, census::TallyTable::kMaxCount};

// The counters before the walk: all 0, all one short of the threshold (every coprime pair
// reports), or spread over 0 ... threshold (some closed, some one short).
enum class Fill { kZero, kOneShort, kMixed };
constexpr Fill kFills[] = {Fill::kZero, Fill::kOneShort, Fill::kMixed};
const char* fill_name(Fill fill) {
    switch (fill) {
        case Fill::kZero: return "zero";
        case Fill::kOneShort: return "one short";
        case Fill::kMixed: return "mixed";
    }
    return "?";
}
std::uint8_t initial_count(Fill fill, std::uint32_t slot, int threshold) {
    switch (fill) {
        case Fill::kZero: return 0;
        case Fill::kOneShort: return static_cast<std::uint8_t>(threshold - 1);
        case Fill::kMixed:
            return static_cast<std::uint8_t>(((slot * 0x9E3779B1u) >> 24) %
                                             (static_cast<std::uint32_t>(threshold) + 1));
    }
    return 0;
}

std::uint32_t euclid_gcd(std::uint32_t a, std::uint32_t b) {
    while (b != 0) {
        const std::uint32_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

std::uint32_t plain_key(int i, std::uint32_t j) {
    return std::bit_cast<std::uint32_t>(static_cast<float>(i) / static_cast<float>(j));
}

// The tile's counters span the window's keys and a few spare on each side, then the one held at
// the threshold. The row's bitmap reaches j = kMaxBound; a walk may write only the words of its
// window, so those are compared with one more on each side.
constexpr std::uint32_t kSpareCounters = 3;
// What a place of the report list holds before the walk: no j of the windows.
constexpr std::uint32_t kUnwritten = 0xffffffff;

#if defined(__x86_64__)
// The instruction sets the kernel says this CPU has and lets programs use: the flags of
// /proc/cpuinfo, an account of the CPU apart from the compiler's probe that chooses the forms.
std::set<std::string> kernel_cpu_flags() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::set<std::string> flags;
    for (std::string line; std::getline(cpuinfo, line);) {
        if (!line.starts_with("flags")) continue;
        std::istringstream words(line.substr(line.find(':') + 1));
        for (std::string flag; words >> flag;) flags.insert(flag);
        break;
    }
    return flags;
}
#endif

// Where the kernel reports what a form uses, that form must be listed, and the fastest of them
// run: else the census would lose its speed and this test its check of that form.
TEST(TallyLoop, RunsTheFastestFormTheCpuHas) {
    const auto forms = census::supported_tally_loops();
    ASSERT_FALSE(forms.empty());
    EXPECT_STREQ(forms.front().name, "portable");
    EXPECT_STREQ(census::tally_loop_name(), forms.back().name);
#if defined(__x86_64__)
    const std::set<std::string> flags = kernel_cpu_flags();
    if (flags.empty()) GTEST_SKIP() << "no flags in /proc/cpuinfo";
    const auto has = [&](std::initializer_list<const char*> sets) {
        return std::all_of(sets.begin(), sets.end(), [&](const char* set) { return flags.count(set) != 0; });
    };
    const bool avx2 = has({"avx", "avx2", "popcnt"});
    const bool avx512 = avx2 && has({"avx512f", "avx512bw", "avx512vl"});
    EXPECT_STREQ(census::tally_loop_name(), avx512 ? "AVX-512" : avx2 ? "AVX2" : "portable");
    EXPECT_EQ(forms.size(), avx512 ? 3u : avx2 ? 2u : 1u);
#else
    EXPECT_EQ(forms.size(), 1u);
#endif
}

// Each supported form can be chosen by its name and is then the one run; a name no supported
// form has changes nothing. The fastest form is chosen again at the end.
TEST(TallyLoop, SelectsEachSupportedFormByName) {
    const auto forms = census::supported_tally_loops();
    for (const auto& form : forms) {
        ASSERT_TRUE(census::select_tally_loop(form.name)) << form.name;
        EXPECT_EQ(census::tally_loop().walk, form.walk) << form.name;
        EXPECT_FALSE(census::select_tally_loop("SSE9"));
        EXPECT_FALSE(census::select_tally_loop(""));
        EXPECT_STREQ(census::tally_loop_name(), form.name) << "after a refused name";
    }
    ASSERT_TRUE(census::select_tally_loop(forms.back().name));
}

// Rows walk (i, j) = (fixed, candidate), keys falling as j rises; columns walk (candidate, fixed),
// keys rising with i. Each row of kRows is walked both ways, as a row of i and as a column of j.
TEST(TallyLoop, EveryFormMatchesThePlainCount) {
    const auto forms = census::supported_tally_loops();
    std::cout << "forms run:";
    for (const auto& form : forms) std::cout << " " << form.name;
    std::cout << "\n";
    for (const bool column : {false, true}) {
        for (const Row& row : kRows) {
            const census::CoprimeFilter filter(row.i);
            ASSERT_EQ(filter.modulus(), row.modulus) << "i = " << row.i;
            ASSERT_EQ(filter.large_primes(), row.large_primes) << "i = " << row.i;
            const auto fixed = static_cast<std::uint32_t>(row.i);
            const auto key = [&](std::uint32_t c) {
                return column ? plain_key(static_cast<int>(c), fixed) : plain_key(row.i, c);
            };
            for (const Window& window : kWindows) {
                const std::uint32_t k_begin = filter.candidates_up_to(window.first_j - 1);
                const std::uint32_t k_end = std::min(k_begin + window.candidates, filter.candidates_up_to(kLastJ));
                ASSERT_LT(k_begin, k_end);
                const std::uint32_t c_first = filter.candidate(k_begin);
                const std::uint32_t c_last = filter.candidate(k_end - 1);
                // The window's keys lie in [key(c_last), key(c_first)] in a row, the other way in a column.
                census::LineWalk w{};
                w.lo = std::min(key(c_first), key(c_last)) - kSpareCounters;
                w.saturated = std::max(key(c_first), key(c_last)) - w.lo + 1 + kSpareCounters;
                w.fixed = static_cast<float>(row.i);
                w.column = column;
                w.filter = &filter;
                for (const int threshold : kThresholds) {
                    for (const Fill fill : kFills) {
                        SCOPED_TRACE(testing::Message()
                                     << (column ? "column j = " : "row i = ") << hex_dec(fixed) << ", candidates "
                                     << k_begin << " .. " << k_end << " (" << c_first << " .. " << c_last
                                     << "), threshold " << threshold << ", counters " << fill_name(fill));
                        w.threshold = static_cast<std::uint32_t>(threshold);
                        std::vector<std::uint8_t> before(w.saturated + 1);
                        for (std::uint32_t c = 0; c < w.saturated; ++c) before[c] = initial_count(fill, c, threshold);
                        before[w.saturated] = static_cast<std::uint8_t>(threshold);

                        // The plain count, over every candidate of the window.
                        std::vector<std::uint8_t> expected = before;
                        std::vector<std::uint32_t> expected_reports;
                        for (std::uint32_t c = c_first; c <= c_last; ++c) {
                            if (euclid_gcd(fixed, c) != 1) continue;
                            std::uint8_t& counter = expected[key(c) - w.lo];
                            if (counter >= threshold) continue;
                            ++counter;
                            if (counter == threshold) expected_reports.push_back(c);
                        }

                        for (const auto& form : forms) {
                            SCOPED_TRACE(form.name);
                            std::vector<std::uint8_t> actual = before;
                            // One place more than the walk may fill, to show a write past it.
                            std::vector<std::uint32_t> reports(k_end - k_begin + 1, kUnwritten);
                            w.counters = actual.data();
                            const std::uint32_t* const end = form.walk(w, k_begin, k_end, reports.data());
                            ASSERT_GE(end, reports.data());
                            ASSERT_LE(end, reports.data() + (k_end - k_begin));
                            reports.resize(static_cast<std::size_t>(end - reports.data()) + 1);
                            EXPECT_EQ(reports.back(), kUnwritten) << "written past the returned end";
                            reports.pop_back();
                            const auto counter = std::mismatch(expected.begin(), expected.end(), actual.begin());
                            if (counter.first != expected.end()) {
                                const auto slot = static_cast<std::uint32_t>(counter.first - expected.begin());
                                ADD_FAILURE()
                                    << "counter of key " << hex_dec(w.lo + slot) << " (slot " << slot << ") holds "
                                    << int{*counter.second} << ", expected " << int{*counter.first};
                            }
                            EXPECT_EQ(reports, expected_reports) << "the candidates reported, in order";
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
