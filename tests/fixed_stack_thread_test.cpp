// FixedStackThread: the body runs on a thread whose stack has the size asked for (not the
// process's default), the object joins it however it goes, and a stack that cannot be had is an
// exception, not a crash.
#include "fixed_stack_thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

using census::FixedStackThread;

// The stack size of the calling thread, as its attributes say.
std::size_t own_stack_bytes() {
    pthread_attr_t attributes;
    std::size_t bytes = 0;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        pthread_attr_getstacksize(&attributes, &bytes);
        pthread_attr_destroy(&attributes);
    }
    return bytes;
}

TEST(FixedStackThread, RunsTheBodyOnAStackOfTheSizeAsked) {
    // What a thread gets when nothing is asked (the stack's rlimit, usually 8 MiB). A sanitizer's
    // runtime may raise the size asked to a floor of its own, which is still far below that.
    std::size_t by_default = 0;
    std::thread([&] { by_default = own_stack_bytes(); }).join();
    for (const std::size_t asked : {std::size_t{64} << 10, std::size_t{256} << 10, (std::size_t{300} << 10) + 1}) {
        SCOPED_TRACE(asked);
        std::size_t seen = 0;
        {
            const FixedStackThread thread(asked, [&] { seen = own_stack_bytes(); });
        }  // joined here, so `seen` is written
        EXPECT_GE(seen, asked);
        EXPECT_LT(seen, by_default) << "the default stack, not the size asked";
    }
}

TEST(FixedStackThread, JoinsOnceWhetherJoinedMovedOrDestroyed) {
    std::atomic<int> ran{0};
    {
        std::vector<FixedStackThread> threads;
        for (int k = 0; k < 8; ++k) threads.emplace_back(std::size_t{64} << 10, [&] { ++ran; });  // moved on growth
        threads[0].join();
        threads[0].join();  // a second join does nothing
        EXPECT_FALSE(threads[0].joinable());
        FixedStackThread moved = std::move(threads[1]);
        EXPECT_FALSE(threads[1].joinable());
        EXPECT_TRUE(moved.joinable());
    }
    EXPECT_EQ(ran.load(), 8);
}

TEST(FixedStackThread, AStackThatCannotBeHadThrows) {
    // Far more address space than any machine maps for one thread.
    EXPECT_THROW(FixedStackThread(std::size_t{1} << 46, [] {}), std::system_error);
}

}  // namespace
