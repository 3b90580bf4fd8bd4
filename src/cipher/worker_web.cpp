#include "lumenwick/cipher/worker.h"

namespace lumenwick::cipher {

// The page's module is built without threads: the caller's thread is the only one.
int UsableCpus() { return 1; }

}  // namespace lumenwick::cipher
