// allowed_cpus: sched_getaffinity into a CPU set that starts at glibc's fixed size and doubles
// while the kernel reports, by EINVAL, that its mask is larger than the set.
#include "cpu_count.hpp"

#include <sched.h>

#include <cerrno>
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

}  // namespace

int allowed_cpus() {
    for (std::size_t cpus = CPU_SETSIZE; cpus <= kMostCpus; cpus *= 2) {
        const std::unique_ptr<cpu_set_t, CpuSetFree> set(CPU_ALLOC(cpus));
        if (!set) return 1;
        const std::size_t bytes = CPU_ALLOC_SIZE(cpus);
        if (sched_getaffinity(0, bytes, set.get()) == 0) {
            const int count = CPU_COUNT_S(bytes, set.get());
            return count > 0 ? count : 1;
        }
        if (errno != EINVAL) return 1;
    }
    return 1;
}

}  // namespace census
