#pragma once
// The hidden name of an output's temporary file, on every system.
#include <string>

namespace lumenwick::stream::publishing {

// ".NAME.lwtmp-" and 12 random letters and digits: hidden, in the output's
// folder, never the output's own name. NAME (UTF-8) is cut to 200 bytes at
// a character's start, leaving room within the systems' name limits.
std::string TempName(const std::string& name);

}  // namespace lumenwick::stream::publishing
