// HugeBuffer: maps a 2 MiB-aligned region so that transparent huge pages can back all of it.
#include "huge_buffer.hpp"

#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace census {

namespace {
// Size of an x86-64 huge page; the region is aligned to it so no part falls on small pages.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::runtime_error allocation_error(const std::string& what, std::size_t bytes, int err) {
    return std::runtime_error("cannot allocate the " + what + ": " + std::to_string(bytes) + " bytes (" +
                              std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB): " + std::strerror(err));
}
}  // namespace

HugeBuffer::HugeBuffer(std::size_t bytes, const std::string& what) {
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    // Over-map by one huge page, then trim both ends to the aligned part.
    mapped_bytes_ = rounded + kHugePage;
    void* raw = mmap(nullptr, mapped_bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw allocation_error(what, bytes, errno);
    // Trim the unaligned head and the tail beyond the aligned region.
    auto* const start = static_cast<char*>(raw);
    const std::size_t head = (kHugePage - reinterpret_cast<std::uintptr_t>(start) % kHugePage) % kHugePage;
    if (head > 0) munmap(start, head);
    char* const aligned = start + head;
    if (mapped_bytes_ > head + rounded) munmap(aligned + rounded, mapped_bytes_ - head - rounded);
    mapping_ = aligned;
    mapped_bytes_ = rounded;
    madvise(mapping_, mapped_bytes_, MADV_HUGEPAGE);  // advice only: small pages still work
    // Fault every page in now, from this one thread: threads that fault the same mapping at once
    // queue on its page-table lock. A kernel without this request faults pages on first use
    // instead; one that has no memory for them says so here, rather than killing the run later.
    if (madvise(mapping_, mapped_bytes_, MADV_POPULATE_WRITE) != 0 && errno == ENOMEM) {
        munmap(mapping_, mapped_bytes_);
        throw allocation_error(what, bytes, ENOMEM);
    }
}

HugeBuffer::~HugeBuffer() { munmap(mapping_, mapped_bytes_); }

}  // namespace census
