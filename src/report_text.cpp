// Report text: bitmap scan and decimal formatting.
#include "report_text.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace census {

namespace {
// Longest line: a pair index is below 2^23, so it has at most 7 digits; "i j\n".
constexpr std::size_t kMaxLine = 2 * 7 + 2;
// Room asked for before a bitmap word is formatted: its 64 lines at most, plus the 8 bytes that
// the last fixed-size store may write past the text.
constexpr std::size_t kWordRoom = 64 * kMaxLine + 8;
// Room reserved at a time, so that the buffer is asked rarely.
constexpr std::size_t kChunk = 16 * 1024;
}  // namespace

TextBuffer::TextBuffer(TextBuffer&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      used_(std::exchange(other.used_, 0)) {}

TextBuffer& TextBuffer::operator=(TextBuffer&& other) noexcept {
    if (this != &other) {
        release();
        bytes_ = std::exchange(other.bytes_, nullptr);
        capacity_ = std::exchange(other.capacity_, 0);
        used_ = std::exchange(other.used_, 0);
    }
    return *this;
}

void TextBuffer::release() {
    if (bytes_ != nullptr) munmap(bytes_, capacity_);
    bytes_ = nullptr;
    capacity_ = 0;
    used_ = 0;
}

void TextBuffer::trim(std::size_t keep) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    keep = (std::max(keep, used_) + page - 1) / page * page;
    if (capacity_ <= keep + keep / 2) return;
    // Shrinking in place cannot fail, and keeps the first `keep` bytes where they are.
    bytes_ = static_cast<char*>(mremap(bytes_, capacity_, keep, 0));
    capacity_ = keep;
}

char* TextBuffer::reserve(std::size_t extra) {
    if (capacity_ < used_ + extra) {
        // Growing by half keeps the number of moves logarithmic in the text's size.
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t wanted = (std::max(capacity_ + capacity_ / 2, used_ + extra) + page - 1) / page * page;
        void* grown = bytes_ == nullptr
                          ? mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                          : mremap(bytes_, capacity_, wanted, MREMAP_MAYMOVE);
        if (grown == MAP_FAILED) throw std::bad_alloc();
        bytes_ = static_cast<char*>(grown);
        capacity_ = wanted;
    }
    return bytes_ + used_;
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
    out.trim(out.view().size() + out.view().size() / 4 + kChunk);
}

}  // namespace census
