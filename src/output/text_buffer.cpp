// TextBuffer: anonymous mappings on small pages, grown by copying, trimmed by madvise.
#include "text_buffer.hpp"

#include <sys/mman.h>
#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "page_rounded.hpp"

namespace census {

namespace {
// Address space a buffer maps at first; only the pages written take memory. There is a buffer
// per slot of the writer's ring (tuning::kTextSlots), so the ring maps at least that many times
// this. Most slices' text fits it; a larger slice (the densest of the default census, in its first
// bands, and the first rows of large bounds) grows its buffer by copying, once per doubling, and
// the buffer keeps the larger mapping.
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
        // takes the addresses it frees, once reused, for races; the copy is of the text so far,
        // once per doubling.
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

}  // namespace census
