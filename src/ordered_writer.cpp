// OrderedWriter: one consumer, taking pages strictly in band order.
#include "ordered_writer.hpp"

namespace census {

OrderedWriter::OrderedWriter(Sink sink, int bands, std::size_t slices, Events events)
    : sink_(std::move(sink)),
      bands_(bands),
      events_(std::move(events)),
      pages_{Page(slices), Page(slices)},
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
    return !failed_ && !stopped_.load();
}

void OrderedWriter::publish(int band, std::size_t slices) {
    {
        std::lock_guard lock(mutex_);
        published_slices_[band % 2] = slices;
        published_[band % 2] = true;
    }
    changed_.notify_all();
}

void OrderedWriter::abort() {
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
    for (int band = 0; band < bands_; ++band) {
        const int p = band % 2;
        std::size_t slices = 0;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return published_[p] || closed_ || stopped_.load(); });
            if (!published_[p] || stopped_.load()) return;
            slices = published_slices_[p];
        }
        try {
            for (std::size_t s = 0; s < slices; ++s) {
                const std::string_view text = pages_[p][s].view();
                if (stopped_.load()) return;
                if (!text.empty() && !sink_(text)) return fail(nullptr);
            }
            {
                std::lock_guard lock(mutex_);
                published_[p] = false;
            }
            events_.on_written(band);
        } catch (...) {
            return fail(std::current_exception());
        }
    }
}

}  // namespace census
