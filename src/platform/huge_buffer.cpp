// HugeBuffer: maps a 2 MiB-aligned region so that transparent huge pages can back all of it.
#include "huge_buffer.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "ceil_div.hpp"
#include "page_rounded.hpp"

namespace census {

namespace {
// Size of an x86-64 huge page; the region is aligned to it so no part falls on small pages.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t huge_pages_rounded(std::size_t bytes) { return ceil_div(bytes, kHugePage) * kHugePage; }

// Faulting a mapping in is mostly the kernel clearing its pages. Threads that each fault their own
// huge pages do not contend, but past a few they gain nothing (doc/tuning.md).
constexpr std::size_t kFaultThreads = 4;
// Below this much per thread, starting one costs more than it saves.
constexpr std::size_t kBytesPerFaultThread = std::size_t{8} << 20;

// Faults in [p, p + bytes) by writing to every small page: a locked OR of zero is a write that
// leaves the byte as it was, so pages that already hold data keep it.
void touch_pages(char* p, std::size_t bytes) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    for (std::size_t offset = 0; offset < bytes; offset += page) {
        std::atomic_ref<char>(p[offset]).fetch_or(0, std::memory_order_relaxed);
    }
}

// One thread's part: MADV_POPULATE_WRITE, or touching the pages where the kernel lacks it (before
// Linux 5.14 it fails with EINVAL). Returns the errno of a failure, or 0.
int fault_in_range(char* p, std::size_t bytes, FaultIn how) {
    if (how == FaultIn::kPopulate) {
        if (madvise(p, bytes, MADV_POPULATE_WRITE) == 0) return 0;
        if (errno != EINVAL) return errno;
    }
    touch_pages(p, bytes);
    return 0;
}

std::runtime_error allocation_error(const std::string& what, std::size_t bytes, int err) {
    return std::runtime_error("cannot allocate the " + what + ": " + std::to_string(bytes) + " bytes (" +
                              std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB): " + std::strerror(err));
}
}  // namespace

int fault_in(void* start, std::size_t bytes, FaultIn how) {
    char* const p = static_cast<char*>(start);
    const std::size_t threads = std::clamp<std::size_t>(bytes / kBytesPerFaultThread, 1, kFaultThreads);
    // Each thread takes the next huge page in turn: under a hypervisor that backs the guest's
    // memory as it is first used, one page can take ten times as long as another, and with fixed
    // shares the run waited for the one thread that drew the slow pages.
    std::atomic<std::size_t> next{0};
    std::atomic<int> error{0};
    const auto fault_pages = [&] {
        for (std::size_t begin = next.fetch_add(kHugePage); begin < bytes; begin = next.fetch_add(kHugePage)) {
            if (const int e = fault_in_range(p + begin, std::min(kHugePage, bytes - begin), how); e != 0) {
                int none = 0;
                error.compare_exchange_strong(none, e);
            }
        }
    };
    std::vector<std::jthread> helpers;
    helpers.reserve(threads - 1);
    try {
        for (std::size_t k = 1; k < threads; ++k) helpers.emplace_back(fault_pages);
    } catch (const std::system_error&) {
        // Fewer threads: the pages are shared among those there are.
    }
    fault_pages();
    helpers.clear();  // joins
    return error.load();
}

HugeBuffer::HugeBuffer(std::size_t bytes, const std::string& what, std::size_t resident) : what_(what) {
    const std::size_t rounded = huge_pages_rounded(bytes);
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
    usable_bytes_ = page_rounded(bytes);
    // The whole huge pages on huge pages, and the tail past them on small ones, so that it takes
    // only the memory its bytes need: a 24.4 MiB bitmap held 26 MiB. Advice only: small pages
    // still work.
    const std::size_t whole = bytes / kHugePage * kHugePage;
    if (whole > 0) madvise(mapping_, whole, MADV_HUGEPAGE);
    if (whole < rounded) madvise(aligned + whole, rounded - whole, MADV_NOHUGEPAGE);
    // Fault the resident part in now, before any work starts: workers that fault the same mapping
    // while they run queue on its page-table lock. A kernel that has no memory for the pages says so
    // here, rather than killing the run later.
    if (fault_in_to(resident) == ENOMEM) {
        munmap(mapping_, mapped_bytes_);
        throw allocation_error(what, bytes, ENOMEM);
    }
}

void HugeBuffer::make_resident(std::size_t bytes) {
    if (fault_in_to(bytes) == ENOMEM) throw allocation_error(what_, bytes, ENOMEM);
}

void HugeBuffer::release_below(std::size_t bytes) {
    const std::size_t rounded = std::min(mapped_bytes_, bytes / kHugePage * kHugePage);
    if (rounded <= released_bytes_) return;
    // The pages stay mapped and read as zero if touched again; their memory goes back at once.
    madvise(static_cast<char*>(mapping_) + released_bytes_, rounded - released_bytes_, MADV_DONTNEED);
    released_bytes_ = rounded;
    resident_bytes_ = std::max(resident_bytes_, rounded);
}

int HugeBuffer::fault_in_to(std::size_t bytes) {
    const std::size_t rounded = std::min(usable_bytes_, huge_pages_rounded(bytes));
    if (rounded <= resident_bytes_) return 0;
    const int error =
        fault_in(static_cast<char*>(mapping_) + resident_bytes_, rounded - resident_bytes_, FaultIn::kPopulate);
    resident_bytes_ = rounded;  // pages that failed fault in on first use
    return error;
}

HugeBuffer::~HugeBuffer() { munmap(mapping_, mapped_bytes_); }

}  // namespace census
