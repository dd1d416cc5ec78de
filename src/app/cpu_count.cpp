// allowed_cpus: sched_getaffinity into glibc's fixed CPU set on the stack, then, when the kernel
// reports by EINVAL that its mask is larger, into sets sized at run time that double each time;
// when the mask cannot be read at all, the CPUs online.
#include "cpu_count.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <memory>

namespace census {

namespace {

// The largest set tried: the kernel's mask has one bit per possible CPU, and no kernel allows
// anywhere near this many (its CONFIG_NR_CPUS stops at 8192), so the doubling always ends.
constexpr std::size_t kMostCpus = std::size_t{1} << 20;

struct CpuSetFree {
    void operator()(cpu_set_t* set) const { CPU_FREE(set); }
};

int online_cpus() {
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return static_cast<int>(std::clamp<long>(online, 1, INT_MAX));
}

}  // namespace

int allowed_cpus() {
    // 1. Up to CPU_SETSIZE (1024) CPUs, in the fixed set: nothing to allocate.
    cpu_set_t fixed;
    if (sched_getaffinity(0, sizeof fixed, &fixed) == 0) return std::max(CPU_COUNT(&fixed), 1);
    // 2. A larger mask, in sets sized at run time.
    bool larger = errno == EINVAL;
    for (std::size_t cpus = 2 * CPU_SETSIZE; larger && cpus <= kMostCpus; cpus *= 2) {
        const std::unique_ptr<cpu_set_t, CpuSetFree> set(CPU_ALLOC(cpus));
        if (!set) break;
        const std::size_t bytes = CPU_ALLOC_SIZE(cpus);
        if (sched_getaffinity(0, bytes, set.get()) == 0) return std::max(CPU_COUNT_S(bytes, set.get()), 1);
        larger = errno == EINVAL;
    }
    // 3. The mask cannot be read: the CPUs online.
    return online_cpus();
}

}  // namespace census
