#pragma once
// Names come from outside: a file name may hold ESC, CR or bytes a terminal
// reads as commands. Everything the program prints passes through here.
#include <string>
#include <string_view>

namespace lumenwick::cli {

// `text` with control characters (C0, DEL, C1) shown as escapes (\e, \n,
// \t, \x7f, \x9b, ...) and each byte of invalid UTF-8 as \xNN, so that one
// message stays one line and drives nothing. Valid characters stay as they
// are; so do backslashes, which Windows paths are full of.
std::string EscapeControls(std::string_view text);

}  // namespace lumenwick::cli
