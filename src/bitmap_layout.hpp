// BitmapLayout: where a report sits in a band's report bitmap, kept in one place for every part
// that writes or reads the bitmap (the tally loops, the closing, the formatter).
//
// Row r of the bitmap has one bit per j, 0 <= j <= bound: bit j % 64 of its word j / 64. Words
// are read from the lowest, bits from the lowest, so a scan meets j in ascending order.
#pragma once

#include <bit>
#include <cstdint>

namespace census {

struct BitmapLayout {
    static constexpr std::uint32_t kBitsPerWord = 64;
    static constexpr int words_per_row(int bound) { return bound / static_cast<int>(kBitsPerWord) + 1; }
    static constexpr std::uint32_t word_of(std::uint32_t j) { return j / kBitsPerWord; }
    static constexpr std::uint64_t bit_of(std::uint32_t j) { return std::uint64_t{1} << (j % kBitsPerWord); }
    // The j of the lowest bit set in `bits`, a nonzero word `word` of a row.
    static constexpr std::uint32_t lowest_j(std::uint32_t word, std::uint64_t bits) {
        return word * kBitsPerWord + static_cast<std::uint32_t>(std::countr_zero(bits));
    }
};

}  // namespace census
