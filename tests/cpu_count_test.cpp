// allowed_cpus in a thread pinned to one, two and three of the CPUs this process may use: the
// count is the number it was pinned to, so the default thread count follows the affinity mask.
#include "cpu_count.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <cstddef>
#include <thread>
#include <vector>

namespace {

TEST(AllowedCpus, IsTheNumberOfCpusAThreadIsPinnedTo) {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) GTEST_SKIP() << "more CPUs than a fixed cpu_set_t holds";
    std::vector<std::size_t> cpus;  // the first three this process may use
    for (std::size_t cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 3; ++cpu) {
        if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    }
    for (std::size_t pinned = 1; pinned <= cpus.size(); ++pinned) {
        int seen = 0;
        std::thread thread([&] {
            cpu_set_t some;
            CPU_ZERO(&some);
            for (std::size_t k = 0; k < pinned; ++k) CPU_SET(cpus[k], &some);
            if (sched_setaffinity(0, sizeof some, &some) == 0) seen = census::allowed_cpus();
        });
        thread.join();
        EXPECT_EQ(seen, static_cast<int>(pinned)) << "pinned to the first " << pinned << " allowed CPUs";
    }
}

}  // namespace
