#pragma once
// The owner and mode a published output ends with.
#include "output_target.h"

namespace lumenwick::stream::publishing {

// Gives the published file `fd`, the output of `t`, its final group and mode.
void SetFinalOwnerAndMode(int fd, const Target& t);

}  // namespace lumenwick::stream::publishing
