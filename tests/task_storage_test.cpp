// TaskStorage: a piece given back is the next one taken, so the pool makes no more pieces than
// were ever in use at once, and no piece is ever held by two takers at the same time; a piece that
// cannot be made is waited for, if one was made before, and is the failure otherwise.
#include "task_storage.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <new>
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
    const Piece* first = nullptr;
    {
        const auto taken = storage.take();
        first = &*taken;
        const auto second = storage.take();  // none free: a second is made
        EXPECT_NE(&*second, first);
        EXPECT_EQ(made, 2);
    }  // both given back
    const auto again = storage.take();
    EXPECT_EQ(made, 2);
    const auto other = storage.take();
    EXPECT_EQ(made, 2);
    EXPECT_TRUE(&*again == first || &*other == first);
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
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int k = 0; k < 2000; ++k) {
                const auto taken = storage.take();
                if ((*taken).holders.fetch_add(1) != 0) shared = true;
                std::this_thread::yield();
                (*taken).holders.fetch_sub(1);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_FALSE(shared.load()) << "a piece was held by two takers at once";
    EXPECT_GE(made.load(), 1);
    EXPECT_LE(made.load(), kThreads);
}

TEST(TaskStorage, WaitsForAPieceThatCannotBeMade) {
    std::atomic<int> made{0};
    TaskStorage<Piece> storage([&] {
        if (made.load() == 1) throw std::bad_alloc();
        ++made;
        return std::make_unique<Piece>();
    });
    std::promise<const Piece*> holding;
    std::promise<void> release;
    std::thread holder([&] {
        const auto taken = storage.take();
        holding.set_value(&*taken);
        release.get_future().wait();
    });
    const Piece* only = holding.get_future().get();
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        const auto taken = storage.take();  // cannot make a second: waits for the first
        EXPECT_EQ(&*taken, only);
        got = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(got.load()) << "took a piece while the only one was held";
    release.set_value();  // the holder gives it back
    holder.join();
    waiter.join();
    EXPECT_TRUE(got.load());
    EXPECT_EQ(made.load(), 1);
}

TEST(TaskStorage, AFirstPieceThatCannotBeMadeIsTheFailure) {
    TaskStorage<Piece> storage([]() -> std::unique_ptr<Piece> { throw std::bad_alloc(); });
    EXPECT_THROW(storage.take(), std::bad_alloc);
}

}  // namespace
