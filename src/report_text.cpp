// Report text: bitmap scan and decimal formatting.
#include "report_text.hpp"

#include <sys/mman.h>
#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "page_rounded.hpp"

namespace census {

namespace {
// Longest line: a pair index is below 2^23, so it has at most 7 digits; "i j\n".
constexpr std::size_t kMaxLine = 2 * 7 + 2;
// Room asked for before a bitmap word is formatted: its 64 lines at most, plus the 8 bytes that
// the last fixed-size store may write past the text.
constexpr std::size_t kWordRoom = 64 * kMaxLine + 8;
// The staging area's size: a few words' text at least, and well inside L1 (48 KiB or more here).
// A buffer also keeps this much room past its text, for the next use's first piece.
constexpr std::size_t kStageBytes = 8192;
static_assert(kStageBytes >= 2 * kWordRoom);
// A cache line, the unit of a streaming store.
constexpr std::size_t kLine = 64;
// Address space a buffer maps at first; only the pages written take memory. There are up to 256
// buffers, so this is most of the program's address space beside the table. In the full census
// half the buffers once hold a slice of more than 512 KiB (the densest is 836,121 bytes), and grow
// once, to 1 MiB: 128 growths in the run, all in its early bands, and 192 MiB for all buffers.
constexpr std::size_t kFirstMapping = std::size_t{512} << 10;

}  // namespace

TextBuffer::TextBuffer(TextBuffer&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)),
      mapped_(std::exchange(other.mapped_, 0)),
      touched_(std::exchange(other.touched_, 0)),
      used_(std::exchange(other.used_, 0)) {}

TextBuffer& TextBuffer::operator=(TextBuffer&& other) noexcept {
    if (this != &other) {
        release();
        bytes_ = std::exchange(other.bytes_, nullptr);
        mapped_ = std::exchange(other.mapped_, 0);
        touched_ = std::exchange(other.touched_, 0);
        used_ = std::exchange(other.used_, 0);
    }
    return *this;
}

void TextBuffer::release() {
    if (bytes_ != nullptr) munmap(bytes_, mapped_);
    bytes_ = nullptr;
    mapped_ = 0;
    touched_ = 0;
    used_ = 0;
}

void TextBuffer::trim(std::size_t keep) {
    keep = page_rounded(std::max(keep, used_));
    if (touched_ <= 2 * keep) return;
    // The pages past `keep` are given back and read as zero if touched again; the mapping stays.
    madvise(bytes_ + keep, page_rounded(touched_) - keep, MADV_DONTNEED);
    touched_ = keep;
}

char* TextBuffer::reserve(std::size_t extra) {
    const std::size_t wanted = used_ + extra;
    if (mapped_ < wanted) {
        // Past the first mapping the buffer doubles: the text moves to a new mapping and the old
        // one is given back. mremap would move no bytes, but ThreadSanitizer does not see it and
        // takes the addresses it frees, once reused, for races; the copy is at most one first
        // mapping of text, 128 times in the full census.
        const std::size_t grown_size = page_rounded(std::max({kFirstMapping, 2 * mapped_, wanted}));
        void* grown =
            mmap(nullptr, grown_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (grown == MAP_FAILED) throw std::bad_alloc();
        // Small pages only: a huge page would hold 2 MiB for a slice of a few kilobytes, in every
        // buffer (neighbouring mappings merge, so even small ones can span a huge page).
        madvise(grown, grown_size, MADV_NOHUGEPAGE);
        if (bytes_ != nullptr) {
            std::memcpy(grown, bytes_, used_);
            munmap(bytes_, mapped_);
        }
        bytes_ = static_cast<char*>(grown);
        mapped_ = grown_size;
    }
    touched_ = std::max(touched_, wanted);
    return bytes_ + used_;
}

void TextBuffer::append_streamed(const char* begin, const char* end) {
    const auto n = static_cast<std::size_t>(end - begin);
    if (n == 0) return;  // a buffer not yet mapped has no address to copy to
    char* to = reserve(n);
    // Plain stores up to the buffer's next line, streaming stores for the whole lines (on x86-64;
    // elsewhere plain ones), plain stores for the rest: a streaming store of part of a line would
    // go to memory piecemeal.
    const std::size_t head = std::min(n, (kLine - reinterpret_cast<std::uintptr_t>(to) % kLine) % kLine);
    std::memcpy(to, begin, head);
    std::size_t k = head;
#if defined(__x86_64__)
    for (; k + kLine <= n; k += kLine) {
        for (std::size_t q = 0; q < kLine; q += sizeof(__m128i)) {
            _mm_stream_si128(reinterpret_cast<__m128i*>(to + k + q),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(begin + k + q)));
        }
    }
#endif
    std::memcpy(to + k, begin + k, n - k);
    commit(to + n);
}

namespace {

// Formatted straight into the buffer, the lines' overlapping 8-byte stores met lines of memory
// not in the cache (the ring's text is far larger than the cache), which the CPU read in before
// writing, and the formatter waited on them. So a run of lines is formatted into a staging area
// that stays in L1, and moved to the buffer by streaming stores, which write whole lines without
// reading them: 0.97 of the CPU time on 15 threads and 0.96 on one (7 and 5 runs in turn).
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
    alignas(kLine) char stage_[kStageBytes];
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

void format_held(int first_row, std::span<const LateReports::Held> reports, TextBuffer& out) {
    char* p = out.reserve(reports.size() * kMaxLine + 8);
    for (const LateReports::Held held : reports) {
        p = append_decimal(p, static_cast<std::uint32_t>(first_row + LateReports::row_in_block(held)), ' ');
        p = append_decimal(p, LateReports::j_of(held), '\n');
    }
    out.commit(p);
    out.trim(out.view().size() + out.view().size() / 4 + kStageBytes);
}

}  // namespace census
