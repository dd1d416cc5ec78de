// radix_sort: one pass of counts for all digits, then one scatter per digit.
#include "radix_sort.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "ceil_div.hpp"

namespace census {

namespace {

// A digit of at most 11 bits: its 2,048 counters take 8 KiB, in L1 with the lines being scattered
// to. Wider digits would take fewer passes, but a pass's counters would leave L1.
constexpr int kMostDigitBits = 11;
constexpr int kMostPasses = ceil_div(32, kMostDigitBits);
// Below this many values, clearing and summing the counters of every pass costs more than a
// comparison sort.
constexpr std::size_t kLeastForRadix = 256;

}  // namespace

void radix_sort(std::vector<std::uint32_t>& values, std::vector<std::uint32_t>& scratch, int bits) {
    const std::size_t n = values.size();
    if (n < kLeastForRadix) {
        std::sort(values.begin(), values.end());
        return;
    }
    const int passes = ceil_div(bits, kMostDigitBits);
    const int digit_bits = ceil_div(bits, passes);
    const std::uint32_t mask = (std::uint32_t{1} << digit_bits) - 1;

    // 1. Every digit's counts in one pass over the values.
    const std::size_t digit_values = std::size_t{1} << digit_bits;
    std::uint32_t counts[kMostPasses][std::size_t{1} << kMostDigitBits];
    for (int p = 0; p < passes; ++p) std::fill_n(counts[p], digit_values, 0);
    for (const std::uint32_t v : values) {
        for (int p = 0; p < passes; ++p) ++counts[p][(v >> (p * digit_bits)) & mask];
    }
    // 2. Per digit, least significant first: the counts become each digit value's first place, and
    //    the values move there in their present order.
    scratch.resize(n);
    for (int p = 0; p < passes; ++p) {
        std::uint32_t* places = counts[p];
        const int shift = p * digit_bits;
        if (places[(values[0] >> shift) & mask] == n) continue;  // one digit value for all
        std::uint32_t sum = 0;
        for (std::size_t d = 0; d < digit_values; ++d) sum += std::exchange(places[d], sum);
        for (const std::uint32_t v : values) scratch[places[(v >> shift) & mask]++] = v;
        values.swap(scratch);
    }
}

}  // namespace census
