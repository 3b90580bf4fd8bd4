#include "lumenwick/cpus/cpus.h"

namespace lumenwick::cpus {

// The page's module is built without threads: the caller's thread is the only one.
int UsableCpus() { return 1; }

}  // namespace lumenwick::cpus
