// OrderedWriter: one consumer, taking pages strictly in band order.
#include "ordered_writer.hpp"

namespace census {

OrderedWriter::OrderedWriter(Sink sink, int bands, std::size_t slices)
    : sink_(std::move(sink)), bands_(bands), pages_{Page(slices), Page(slices)}, thread_([this] { drain(); }) {}

OrderedWriter::~OrderedWriter() {
    if (thread_.joinable()) finish();
}

bool OrderedWriter::finish() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
    thread_.join();
    return !failed();
}

OrderedWriter::Page& OrderedWriter::page(int band) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return written_ >= band - 1; });
    return pages_[band % 2];
}

void OrderedWriter::publish(int band, std::size_t slices) {
    {
        std::lock_guard lock(mutex_);
        published_slices_[band % 2] = slices;
        published_[band % 2] = true;
    }
    changed_.notify_all();
}

void OrderedWriter::drain() {
    for (int band = 0; band < bands_; ++band) {
        const int p = band % 2;
        std::size_t slices = 0;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return published_[p] || closed_; });
            if (!published_[p]) return;
            slices = published_slices_[p];
        }
        for (std::size_t s = 0; s < slices && !failed(); ++s) {
            const std::string_view text = pages_[p][s].view();
            if (!text.empty() && !sink_(text)) failed_.store(true, std::memory_order_release);
        }
        {
            std::lock_guard lock(mutex_);
            published_[p] = false;
            written_ = band + 1;
        }
        changed_.notify_all();
    }
}

}  // namespace census
