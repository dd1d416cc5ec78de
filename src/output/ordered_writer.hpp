// OrderedWriter: a thread that hands the report text to the output, slice after slice, while the
// workers compute and format later ones.
//
// The text is cut into a sequence of slices (a few rows of one band each), formatted into a ring
// of `slots` buffers: slice g into slot g mod slots. A slice is handed to the writer with
// `publish` once its text is in its slot; the writer writes the slices strictly in sequence order,
// whatever order they are published in: each time, the run of consecutive slices published from
// the first not yet written, up to about kGatherBytes, in one call of the sink. After each it says
// how many it has written (`on_written`): only then may slice g + slots format into the same slot,
// which the writer has emptied, keeping at most a small part of a large slice's memory. After
// `finish` no more come. The first failed or throwing write, or an `abort`, stops all writing:
// nothing is written after it, and the failure is reported once through `on_failure`.
// While it has a published slice to write the writer is busy, and `wait_while_writing` lets a
// worker stand aside until it is not.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

#include "census.hpp"
#include "fixed_stack_thread.hpp"
#include "text_buffer.hpp"

namespace census {

class OrderedWriter {
public:
    struct Events {
        std::function<void(std::size_t slices)> on_written;  // the first `slices` slices are out
        std::function<void(std::exception_ptr)> on_failure;  // null for a refused write
    };

    // Slices will be published in a ring of `slots` >= 1 buffers. Throws std::system_error when
    // the thread cannot be started.
    OrderedWriter(Sink sink, std::size_t slots, Events events);
    ~OrderedWriter();  // finish(), if not called yet
    OrderedWriter(const OrderedWriter&) = delete;
    OrderedWriter& operator=(const OrderedWriter&) = delete;

    // Slice g's buffer; slice g - slots must have been written.
    TextBuffer& slot(std::size_t slice) { return ring_[slice % ring_.size()]; }
    // Slice g's text is in its slot.
    void publish(std::size_t slice);
    // Nothing more is written.
    void abort();
    // Returns once the writer has written every slice published, up to the first not yet
    // published, or has stopped.
    void wait_while_writing();
    // No more slices come: writes the published ones up to the first gap, then stops the thread.
    // True when the first `slices` slices, all there were, were written.
    bool finish(std::size_t slices);
    // The exception a write threw, if any.
    std::exception_ptr error() const { return error_; }

private:
    void drain();
    void write_all();  // the slices in order, until the last one, a stop, or the end of those published
    bool published(std::size_t slice) const { return published_[slice % ring_.size()] == slice + 1; }
    void fail(const std::exception_ptr& error);

    Sink sink_;
    Events events_;
    std::vector<TextBuffer> ring_;
    std::vector<std::string_view> pieces_;  // of one write, on the writer's thread
    std::vector<std::size_t> published_;    // per slot: 1 + the slice last published there, or 0
    std::size_t written_ = 0;               // slices written, by the writer thread; read after join
    bool closed_ = false;
    bool writing_ = false;  // from finding its next slice published until it waits for one
    std::mutex mutex_;
    std::condition_variable changed_;   // for the writer: a slice published, the end, a stop
    std::condition_variable idle_;      // for wait_while_writing
    std::atomic<bool> stopped_{false};  // aborted or failed: nothing more is written
    bool failed_ = false;               // written by the writer thread only, read after join
    std::exception_ptr error_;
    FixedStackThread thread_;  // last: starts after every member it uses
};

}  // namespace census
