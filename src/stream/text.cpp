/*
 * Decodes and encodes UTF-8, and carries file paths to and from it. NextCodePoint is the strict
 * decoder, and Describe puts its faults into words. AppendUtf8 is the encoder, which Utf16ToUtf8
 * feeds one code point at a time. PathToUtf8 takes that route where native paths are wide, and
 * elsewhere passes the bytes on unchanged.
 */
#include "lumenwick/stream/text.h"

#include <type_traits>

namespace lumenwick::stream {

const char* Describe(Utf8Fault fault) {
  switch (fault) {
    case Utf8Fault::kNone:
      return "no fault";
    case Utf8Fault::kStrayContinuation:
      return "a stray continuation byte";
    case Utf8Fault::kNeverUsedByte:
      return "a byte that UTF-8 never uses";
    case Utf8Fault::kOverlong:
      return "an overlong form";
    case Utf8Fault::kCutOff:
      return "a cut-off sequence";
    case Utf8Fault::kSurrogate:
      return "an encoded surrogate";
    case Utf8Fault::kTooLarge:
      return "a value above U+10FFFF";
  }
  return "invalid UTF-8";
}

// k must be below utf8.size(), as s[k] is read unchecked. Success moves k past the whole sequence;
// a fault moves it by one byte and leaves cp alone, so a caller can go on from there and always
// advances.
Utf8Fault NextCodePoint(std::string_view utf8, std::size_t& k, char32_t& cp) {
  const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
  const std::size_t n = utf8.size();
  const unsigned c = s[k];
  char32_t value = 0;
  int extra = 0;
  // The smallest value that needs this many bytes; a smaller result is overlong. E0 80 80 decodes
  // to 0, below 0x800.
  char32_t min = 0;
  if (c < 0x80) {
    value = c;
  } else if (c >= 0xC2 && c <= 0xDF) {
    value = c & 0x1F, extra = 1, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    value = c & 0x0F, extra = 2, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    value = c & 0x07, extra = 3, min = 0x10000;
  } else if (c >= 0x80 && c <= 0xBF) {
    ++k;
    return Utf8Fault::kStrayContinuation;
  } else {
    ++k;
    return c == 0xC0 || c == 0xC1 ? Utf8Fault::kOverlong : Utf8Fault::kNeverUsedByte;
  }
  // n - k counts the lead byte too: a three-byte form with two bytes left gives 2 <= 2 and is cut
  // off. This keeps the loop below within the text.
  if (n - k <= static_cast<std::size_t>(extra)) {
    ++k;
    return Utf8Fault::kCutOff;
  }
  for (int m = 1; m <= extra; ++m) {
    const unsigned t = s[k + m];
    if ((t & 0xC0) != 0x80) {
      ++k;
      return Utf8Fault::kCutOff;
    }
    value = (value << 6) | (t & 0x3F);
  }
  Utf8Fault fault = Utf8Fault::kNone;
  if (value < min) fault = Utf8Fault::kOverlong;
  // The lead byte alone doesn't rule these out: ED A0 80 gives 0xD800, and F4 90 80 80 gives
  // 0x110000.
  if (value >= 0xD800 && value <= 0xDFFF) fault = Utf8Fault::kSurrogate;
  if (value > 0x10FFFF) fault = Utf8Fault::kTooLarge;
  if (fault != Utf8Fault::kNone) {
    ++k;
    return fault;
  }
  k += static_cast<std::size_t>(extra) + 1;
  cp = value;
  return Utf8Fault::kNone;
}

// Doesn't check cp, so the caller must keep out surrogates and values above 0x10FFFF. U+20AC takes
// the three-byte branch and becomes E2 82 AC.
void AppendUtf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t k = 0; k < text.size(); ++k) {
    char32_t cp = text[k];
    if (cp >= 0xD800 && cp <= 0xDBFF && k + 1 < text.size() && text[k + 1] >= 0xDC00 &&
        text[k + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The ++k consumes the second half, so
      // the loop doesn't meet it again.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++k] - 0xDC00);
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // A lone surrogate has no valid UTF-8 form. The replacement character keeps the output
      // valid, but the original can't be recovered from it.
      cp = 0xFFFD;
    }
    AppendUtf8(cp, out);
  }
  return out;
}

// The char8_t string makes the path read the bytes as UTF-8; plain char would be taken in the
// system's own narrow encoding on Windows.
std::filesystem::path PathFromUtf8(std::string_view utf8) {
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

namespace {

template <typename Native>
std::string NativeToUtf8(const Native& native) {
  // This has to be a template: only there is the branch not taken left uncompiled, and a wide
  // string could not be returned as std::string.
  if constexpr (std::is_same_v<typename Native::value_type, char>) {
    return native;  // the bytes as they are, UTF-8 or not
  } else {
    // UTF-16 that may hold a lone surrogate, which the library would refuse.
    return Utf16ToUtf8(std::u16string(native.begin(), native.end()));
  }
}

}  // namespace

std::string PathToUtf8(const std::filesystem::path& path) { return NativeToUtf8(path.native()); }

}  // namespace lumenwick::stream
