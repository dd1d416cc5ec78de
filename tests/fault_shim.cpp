// census_fault_shim: a library that the program's tests preload into it (LD_PRELOAD) to make the
// system fail where it seldom does: an allocation, the reading of the CPU set, the closing of a
// descriptor. It is set through the environment:
//   CENSUS_FAIL_ALLOCATION=N          the Nth allocation from the first line of main on fails
//                                     (malloc, calloc, realloc and the aligned forms return null,
//                                     with ENOMEM), once;
//   CENSUS_FAIL_FOR_GOOD=1            ... and so does every allocation after it;
//   CENSUS_COUNT_ALLOCATIONS_TO=path  when main returns, how many allocations it made goes there;
//   CENSUS_FAIL_AFFINITY=1            sched_getaffinity fails with EPERM;
//   CENSUS_FAIL_CLOSE=fd              closing descriptor fd fails with EIO (it is closed all the
//                                     same, as Linux does).
// The count starts at main: __libc_start_main is wrapped, so the allocations of the loader and
// of the C and C++ runtimes before main are left alone. Everything here allocates nothing.
#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

// NOLINTBEGIN(bugprone-reserved-identifier): glibc's own names, which this library stands in for.
extern "C" {
// glibc's own allocator, under the names it exports beside the public ones.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}
// NOLINTEND(bugprone-reserved-identifier)

namespace {

using Main = int (*)(int, char**, char**);
using Start = int (*)(Main, int, char**, void (*)(), void (*)(), void (*)(), void*);
using Close = int (*)(int);
using Affinity = int (*)(pid_t, std::size_t, cpu_set_t*);

Main real_main = nullptr;
Close real_close = nullptr;
Affinity real_affinity = nullptr;

std::atomic<bool> counting{false};
std::atomic<long long> allocations{0};
long long fail_at = 0;  // 0: none fails
bool fail_for_good = false;
bool fail_affinity = false;
int fail_close = -1;
const char* count_to = nullptr;

long long setting(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::strtoll(value, nullptr, 10) : 0;
}

// Counts an allocation; true when it is to fail.
bool allocation_fails() {
    if (!counting.load(std::memory_order_relaxed)) return false;
    const long long n = allocations.fetch_add(1, std::memory_order_relaxed) + 1;
    return fail_at > 0 && (n == fail_at || (fail_for_good && n > fail_at));
}

void write_count() {
    if (count_to == nullptr) return;
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%lld\n", allocations.load());
    const int fd = open(count_to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    (void)!write(fd, text, static_cast<std::size_t>(n));
    real_close(fd);
}

int counted_main(int argc, char** argv, char** envp) {
    fail_at = setting("CENSUS_FAIL_ALLOCATION");
    fail_for_good = setting("CENSUS_FAIL_FOR_GOOD") != 0;
    fail_affinity = setting("CENSUS_FAIL_AFFINITY") != 0;
    fail_close = std::getenv("CENSUS_FAIL_CLOSE") != nullptr ? static_cast<int>(setting("CENSUS_FAIL_CLOSE")) : -1;
    count_to = std::getenv("CENSUS_COUNT_ALLOCATIONS_TO");
    counting.store(true);
    const int status = real_main(argc, argv, envp);
    counting.store(false);
    write_count();
    return status;
}

}  // namespace

// NOLINTBEGIN(bugprone-reserved-identifier): glibc's own names, which this library stands in for.
extern "C" {

int __libc_start_main(Main main, int argc, char** argv, void (*init)(), void (*fini)(), void (*rtld_fini)(),
                      void* stack_end) {
    // Looked up before main, while nothing is made to fail.
    const auto start = reinterpret_cast<Start>(dlsym(RTLD_NEXT, "__libc_start_main"));
    real_close = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "close"));
    real_affinity = reinterpret_cast<Affinity>(dlsym(RTLD_NEXT, "sched_getaffinity"));
    real_main = main;
    return start(counted_main, argc, argv, init, fini, rtld_fini, stack_end);
}

void* malloc(std::size_t size) {
    if (allocation_fails()) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
    if (allocation_fails()) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_calloc(count, size);
}

void* realloc(void* block, std::size_t size) {
    if (allocation_fails()) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_realloc(block, size);
}

void* memalign(std::size_t alignment, std::size_t size) {
    if (allocation_fails()) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) { return memalign(alignment, size); }

int posix_memalign(void** block, std::size_t alignment, std::size_t size) {
    void* const p = memalign(alignment, size);
    if (p == nullptr) return ENOMEM;
    *block = p;
    return 0;
}

int sched_getaffinity(pid_t pid, std::size_t size, cpu_set_t* set) {
    if (fail_affinity) {
        errno = EPERM;
        return -1;
    }
    if (real_affinity == nullptr) real_affinity = reinterpret_cast<Affinity>(dlsym(RTLD_NEXT, "sched_getaffinity"));
    return real_affinity(pid, size, set);
}

int close(int fd) {
    if (real_close == nullptr) real_close = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "close"));  // before main
    const int result = real_close(fd);
    if (fd == fail_close) {
        errno = EIO;
        return -1;
    }
    return result;
}

}  // extern "C"
// NOLINTEND(bugprone-reserved-identifier)
