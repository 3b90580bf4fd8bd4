/*
 * Counts the set bits of the process's affinity mask; a failed call or an empty mask gives 1.
 */
#include <windows.h>

#include <bit>
#include <cstdint>

#include "lumenwick/cpus/cpus.h"

namespace lumenwick::cpus {

int UsableCpus() {
  DWORD_PTR process = 0, system = 0;
  if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) return 1;
  const int n = std::popcount(static_cast<std::uintptr_t>(process));
  return n > 0 ? n : 1;
}

}  // namespace lumenwick::cpus
