// OrderedWriter: a thread that hands the report text of each band to the output, band after
// band, while the workers compute and format later bands.
//
// Band b's text is formatted into page b % 2, one buffer per slice of rows. A page is handed to
// the writer with `publish` once all its slices are formatted, and comes back when written, so
// at most two bands of text exist at once; `page` blocks until band b's page is free (band b - 2
// written). Pages are written in band order, whatever order they are published in; after
// `finish` no more come. The first failed write stops all writing: nothing is written after it,
// later pages are passed over, and `failed()` tells the workers to stop.
#pragma once

#include <atomic>
#include <condition_variable>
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

    // `bands` pages will be published, each of at most `slices` buffers.
    OrderedWriter(Sink sink, int bands, std::size_t slices);
    ~OrderedWriter();  // finish(), if not called yet
    OrderedWriter(const OrderedWriter&) = delete;
    OrderedWriter& operator=(const OrderedWriter&) = delete;

    // Band b's page, once band b - 2 has been written.
    Page& page(int band);
    // Band b's page holds its text in its first `slices` buffers.
    void publish(int band, std::size_t slices);
    bool failed() const { return failed_.load(std::memory_order_acquire); }
    // No more pages come: writes the published ones up to the first gap, then stops the thread.
    // True when everything was written.
    bool finish();

private:
    void drain();

    Sink sink_;
    const int bands_;
    Page pages_[2];
    std::size_t published_slices_[2] = {0, 0};
    bool published_[2] = {false, false};
    int written_ = 0;  // bands written (or passed over) so far
    bool closed_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::atomic<bool> failed_{false};
    std::thread thread_;  // last: starts after every member it uses
};

}  // namespace census
