#include "lumenwick/cli/ending.h"

namespace lumenwick::cli {

// No signals here; the console's events are handled where they come in.
EndingHeld::EndingHeld() { (void)saved_; }
EndingHeld::~EndingHeld() = default;

}  // namespace lumenwick::cli
