/*
 * Compares UsableCpus() with the scheduler's mask for the calling thread, first as inherited, then
 * narrowed to one and to two CPUs.
 */
#include <gtest/gtest.h>
#include <sched.h>

#include <thread>
#include <vector>

#include "lumenwick/cpus/cpus.h"

namespace lumenwick::cpus {
namespace {

// The count follows the affinity mask a thread is given, not the machine.
TEST(CpusPosix, UsableCpusFollowsTheAffinityMask) {
  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(UsableCpus(), CPU_COUNT(&all));
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &all)) allowed.push_back(cpu);
  }
  for (std::size_t want : {std::size_t{1}, std::size_t{2}}) {
    if (want > allowed.size()) continue;
    int seen = 0;
    // Pid 0 means the calling thread, so the narrowed mask ends with this one; a refused mask
    // leaves `seen` at 0 and fails the check.
    std::thread([&] {
      cpu_set_t some;
      CPU_ZERO(&some);
      for (std::size_t k = 0; k < want; ++k) CPU_SET(allowed[k], &some);
      if (::sched_setaffinity(0, sizeof some, &some) == 0) seen = UsableCpus();
    }).join();
    EXPECT_EQ(seen, static_cast<int>(want));
  }
}

}  // namespace
}  // namespace lumenwick::cpus
