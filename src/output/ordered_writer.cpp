// OrderedWriter: one consumer, taking slices strictly in sequence order.
#include "ordered_writer.hpp"

namespace census {

namespace {
// Text a slot keeps in memory once written, for the next slice formatted into it. trim gives
// pages back only once more than twice this is in use, so a slot whose slices stay below twice
// this (the densest of the default census among them) keeps its pages, while the much larger
// first slices of large bounds give theirs back at once, instead of every slot holding its
// largest slice until its next use.
constexpr std::size_t kKeptText = std::size_t{512} << 10;
}  // namespace

OrderedWriter::OrderedWriter(Sink sink, std::size_t slices, std::size_t slots, Events events)
    : sink_(std::move(sink)),
      slices_(slices),
      events_(std::move(events)),
      ring_(slots),
      published_(slots, 0),
      thread_([this] { drain(); }) {}

OrderedWriter::~OrderedWriter() {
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
    return !failed_ && !stopped_.load() && written_ == slices_;
}

void OrderedWriter::publish(std::size_t slice) {
    // Counted before the writer can see the slice, so its count never goes below zero.
    waiting_bytes_.fetch_add(slot(slice).view().size(), std::memory_order_relaxed);
    {
        std::lock_guard lock(mutex_);
        published_[slice % ring_.size()] = slice + 1;
    }
    changed_.notify_all();
}

void OrderedWriter::abort() {
    stopped_.store(true);
    { std::lock_guard lock(mutex_); }
    changed_.notify_all();
    idle_.notify_all();
}

void OrderedWriter::wait_while_writing() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return !writing_ || stopped_.load(); });
}

void OrderedWriter::fail(const std::exception_ptr& error) {
    failed_ = true;
    error_ = error;
    stopped_.store(true);
    events_.on_failure(error);
}

void OrderedWriter::drain() {
    write_all();
    {
        std::lock_guard lock(mutex_);
        writing_ = false;
    }
    idle_.notify_all();
}

void OrderedWriter::write_all() {
    for (std::size_t slice = 0; slice < slices_; ++slice) {
        const std::size_t p = slice % ring_.size();
        {
            std::unique_lock lock(mutex_);
            if (published_[p] != slice + 1 && writing_) {
                writing_ = false;
                idle_.notify_all();
            }
            changed_.wait(lock, [&] { return published_[p] == slice + 1 || closed_ || stopped_.load(); });
            if (published_[p] != slice + 1 || stopped_.load()) return;
            writing_ = true;
        }
        try {
            const std::string_view text = ring_[p].view();
            if (!text.empty() && !sink_(text)) return fail(nullptr);
            // Before the slot may be handed out again, which on_written allows.
            waiting_bytes_.fetch_sub(text.size(), std::memory_order_relaxed);
            ring_[p].clear();
            ring_[p].trim(kKeptText);
            written_ = slice + 1;
            events_.on_written(written_);
        } catch (...) {
            return fail(std::current_exception());
        }
    }
}

}  // namespace census
