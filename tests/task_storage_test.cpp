// TaskStorage: a piece given back is the next one taken, so the pool makes no more pieces than
// were ever in use at once, and no piece is ever held by two takers at the same time.
#include "task_storage.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

using census::TaskStorage;

struct Piece {
    std::atomic<int> holders{0};
};

TEST(TaskStorage, ReusesWhatIsGivenBack) {
    int made = 0;
    TaskStorage<Piece> storage([&] {
        ++made;
        return std::make_unique<Piece>();
    });
    std::unique_ptr<Piece> first = storage.take();
    const Piece* address = first.get();
    std::unique_ptr<Piece> second = storage.take();  // none free: a second is made
    EXPECT_EQ(made, 2);
    storage.give_back(std::move(first));
    std::unique_ptr<Piece> again = storage.take();
    EXPECT_EQ(again.get(), address);
    EXPECT_EQ(made, 2);
}

TEST(TaskStorage, MakesAtMostAsManyAsAreHeldAtOnce) {
    constexpr int kThreads = 8;
    std::atomic<int> made{0};
    TaskStorage<Piece> storage([&] {
        ++made;
        return std::make_unique<Piece>();
    });
    std::atomic<bool> shared{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int k = 0; k < 2000; ++k) {
                std::unique_ptr<Piece> piece = storage.take();
                if (piece->holders.fetch_add(1) != 0) shared = true;
                std::this_thread::yield();
                piece->holders.fetch_sub(1);
                storage.give_back(std::move(piece));
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_FALSE(shared.load()) << "a piece was held by two takers at once";
    EXPECT_GE(made.load(), 1);
    EXPECT_LE(made.load(), kThreads);
}

}  // namespace
