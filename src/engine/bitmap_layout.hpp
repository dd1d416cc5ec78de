// BitmapLayout: where a report sits in a band's report bitmap, kept in one place for every part
// that writes or reads the bitmap (the tally loops, the closing, the formatter).
//
// Row r of the bitmap has one bit per j, 0 <= j <= bound: bit j % 64 of its word j / 64. Words
// are read from the lowest, bits from the lowest, so a scan meets j in ascending order.
//
// Rows are interleaved kInterleavedRows at a time, word by word: word w of rows 8g .. 8g + 7 fill
// one 64-byte line. A tile walks the rows in order over a narrow run of j that moves slowly from
// row to row, so the marks of eight rows fall in about the lines that one row's would; with each
// row's words apart, every row's marks missed on lines of their own (the bitmap is far larger
// than the cache). A scan of a row reads every line of its group, which the next seven rows then
// find in the cache.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace census {

struct BitmapLayout {
    static constexpr std::uint32_t kBitsPerWord = 64;
    static constexpr int kInterleavedRows = 8;
    static constexpr int words_per_row(int bound) { return bound / static_cast<int>(kBitsPerWord) + 1; }
    // Rows the bitmap of `rows` rows holds room for: whole groups.
    static constexpr int padded_rows(int rows) {
        return (rows + kInterleavedRows - 1) / kInterleavedRows * kInterleavedRows;
    }
    // Where word w of row r sits, in words from the bitmap's start.
    static constexpr std::size_t word_index(int r, std::uint32_t w, int words_per_row) {
        const auto group = static_cast<std::size_t>(r / kInterleavedRows);
        return (group * static_cast<std::size_t>(words_per_row) + w) * kInterleavedRows +
               static_cast<std::size_t>(r % kInterleavedRows);
    }
    static constexpr std::uint32_t word_of(std::uint32_t j) { return j / kBitsPerWord; }
    static constexpr std::uint64_t bit_of(std::uint32_t j) { return std::uint64_t{1} << (j % kBitsPerWord); }
    // The j of the lowest bit set in `bits`, a nonzero word `word` of a row.
    static constexpr std::uint32_t lowest_j(std::uint32_t word, std::uint64_t bits) {
        return word * kBitsPerWord + static_cast<std::uint32_t>(std::countr_zero(bits));
    }
};

}  // namespace census
