// radix_sort: the same order as std::sort, for every digit split the bit widths give (one pass to
// three, digits that do not divide the bits evenly), at sizes each side of the switch to a
// comparison sort, on values that put the digits' extremes side by side: zero and the largest
// value, all of a pass's values alike (the pass is skipped), and the held reports' packing of a
// block's row above the bits of j, at its first and last rows and j.
#include "radix_sort.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "held_reports.hpp"

namespace {

using census::HeldReports;

struct Case {
    const char* name;
    int bits;
    std::function<std::uint32_t(std::mt19937&, std::uint32_t top)> value;  // a value below top
};

std::uint32_t uniform(std::mt19937& random, std::uint32_t top) {
    return std::uniform_int_distribution<std::uint32_t>(0, top - 1)(random);
}

// A held report of a block of 16 rows: its row above the bits of j, each often at its ends.
std::uint32_t held(std::mt19937& random, std::uint32_t /*top*/) {
    const auto row =
        static_cast<std::uint32_t>(uniform(random, 4) == 0 ? uniform(random, 2) * 15 : uniform(random, 16));
    const std::uint32_t j_top = std::uint32_t{1} << HeldReports::kJBits;
    const std::uint32_t j =
        uniform(random, 3) == 0 ? (uniform(random, 2) == 0 ? 1 : j_top - 1) : uniform(random, j_top);
    return row << HeldReports::kJBits | j;
}

const Case kCases[] = {
    {"uniform_1_bit", 1, uniform},
    {"uniform_11_bits", 11, uniform},  // one pass, of the widest digit
    {"uniform_12_bits", 12, uniform},  // two passes of 6
    {"uniform_23_bits", 23, uniform},  // three of 8, the last partly used
    {"uniform_27_bits", 27, uniform},  // three of 9, as the held reports take
    {"uniform_32_bits", 32, [](std::mt19937& r, std::uint32_t) { return static_cast<std::uint32_t>(r()); }},
    // Zero and the largest value, which fill every digit's first and last counters.
    {"extremes_27_bits", 27, [](std::mt19937& r, std::uint32_t top) { return uniform(r, 2) == 0 ? 0 : top - 1; }},
    // Only the top digit varies: the lower passes see one digit value and are skipped.
    {"top_digit_only", 27, [](std::mt19937& r, std::uint32_t) { return uniform(r, 512) << 18 | 0x2A5A5; }},
    // Only the lowest digit varies: the upper passes are skipped.
    {"low_digit_only", 27, [](std::mt19937& r, std::uint32_t) { return 0x5A5A000 | uniform(r, 512); }},
    {"held_reports", HeldReports::kJBits + 4, held},  // blocks of 16 rows
};

class RadixSort : public testing::TestWithParam<Case> {};

TEST_P(RadixSort, OrdersAsStdSortDoes) {
    const Case& c = GetParam();
    const std::uint32_t top = c.bits == 32 ? 0 : std::uint32_t{1} << c.bits;
    std::vector<std::uint32_t> scratch;  // reused across the sizes, as the callers reuse it
    for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{255}, std::size_t{256}, std::size_t{257},
                                std::size_t{4099}, std::size_t{300000}}) {
        const unsigned seed = static_cast<unsigned>(n) * 7919u + static_cast<unsigned>(c.bits);
        SCOPED_TRACE("n " + std::to_string(n) + ", seed " + std::to_string(seed));
        std::mt19937 random(seed);
        std::vector<std::uint32_t> values(n);
        for (std::uint32_t& v : values) v = c.value(random, top);
        std::vector<std::uint32_t> expected = values;
        std::sort(expected.begin(), expected.end());
        census::radix_sort(values, scratch, c.bits);
        ASSERT_EQ(values.size(), n);
        const auto wrong = std::mismatch(values.begin(), values.end(), expected.begin());
        ASSERT_TRUE(wrong.first == values.end()) << "at " << (wrong.first - values.begin()) << ": 0x" << std::hex
                                                 << *wrong.first << ", want 0x" << *wrong.second;
    }
}

INSTANTIATE_TEST_SUITE_P(Values, RadixSort, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

}  // namespace
