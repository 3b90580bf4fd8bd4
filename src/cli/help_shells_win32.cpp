/*
 * Makes the Windows forms this platform's choice for help examples.
 */
#include "lumenwick/cli/args.h"

namespace lumenwick::cli {

Shells HostShells() { return Shells::kWindows; }

}  // namespace lumenwick::cli
