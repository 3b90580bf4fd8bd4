#pragma once
#include <cstdint>

namespace lumenwick::cipher {

// A(x): the code of one UTF-16 unit in code page 932. 0..255 for a one-byte
// code, lead*256+trail read as signed 16-bit (negative) for a double-byte one,
// 63 ('?') for a unit the code page cannot represent.
std::int32_t AnsiCode(char16_t unit);

}  // namespace lumenwick::cipher
