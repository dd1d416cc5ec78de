// OrderedWriter: a worker that waits while the writer writes is let go once every slice
// published is written, or once the writer stops, and not while a write is still going on.
#include "ordered_writer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <string_view>
#include <thread>

namespace {

using census::OrderedWriter;

// A sink that says when its first write has begun, holds it until `release`, and counts the
// writes done.
struct HeldSink {
    std::promise<void> entered;
    std::promise<void> release;
    std::atomic<int> writes{0};
    bool write(std::string_view) {
        if (writes.load() == 0) {
            entered.set_value();
            release.get_future().wait();
        }
        ++writes;
        return true;
    }
};

void fill(OrderedWriter& writer, std::size_t slice) {
    census::TextBuffer& out = writer.slot(slice);
    out.clear();
    char* p = out.reserve(8);
    const std::string line = std::to_string(slice) + "\n";
    line.copy(p, line.size());
    out.commit(p + line.size());
}

TEST(OrderedWriter, AWorkerStandsAsideUntilThePublishedSlicesAreWritten) {
    for (const bool by_abort : {false, true}) {
        SCOPED_TRACE(by_abort ? "let go by an abort" : "let go once written");
        HeldSink sink;
        OrderedWriter writer([&](std::string_view text) { return sink.write(text); }, 3, 3,
                             {[](std::size_t) {}, [](std::exception_ptr) {}});
        fill(writer, 0);
        fill(writer, 1);
        writer.publish(0);
        writer.publish(1);
        sink.entered.get_future().wait();  // the writer is writing slice 0
        std::atomic<bool> let_go{false};
        std::atomic<int> writes_when_let_go{-1};
        std::thread worker([&] {
            writer.wait_while_writing();
            writes_when_let_go = sink.writes.load();
            let_go = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(let_go.load()) << "let go while slice 0 was being written";
        if (by_abort) writer.abort();
        sink.release.set_value();
        worker.join();
        if (!by_abort) {
            EXPECT_EQ(writes_when_let_go.load(), 2) << "let go before slice 1 was written";
        }
        fill(writer, 2);
        writer.publish(2);
        EXPECT_EQ(writer.finish(), !by_abort);
    }
}

}  // namespace
