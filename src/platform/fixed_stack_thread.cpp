// FixedStackThread: pthread_create with a stack size attribute.
#include "fixed_stack_thread.hpp"

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <system_error>
#include <utility>

#include "page_rounded.hpp"

namespace census {

namespace {

// Entry point of the new thread: it takes over the heap-allocated function from the constructor,
// so the function is destroyed on this thread once it has run.
void* run_body(void* body) {
    const std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(body));
    (*owned)();
    return nullptr;
}

// pthread_attr_t with a destructor.
struct ThreadAttributes {
    pthread_attr_t attributes{};
    ThreadAttributes() {
        // A throw here skips the destructor, so attributes that were never initialised are not
        // destroyed.
        if (const int error = pthread_attr_init(&attributes); error != 0) {
            throw std::system_error(error, std::generic_category(), "pthread_attr_init");
        }
    }
    ~ThreadAttributes() { pthread_attr_destroy(&attributes); }
    ThreadAttributes(const ThreadAttributes&) = delete;
    ThreadAttributes& operator=(const ThreadAttributes&) = delete;
};

}  // namespace

FixedStackThread::FixedStackThread(std::size_t stack_bytes, std::function<void()> body) {
    ThreadAttributes attributes;
    // sysconf may return -1, which unclamped would convert to the largest size_t and win the max
    // below.
    const auto least = static_cast<std::size_t>(std::max(sysconf(_SC_THREAD_STACK_MIN), 0L));
    if (const int error = pthread_attr_setstacksize(&attributes.attributes, std::max(page_rounded(stack_bytes), least));
        error != 0) {
        throw std::system_error(error, std::generic_category(), "pthread_attr_setstacksize");
    }
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    // `owned` keeps the function until creation succeeds, so the throw below frees it; releasing
    // it earlier would leak it on failure.
    if (const int error = pthread_create(&thread_, &attributes.attributes, run_body, owned.get()); error != 0) {
        throw std::system_error(error, std::generic_category(), "pthread_create");
    }
    static_cast<void>(owned.release());  // the thread owns it now
    joinable_ = true;
}

// The source stops being joinable, so its destructor does not join the thread a second time.
FixedStackThread::FixedStackThread(FixedStackThread&& other) noexcept
    : thread_(other.thread_), joinable_(std::exchange(other.joinable_, false)) {}

void FixedStackThread::join() {
    // Joining a pthread_t twice is undefined, hence the flag.
    if (joinable_) pthread_join(thread_, nullptr);
    joinable_ = false;
}

}  // namespace census
