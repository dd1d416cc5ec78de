// OrderedWriter: one consumer, taking slices strictly in sequence order.
#include "ordered_writer.hpp"

namespace census {

OrderedWriter::OrderedWriter(Sink sink, std::size_t slices, std::size_t slots, Events events)
    : sink_(std::move(sink)),
      slices_(slices),
      events_(std::move(events)),
      ring_(slots),
      published_(slots, 0),
      thread_([this] { drain(); }) {}

OrderedWriter::~OrderedWriter() {
    // A thread still joinable means finish was not called, so slices not yet taken are dropped
    // rather than written.
    if (thread_.joinable()) {
        abort();
        finish();
    }
}

bool OrderedWriter::finish() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
    thread_.join();
    // The join makes the writer thread's plain fields readable here; a gap in the published slices
    // leaves written_ short and gives false.
    return !failed_ && !stopped_.load() && written_ == slices_;
}

void OrderedWriter::publish(std::size_t slice) {
    {
        std::lock_guard lock(mutex_);
        // Storing slice + 1 keeps 0 for a slot never used and tells laps apart: with 4 slots,
        // slice 5 puts 6 in slot 1, where slice 1 left 2.
        published_[slice % ring_.size()] = slice + 1;
    }
    changed_.notify_all();
}

void OrderedWriter::abort() {
    // Passing through the mutex after this store keeps the wakeup from falling between the
    // writer's check of stopped_ and its sleep.
    stopped_.store(true);
    { std::lock_guard lock(mutex_); }
    changed_.notify_all();
}

void OrderedWriter::fail(const std::exception_ptr& error) {
    failed_ = true;
    error_ = error;
    stopped_.store(true);
    events_.on_failure(error);
}

void OrderedWriter::drain() {
    for (std::size_t slice = 0; slice < slices_; ++slice) {
        const std::size_t p = slice % ring_.size();
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return published_[p] == slice + 1 || closed_ || stopped_.load(); });
            // Closing still lets published slices through up to the first gap; a stop drops even
            // those.
            if (published_[p] != slice + 1 || stopped_.load()) return;
        }
        try {
            const std::string_view text = ring_[p].view();
            if (!text.empty() && !sink_(text)) return fail(nullptr);
            written_ = slice + 1;
            events_.on_written(written_);
        } catch (...) {
            return fail(std::current_exception());
        }
    }
}

}  // namespace census
