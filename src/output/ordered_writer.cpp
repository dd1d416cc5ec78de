// OrderedWriter: one consumer, taking slices strictly in sequence order.
#include "ordered_writer.hpp"

#include "tuning.hpp"

namespace census {

namespace {
// Text a slot keeps in memory once written, for the next slice formatted into it. trim gives
// pages back only once more than twice this is in use, so a slot whose slices stay below twice
// this (the densest of the default census among them) keeps its pages, while the much larger
// first slices of large bounds give theirs back at once, instead of every slot holding its
// largest slice until its next use.
constexpr std::size_t kKeptText = std::size_t{512} << 10;
// Text past which the writer takes no more slices into one write. Each write has a cost of its own
// beside its bytes' (the system call, the file's locks, a pipe's reader woken), and the default
// census's slices average some 145 KB; a write of a few of them pays it once. The writer only
// gathers what is published already: it never waits for more, so a writer that keeps up writes
// slice by slice, and one that falls behind writes fewer, larger pieces and catches up.
constexpr std::size_t kGatherBytes = std::size_t{1} << 20;
}  // namespace

OrderedWriter::OrderedWriter(Sink sink, std::size_t slots, Events events)
    : sink_(std::move(sink)),
      events_(std::move(events)),
      ring_(slots),
      pieces_([slots] {
          std::vector<std::string_view> pieces;
          pieces.reserve(slots);  // no allocation on the writer's thread
          return pieces;
      }()),
      published_(slots, 0),
      thread_(tuning::kThreadStack, [this] { drain(); }) {}

OrderedWriter::~OrderedWriter() {
    if (thread_.joinable()) {
        abort();
        finish(0);
    }
}

bool OrderedWriter::finish(std::size_t slices) {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
    thread_.join();
    return !failed_ && !stopped_.load() && written_ == slices;
}

void OrderedWriter::publish(std::size_t slice) {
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
    for (std::size_t slice = 0;;) {
        // 1. Wait for the next slice, then take the run of published slices [slice, end).
        std::size_t end = slice;
        {
            std::unique_lock lock(mutex_);
            if (!published(slice) && writing_) {
                writing_ = false;
                idle_.notify_all();
            }
            changed_.wait(lock, [&] { return published(slice) || closed_ || stopped_.load(); });
            if (!published(slice) || stopped_.load()) return;
            writing_ = true;
            for (std::size_t bytes = 0; published(end) && bytes < kGatherBytes; ++end) {
                bytes += ring_[end % ring_.size()].view().size();
            }
        }
        // 2. Write them in one call; their slots are free again once on_written says so.
        try {
            pieces_.clear();
            for (std::size_t s = slice; s < end; ++s) {
                const std::string_view text = ring_[s % ring_.size()].view();
                if (!text.empty()) pieces_.push_back(text);
            }
            if (!pieces_.empty() && !sink_(pieces_)) return fail(nullptr);
            for (std::size_t s = slice; s < end; ++s) {
                TextBuffer& text = ring_[s % ring_.size()];
                text.clear();
                text.trim(kKeptText);
            }
            written_ = end;
            events_.on_written(written_);
        } catch (...) {
            return fail(std::current_exception());
        }
        slice = end;
    }
}

}  // namespace census
