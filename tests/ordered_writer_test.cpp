// OrderedWriter: the slices reach the sink in sequence order whatever order they are published in,
// those published while a write goes on leave together in the next, and no empty piece is handed
// over; a worker that waits while the writer writes is let go once every slice published is
// written, or once the writer stops, and not while a write is still going on.
#include "ordered_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using census::OrderedWriter;

// A sink that says when its first write has begun, holds it until `release`, and counts the
// pieces written.
struct HeldSink {
    std::promise<void> entered;
    std::promise<void> release;
    std::atomic<int> pieces{0};
    bool write(std::span<const std::string_view> run) {
        if (pieces.load() == 0) {
            entered.set_value();
            release.get_future().wait();
        }
        pieces += static_cast<int>(run.size());
        return true;
    }
};

// Slice g's text: its number on a line, or nothing for every seventh.
std::string text_of(std::size_t slice) { return slice % 7 == 3 ? "" : std::to_string(slice) + "\n"; }

void fill(OrderedWriter& writer, std::size_t slice) {
    census::TextBuffer& out = writer.slot(slice);
    out.clear();
    const std::string line = text_of(slice);
    char* p = out.reserve(8);
    line.copy(p, line.size());
    out.commit(p + line.size());
}

TEST(OrderedWriter, WritesInOrderAndGathersTheSlicesPublishedMeanwhile) {
    constexpr std::size_t kSlices = 300;
    constexpr std::size_t kSlots = 8;
    std::promise<void> entered;
    std::promise<void> release;
    std::mutex mutex;  // the sink's record, read by the test's thread
    std::condition_variable written_changed;
    std::string text;
    std::vector<std::size_t> run_sizes;
    std::size_t written = 0;
    bool empty_piece = false;
    OrderedWriter writer(
        [&](std::span<const std::string_view> run) {
            if (run_sizes.empty()) {
                entered.set_value();
                release.get_future().wait();
            }
            std::lock_guard lock(mutex);
            for (const std::string_view piece : run) {
                text += piece;
                empty_piece = empty_piece || piece.empty();
            }
            run_sizes.push_back(run.size());
            return true;
        },
        kSlots,
        {[&](std::size_t slices) {
             {
                 std::lock_guard lock(mutex);
                 EXPECT_GT(slices, written);
                 written = slices;
             }
             written_changed.notify_all();
         },
         [](std::exception_ptr) {}});
    // Slice 0 is held in the sink while 1 .. 7 are published: they leave in one write after it.
    fill(writer, 0);
    writer.publish(0);
    entered.get_future().wait();
    for (std::size_t g = 1; g < kSlots; ++g) fill(writer, g);
    for (std::size_t g = kSlots - 1; g >= 1; --g) writer.publish(g);
    release.set_value();
    // The rest, in each window of the ring in reverse order, each slot once its slice before is out.
    for (std::size_t first = kSlots; first < kSlices; first += kSlots) {
        const std::size_t end = std::min(first + kSlots, kSlices);
        {
            std::unique_lock lock(mutex);
            written_changed.wait(lock, [&] { return written + kSlots >= end; });
        }
        for (std::size_t g = end; g-- > first;) {
            fill(writer, g);
            writer.publish(g);
        }
    }
    ASSERT_TRUE(writer.finish(kSlices));
    EXPECT_FALSE(writer.finish(kSlices + 1)) << "a slice never published counted as written";
    std::string expected;
    for (std::size_t g = 0; g < kSlices; ++g) expected += text_of(g);
    EXPECT_TRUE(text == expected) << "the slices arrived out of order, lost or doubled";
    EXPECT_FALSE(empty_piece);
    ASSERT_GE(run_sizes.size(), 2u);
    EXPECT_EQ(run_sizes[0], 1u);
    EXPECT_EQ(run_sizes[1], 6u) << "slices 1 to 7, one of them empty, in one write";
    EXPECT_EQ(written, kSlices);
}

TEST(OrderedWriter, AWorkerStandsAsideUntilThePublishedSlicesAreWritten) {
    for (const bool by_abort : {false, true}) {
        SCOPED_TRACE(by_abort ? "let go by an abort" : "let go once written");
        HeldSink sink;
        OrderedWriter writer([&](std::span<const std::string_view> run) { return sink.write(run); }, 3,
                             {[](std::size_t) {}, [](std::exception_ptr) {}});
        fill(writer, 0);
        fill(writer, 1);
        writer.publish(0);
        writer.publish(1);
        sink.entered.get_future().wait();  // the writer is writing slice 0
        std::atomic<bool> let_go{false};
        std::atomic<int> pieces_when_let_go{-1};
        std::thread worker([&] {
            writer.wait_while_writing();
            pieces_when_let_go = sink.pieces.load();
            let_go = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(let_go.load()) << "let go while slice 0 was being written";
        if (by_abort) writer.abort();
        sink.release.set_value();
        worker.join();
        if (!by_abort) {
            EXPECT_EQ(pieces_when_let_go.load(), 2) << "let go before slice 1 was written";
        }
        fill(writer, 2);
        writer.publish(2);
        EXPECT_EQ(writer.finish(3), !by_abort);
    }
}

}  // namespace
