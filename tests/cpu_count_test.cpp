// allowed_cpus against the fixed-size affinity call, and in a thread pinned to one CPU.
#include "cpu_count.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <cstddef>
#include <thread>

namespace {

TEST(AllowedCpus, CountsTheAffinityMask) {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) GTEST_SKIP() << "more CPUs than a fixed cpu_set_t holds";
    EXPECT_EQ(census::allowed_cpus(), CPU_COUNT(&set));
}

TEST(AllowedCpus, IsOneInAThreadPinnedToOneCpu) {
    cpu_set_t set;
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    // CPU 0 may be outside the allowed mask, so take the lowest CPU that is in it.
    std::size_t cpu = 0;
    while (!CPU_ISSET(cpu, &set)) ++cpu;
    int seen = 0;
    // Pid 0 means the calling thread, so pinning inside a new thread leaves the test runner's own
    // mask unchanged.
    std::thread pinned([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        // If pinning fails, seen stays 0 and the check after the join fails.
        if (sched_setaffinity(0, sizeof one, &one) == 0) seen = census::allowed_cpus();
    });
    pinned.join();
    EXPECT_EQ(seen, 1) << "pinned to CPU " << cpu;
}

}  // namespace
