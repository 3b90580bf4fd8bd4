#pragma once
// The program's text: UTF-8 to UTF-16, one code point at a time (the command
// line refuses bad input, the window shows it as U+FFFD), back again, and
// paths held as UTF-8.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace lumenwick::stream {

enum class Utf8Fault {
  kNone,
  kStrayContinuation,
  kNeverUsedByte,
  kOverlong,
  kCutOff,
  kSurrogate,
  kTooLarge,
};

const char* Describe(Utf8Fault fault);

// Decodes the code point that starts at utf8[k] into cp and moves k past it.
// On a fault, k moves on by one byte and cp is unchanged.
Utf8Fault NextCodePoint(std::string_view utf8, std::size_t& k, char32_t& cp);

// Appends the UTF-8 bytes of cp (a code point, not a surrogate).
void AppendUtf8(char32_t cp, std::string& out);

// Appends cp as one UTF-16 unit, or a surrogate pair above U+FFFF.
template <typename Units>
void AppendUtf16(char32_t cp, Units& out) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(cp));
  }
}

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

// Paths are UTF-8 text inside the program, whatever the system's own form
// (bytes here, UTF-16 on Windows, where a path made from a plain string would
// read it in the ANSI code page instead).
std::filesystem::path PathFromUtf8(std::string_view utf8);
std::string PathToUtf8(const std::filesystem::path& path);

}  // namespace lumenwick::stream
