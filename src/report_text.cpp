// Report text: bitmap scan and decimal formatting.
#include "report_text.hpp"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace census {

namespace {
// Longest decimal form of a pair index: the bound is below 2^23, which has 7 digits.
constexpr std::size_t kMaxDigits = 7;
constexpr std::size_t kMaxLine = 2 * kMaxDigits + 2;  // "i j\n"
}  // namespace

char* TextBuffer::reserve(std::size_t extra) {
    if (bytes_.size() < used_ + extra) bytes_.resize(used_ + extra);
    return bytes_.data() + used_;
}

void format_reports(Band& band, int r_begin, int r_end, TextBuffer& out) {
    const int words = band.words_per_row();
    for (int r = r_begin; r < r_end; ++r) {
        std::uint64_t* row = band.row_words(r);
        std::size_t lines = 0;
        for (int w = 0; w < words; ++w) lines += static_cast<std::size_t>(std::popcount(row[w]));
        if (lines == 0) continue;

        // The prefix "i " is at most eight bytes, so it is copied as one fixed eight-byte store and
        // the end pointer advanced by its true length; the buffer has eight bytes of slack for it.
        char prefix[8] = {};
        char* prefix_end = std::to_chars(prefix, prefix + kMaxDigits, band.first_row() + r).ptr;
        *prefix_end++ = ' ';
        const auto prefix_len = static_cast<std::size_t>(prefix_end - prefix);

        char* p = out.reserve(lines * kMaxLine + sizeof prefix);
        for (int w = 0; w < words; ++w) {
            std::uint64_t bits = row[w];
            if (bits == 0) continue;
            row[w] = 0;
            while (bits != 0) {
                const int j = w * 64 + std::countr_zero(bits);
                bits &= bits - 1;
                std::memcpy(p, prefix, sizeof prefix);
                p = std::to_chars(p + prefix_len, p + prefix_len + kMaxDigits, j).ptr;
                *p++ = '\n';
            }
        }
        out.commit(p);
    }
}

}  // namespace census
