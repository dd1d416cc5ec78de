// Report text: bitmap scan and decimal formatting.
#include "report_text.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

namespace census {

namespace {
// Longest line: a pair index is below 2^23, so it has at most 7 digits; "i j\n".
constexpr std::size_t kMaxLine = 2 * 7 + 2;
// Room asked for before a bitmap word is formatted: its 64 lines at most, plus the 8 bytes that
// the last fixed-size store may write past the text.
constexpr std::size_t kWordRoom = 64 * kMaxLine + 8;
// Room reserved at a time, so that the buffer is asked rarely.
constexpr std::size_t kChunk = 64 * 1024;
}  // namespace

char* TextBuffer::reserve(std::size_t extra) {
    if (bytes_.size() < used_ + extra) bytes_.resize(used_ + extra);
    return bytes_.data() + used_;
}

void format_reports(Band& band, int r_begin, int r_end, TextBuffer& out) {
    const int words = band.words_per_row();
    char* p = out.reserve(kChunk);
    char* limit = p + kChunk;
    for (int r = r_begin; r < r_end; ++r) {
        std::uint64_t* row = band.row_words(r);
        // The prefix "i " is at most eight bytes, so it is copied as one fixed eight-byte store and
        // the line goes on after its true length.
        char prefix[8];
        const auto prefix_len = static_cast<std::size_t>(
            append_decimal(prefix, static_cast<std::uint32_t>(band.first_row() + r), ' ') - prefix);
        for (int w = 0; w < words; ++w) {
            std::uint64_t bits = row[w];
            if (bits == 0) continue;
            row[w] = 0;
            if (static_cast<std::size_t>(limit - p) < kWordRoom) {
                out.commit(p);
                p = out.reserve(kChunk);
                limit = p + kChunk;
            }
            for (; bits != 0; bits &= bits - 1) {
                const auto j = static_cast<std::uint32_t>(w * 64 + std::countr_zero(bits));
                std::memcpy(p, prefix, sizeof prefix);
                p = append_decimal(p + prefix_len, j, '\n');
            }
        }
    }
    out.commit(p);
}

}  // namespace census
