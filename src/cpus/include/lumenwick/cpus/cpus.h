#pragma once
// How many CPUs this process may run on: the count a caller hands the
// scheduler (lumenwick/cipher/scheduler.h), which asks the system nothing.

namespace lumenwick::cpus {

// The CPUs of this process's affinity mask, at least 1.
int UsableCpus();

}  // namespace lumenwick::cpus
