// fake_cpus: a library to preload (LD_PRELOAD) that makes a program see FAKE_CPUS processors, all
// online and all in its CPU set, whatever the machine has: to measure what a run costs on a
// machine with many more CPUs than this one. Without FAKE_CPUS (or with a value below 1) every
// call goes to the C library as usual.
//
// It answers sched_getaffinity (as the kernel does: EINVAL when the caller's set has fewer bits
// than the CPUs), sysconf's two processor counts, and get_nprocs and get_nprocs_conf.
#include <dlfcn.h>
#include <sched.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

int fake_cpus() {
    const char* value = std::getenv("FAKE_CPUS");
    return value != nullptr ? std::atoi(value) : 0;
}

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int sched_getaffinity(pid_t pid, std::size_t bytes, cpu_set_t* set) {
    const int cpus = fake_cpus();
    if (cpus < 1) return next<int (*)(pid_t, std::size_t, cpu_set_t*)>("sched_getaffinity")(pid, bytes, set);
    if (bytes * 8 < static_cast<std::size_t>(cpus)) {
        errno = EINVAL;
        return -1;
    }
    std::memset(set, 0, bytes);
    for (int cpu = 0; cpu < cpus; ++cpu) CPU_SET_S(static_cast<std::size_t>(cpu), bytes, set);
    return 0;
}

extern "C" long sysconf(int name) {
    const int cpus = fake_cpus();
    if (cpus >= 1 && (name == _SC_NPROCESSORS_ONLN || name == _SC_NPROCESSORS_CONF)) return cpus;
    return next<long (*)(int)>("sysconf")(name);
}

extern "C" int get_nprocs() {
    const int cpus = fake_cpus();
    return cpus >= 1 ? cpus : next<int (*)()>("get_nprocs")();
}

extern "C" int get_nprocs_conf() {
    const int cpus = fake_cpus();
    return cpus >= 1 ? cpus : next<int (*)()>("get_nprocs_conf")();
}
