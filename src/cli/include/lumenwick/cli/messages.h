#pragma once
// Pieces of lumenwick-cli's messages that need more than a fixed text.
#include <string>
#include <string_view>

#include "lumenwick/cli/system.h"

namespace lumenwick::cli {

// The kinds of the password's characters that have two-byte codes in code
// page 932, the codes the cipher cannot always work with, in a fixed order:
// "kanji", "kana and kanji", "kana, kanji and full-width forms", ...
// Empty when every character has a one-byte code. Names kinds only, never a
// character: the message must not show the password.
std::string TwoByteKinds(std::u16string_view password);

// What Inspect found at a path when it is nothing an output file could replace, with
// advice where some works: "is a directory; -o names the file to write", "is a
// FIFO; to write into it, ...", "is a symbolic link to nothing". Empty for a
// regular file (or a link to one) and for nothing at all.
std::string NotAFile(Entry kind);

}  // namespace lumenwick::cli
