#pragma once
// Pieces of lumenwick-cli's messages that need more than a fixed text.
#include <string>

#include "lumenwick/cli/system.h"

namespace lumenwick::cli {

// What Inspect found at a path when it is nothing an output file could replace, with
// advice where some works: "is a directory; -o names the file to write", "is a
// FIFO; to write into it, ...", "is a symbolic link to nothing". Empty for a
// regular file (or a link to one) and for nothing at all.
std::string NotAFile(Entry kind);

}  // namespace lumenwick::cli
