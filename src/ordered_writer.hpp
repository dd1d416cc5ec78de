// OrderedWriter: a thread that hands finished pages of report text to the output, in order,
// while the workers compute the next band.
//
// A page is the text of one band, as a sequence of buffers. The driver alternates two pages:
// it fills one while the writer drains the other, and waits for a page to come back before
// filling it again, so at most two bands of text exist at once. The first failed write stops
// all writing: nothing is written after it, and `failed()` tells the driver to stop the census.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "report_text.hpp"

namespace census {

// Receives report text in order; returns false when the text could not be written.
using Sink = std::function<bool(std::string_view)>;

class OrderedWriter {
public:
    using Page = std::vector<TextBuffer>;

    explicit OrderedWriter(Sink sink);
    ~OrderedWriter();  // writes what was submitted, then stops
    OrderedWriter(const OrderedWriter&) = delete;
    OrderedWriter& operator=(const OrderedWriter&) = delete;

    // Queues the first `buffers` buffers of `page` for writing; the page belongs to the writer until released.
    void submit(Page& page, std::size_t buffers);
    // Blocks until `page` is no longer queued or being written.
    void await_release(const Page& page);
    // Blocks until everything submitted has been written or dropped after a failure.
    void await_all();
    bool failed() const { return failed_.load(std::memory_order_acquire); }

private:
    struct Job {
        Page* page;
        std::size_t buffers;
    };
    void drain();

    Sink sink_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> queue_;  // the job being written stays at the front until done
    bool stopping_ = false;
    std::atomic<bool> failed_{false};
    std::thread thread_;  // last: starts after every member it uses
};

}  // namespace census
