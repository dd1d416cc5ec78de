// OrderedWriter: a thread that hands the report text of each band to the output, band after
// band, while the workers compute and format later bands.
//
// Band b's text is formatted into page b % 2, one buffer per slice of rows. A page is handed to
// the writer with `publish` once all its slices are formatted; when it has been written the
// writer says so (`on_written`), and only then may band b + 2 format into it. Pages are written in
// band order, whatever order they are published in; after `finish` no more come. The first failed
// or throwing write, or an `abort`, stops all writing: nothing is written after it, and the
// failure is reported once through `on_failure`.
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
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
    struct Events {
        std::function<void(int band)> on_written;            // band's text is out
        std::function<void(std::exception_ptr)> on_failure;  // null for a refused write
    };

    // `bands` pages will be published, each of at most `slices` buffers. Throws std::system_error
    // when the thread cannot be started.
    OrderedWriter(Sink sink, int bands, std::size_t slices, Events events);
    ~OrderedWriter();  // finish(), if not called yet
    OrderedWriter(const OrderedWriter&) = delete;
    OrderedWriter& operator=(const OrderedWriter&) = delete;

    // Band b's page; band b - 2 must have been written.
    Page& page(int band) { return pages_[band % 2]; }
    // Band b's page holds its text in its first `slices` buffers.
    void publish(int band, std::size_t slices);
    // Nothing more is written.
    void abort();
    // No more pages come: writes the published ones up to the first gap, then stops the thread.
    // True when everything published was written.
    bool finish();
    // The exception a write threw, if any.
    std::exception_ptr error() const { return error_; }

private:
    void drain();
    void fail(const std::exception_ptr& error);

    Sink sink_;
    const int bands_;
    Events events_;
    Page pages_[2];
    std::size_t published_slices_[2] = {0, 0};
    bool published_[2] = {false, false};
    bool closed_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::atomic<bool> stopped_{false};  // aborted or failed: nothing more is written
    bool failed_ = false;               // written by the writer thread only, read after join
    std::exception_ptr error_;
    std::thread thread_;  // last: starts after every member it uses
};

}  // namespace census
