/*
 * Walks the text one code point at a time, copying printable ones whole and handing controls and
 * invalid bytes to Escape.
 */
#include "lumenwick/cli/escape.h"

#include <cstdio>

#include "lumenwick/stream/text.h"

namespace lumenwick::cli {
namespace {

void Escape(char32_t c, std::string& out) {
  switch (c) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\v': out += "\\v"; return;
    case '\f': out += "\\f"; return;
    case '\r': out += "\\r"; return;
    case 0x1B: out += "\\e"; return;
    default: {
      char buf[8];
      // Callers pass at most 0xFF, so this is four characters and the terminator. The byte 0x9B
      // alone and a valid U+009B both come out as \x9b.
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
      out += buf;
    }
  }
}

}  // namespace

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t k = 0; k < text.size();) {
    // NextCodePoint advances k, so at to k spans the sequence just read.
    const std::size_t at = k;
    char32_t c = 0;
    if (stream::NextCodePoint(text, k, c) != stream::Utf8Fault::kNone) {
      Escape(static_cast<unsigned char>(text[at]), out);  // k moved on by one byte
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      Escape(c, out);
    } else {
      out.append(text, at, k - at);
    }
  }
  return out;
}

}  // namespace lumenwick::cli
