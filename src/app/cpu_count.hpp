// The number of CPUs this process may run on, as the default count of worker threads.
//
// The affinity mask is read into a CPU set sized at run time, so a machine with more CPUs than
// glibc's fixed cpu_set_t holds (1024) is counted in full. The count is always at least 1.
#pragma once

namespace census {

// CPUs in the calling thread's affinity mask; 1 when the mask cannot be read.
int allowed_cpus();

}  // namespace census
