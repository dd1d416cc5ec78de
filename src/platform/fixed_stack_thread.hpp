// FixedStackThread: a thread whose stack has a fixed size chosen by its maker, joined when the
// object goes.
//
// A thread started by std::thread takes the process's default stack, 8 MiB of address space (the
// stack's rlimit), of which it touches a few pages: a thousand threads reserve 8 GB, which an
// address-space limit (ulimit -v) refuses long before the threads' memory would. A stack of its
// own size lets a caller hold that to what its threads use, with the guard page below it still
// catching a thread that outgrows it.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace census {

class FixedStackThread {
public:
    // Starts `body` on a new thread with a stack of `stack_bytes`, rounded up to whole pages and
    // to the system's least (PTHREAD_STACK_MIN: 16 KiB on x86-64, 128 KiB on aarch64). `body` must not throw. Throws
    // std::system_error when the thread cannot be started (no memory or address space for its stack, too many threads),
    // and std::bad_alloc when `body` cannot be stored.
    FixedStackThread(std::size_t stack_bytes, std::function<void()> body);
    ~FixedStackThread() { join(); }
    FixedStackThread(FixedStackThread&& other) noexcept;
    FixedStackThread& operator=(FixedStackThread&&) = delete;
    FixedStackThread(const FixedStackThread&) = delete;
    FixedStackThread& operator=(const FixedStackThread&) = delete;

    // Waits for the thread to end, once; later calls do nothing.
    void join();
    bool joinable() const { return joinable_; }

private:
    pthread_t thread_{};
    bool joinable_ = false;
};

}  // namespace census
