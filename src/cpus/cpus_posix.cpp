#include <sched.h>

#include <algorithm>
#include <cerrno>

#include "lumenwick/cpus/cpus.h"

namespace lumenwick::cpus {

int UsableCpus() {
  // A mask larger than the default set is needed on machines with more CPUs
  // than it holds; the kernel says so with EINVAL.
  for (int cpus = CPU_SETSIZE; cpus <= (1 << 16); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) return 1;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    const int r = ::sched_getaffinity(0, size, set);
    const int e = errno;
    const int n = r == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (r == 0) return std::max(n, 1);
    if (e != EINVAL) break;
  }
  return 1;
}

}  // namespace lumenwick::cpus
