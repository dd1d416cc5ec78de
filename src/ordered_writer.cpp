// OrderedWriter: a single consumer draining a queue of at most two pages.
#include "ordered_writer.hpp"

#include <algorithm>

namespace census {

OrderedWriter::OrderedWriter(Sink sink) : sink_(std::move(sink)), thread_([this] { drain(); }) {}

OrderedWriter::~OrderedWriter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void OrderedWriter::submit(Page& page, std::size_t buffers) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back({&page, buffers});
    }
    changed_.notify_all();
}

void OrderedWriter::await_release(const Page& page) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
        return std::none_of(queue_.begin(), queue_.end(), [&](const Job& job) { return job.page == &page; });
    });
}

void OrderedWriter::await_all() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return queue_.empty(); });
}

void OrderedWriter::drain() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping, and everything submitted is written
        const Job job = queue_.front();
        lock.unlock();
        for (std::size_t b = 0; b < job.buffers && !failed(); ++b) {
            const std::string_view text = (*job.page)[b].view();
            if (!text.empty() && !sink_(text)) failed_.store(true, std::memory_order_release);
        }
        lock.lock();
        queue_.pop_front();
        changed_.notify_all();
    }
}

}  // namespace census
