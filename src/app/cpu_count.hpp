// The number of CPUs this process may run on, as the default count of worker threads.
//
// The affinity mask is read into glibc's fixed cpu_set_t, or, on a machine with more CPUs than
// it holds (1024), into a set sized at run time, so that every CPU is counted. The count is
// always at least 1.
#pragma once

namespace census {

// CPUs in the calling thread's affinity mask; the CPUs online when the mask cannot be read.
int allowed_cpus();

}  // namespace census
