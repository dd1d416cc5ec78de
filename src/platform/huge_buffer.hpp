// HugeBuffer: one zero-filled anonymous mapping for a large table, advised onto 2 MiB pages, but
// for a tail shorter than one, on small pages.
//
// The census keeps two big arrays (the tally counters and the band's report bitmap). Each is
// mapped once, before anything is written, and reused for the whole run: large pages keep the
// page-fault count to a few hundred, and those faults are taken in a few large runs (a bitmap
// before the work starts; the part of the table a band reaches first, when the band is set up),
// by one thread and a few helpers, each taking the next huge page in turn, whether the kernel
// faults them in or the threads write to each page. The part of a mapping below a point that
// only rises can be given back. A mapping or memory that cannot be had is reported by throwing,
// with what was wanted and how much.
#pragma once

#include <cstddef>
#include <string>

namespace census {

// How pages are faulted in: by the kernel, a range at a time (MADV_POPULATE_WRITE, which reports
// a lack of memory), or by writing to every small page, which any kernel allows.
enum class FaultIn { kPopulate, kTouch };

// Faults in [start, start + bytes) now, start a multiple of 2 MiB and bytes of the small page,
// from the calling thread and up to three helpers, each taking the next huge page in turn (as many
// faulting one range would queue on its page-table lock). kPopulate touches the pages instead
// where the kernel lacks it (before Linux 5.14). Returns the errno of a failure, or 0. HugeBuffer
// uses kPopulate; the tests force kTouch.
int fault_in(void* start, std::size_t bytes, FaultIn how);

class HugeBuffer {
public:
    // `what` names the array in the error message, e.g. "tally table". The first `resident` bytes
    // are faulted in now, the rest by `make_resident` or on first use.
    HugeBuffer(std::size_t bytes, const std::string& what, std::size_t resident);
    HugeBuffer(std::size_t bytes, const std::string& what) : HugeBuffer(bytes, what, bytes) {}
    ~HugeBuffer();
    HugeBuffer(const HugeBuffer&) = delete;
    HugeBuffer& operator=(const HugeBuffer&) = delete;

    void* data() const { return mapping_; }
    // Faults in the first `bytes` bytes now, if they are not yet (those given back stay so).
    // Throws when the kernel has no memory for them; pages it fails for otherwise are left to
    // fault in on first use.
    void make_resident(std::size_t bytes);
    // Gives back the memory of the whole huge pages among the first `bytes` bytes, which will not
    // be used again (they would read as zero); pages given back by an earlier call stay so.
    void release_below(std::size_t bytes);

private:
    // Faults in the first `bytes` bytes, rounded up to huge pages (and the tail to small ones), past
    // those already resident; returns the errno of a failure, or 0.
    int fault_in_to(std::size_t bytes);

    std::string what_;
    void* mapping_ = nullptr;
    std::size_t mapped_bytes_ = 0;    // the size asked for, rounded up to huge pages
    std::size_t usable_bytes_ = 0;    // the size asked for, rounded up to small pages
    std::size_t resident_bytes_ = 0;  // a multiple of the huge page size, or usable_bytes_: faulted in, or given back
    std::size_t released_bytes_ = 0;  // a multiple of the huge page size
};

}  // namespace census
