#pragma once
// Where lumenwick-cli takes a password from, and how its UTF-8 bytes become
// the UTF-16 code units the cipher works on.
#include <string>
#include <string_view>

#include "lumenwick/cipher/secret.h"

namespace lumenwick::cli {

using cipher::Secret;
using cipher::WipeMemory;

// Strict UTF-8 to UTF-16 (surrogate pairs above U+FFFF). Refuses overlong
// forms, encoded surrogates, values above U+10FFFF, stray continuation bytes
// and cut-off sequences: returns false and puts the reason in `error`.
bool DecodeUtf8(std::string_view utf8, Secret<char16_t>& out, std::string& error);

enum class LineEnd { kNewline, kEndOfInput };

// Longer first lines are no password but the wrong file: EMSGSIZE.
inline constexpr std::size_t kMaxPasswordLine = 65536;

// Reads from `fd` up to the first "\n" or the end of input; the line end
// ("\n", or "\r\n") is not kept. `buffered` reads in blocks (for a file whose
// rest does not matter); otherwise one byte at a time, so nothing after the
// line is consumed. Returns 0 or errno (EMSGSIZE past kMaxPasswordLine bytes).
int ReadFirstLine(int fd, bool buffered, Secret<char>& line);

// Asks on the controlling terminal with echo off; `prompt` is shown first.
// Returns 0, or errno when there is no terminal to ask on.
int AskOnTerminal(const char* tty_path, std::string_view prompt, Secret<char>& line);

}  // namespace lumenwick::cli
