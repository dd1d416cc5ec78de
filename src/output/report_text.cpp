// Report text: bitmap scan and decimal formatting.
#include "report_text.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace census {

namespace {
// Longest line: "i j\n", each index of at most kMaxDigits digits.
constexpr std::size_t kMaxLine = 2 * kMaxDigits + 2;
// Room asked for before a bitmap word is formatted: its 64 lines at most, plus the 8 bytes that
// the last fixed-size store may write past the text.
constexpr std::size_t kWordRoom = 64 * kMaxLine + 8;
// The staging area's size: a few words' text at least, and well inside L1 (48 KiB or more here).
// A buffer also keeps this much room past its text, for the next use's first piece.
constexpr std::size_t kStageBytes = 8192;
static_assert(kStageBytes >= 2 * kWordRoom);

// Formatted straight into the buffer, the lines' overlapping 8-byte stores met lines of memory
// not in the cache (the ring's text is far larger than the cache), which the CPU read in before
// writing, and the formatter waited on them. So a run of lines is formatted into a staging area
// that stays in L1, and moved to the buffer by streaming stores, which write whole lines without
// reading them.
class StagedText {
public:
    explicit StagedText(TextBuffer& out) : out_(out) {}
    char* begin() { return stage_; }
    // Where kWordRoom bytes can go: p, or the stage's start once [begin(), p) is moved out.
    char* room(char* p) {
        if (static_cast<std::size_t>(stage_ + kStageBytes - p) >= kWordRoom) return p;
        out_.append_streamed(stage_, p);
        return stage_;
    }
    // Moves [begin(), p) out, and orders every streaming store before the stores that follow
    // (such as the one that hands the text to the writer's thread).
    void finish(const char* p) {
        out_.append_streamed(stage_, p);
#if defined(__x86_64__)
        _mm_sfence();
#endif
    }

private:
    TextBuffer& out_;
    alignas(TextBuffer::kLine) char stage_[kStageBytes];
};

}  // namespace

std::size_t format_reports(Band& band, int r_begin, int r_end, TextBuffer& out) {
    const auto words = static_cast<std::uint32_t>(band.words_per_row());
    std::size_t lines = 0;
    StagedText staged(out);
    char* p = staged.begin();
    for (int r = r_begin; r < r_end; ++r) {
        const Band::RowWords row = band.row_words(r);
        // The prefix "i " is at most eight bytes, so it is copied as one fixed eight-byte store and
        // the line goes on after its true length.
        char prefix[8];
        static_assert(kMaxDigits + 1 <= sizeof prefix, "the prefix \"i \" fits one eight-byte store");
        const auto prefix_len = static_cast<std::size_t>(
            append_decimal(prefix, static_cast<std::uint32_t>(band.first_row() + r), ' ') - prefix);
        for (std::uint32_t w = 0; w < words; ++w) {
            std::uint64_t bits = row[w];
            if (bits == 0) continue;
            row[w] = 0;
            p = staged.room(p);
            for (; bits != 0; bits &= bits - 1) {
                const std::uint32_t j = BitmapLayout::lowest_j(w, bits);
                std::memcpy(p, prefix, sizeof prefix);
                p = append_decimal(p + prefix_len, j, '\n');
                ++lines;
            }
        }
    }
    staged.finish(p);
    out.trim(out.view().size() + out.view().size() / 4 + kStageBytes);
    return lines;
}

std::size_t count_reports(Band& band, int r_begin, int r_end) {
    std::size_t lines = 0;
    for (int r = r_begin; r < r_end; ++r) {
        const Band::RowWords row = band.row_words(r);
        for (std::uint32_t w = 0; w < static_cast<std::uint32_t>(band.words_per_row()); ++w) {
            lines += static_cast<std::size_t>(std::popcount(row[w]));
            row[w] = 0;
        }
    }
    return lines;
}

void format_held(int first_row, std::span<const HeldReports::Held> reports, TextBuffer& out) {
    char* p = out.reserve(reports.size() * kMaxLine + 8);
    for (const HeldReports::Held held : reports) {
        p = append_decimal(p, static_cast<std::uint32_t>(first_row + HeldReports::row_in_block(held)), ' ');
        p = append_decimal(p, HeldReports::j_of(held), '\n');
    }
    out.commit(p);
    out.trim(out.view().size() + out.view().size() / 4 + kStageBytes);
}

}  // namespace census
