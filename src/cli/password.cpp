/*
 * Reads one line of bytes from a descriptor and decodes it strictly from UTF-8 to UTF-16, leaving
 * the result empty on failure so that no partial password is used.
 */
#include "lumenwick/cli/password.h"

#include <cerrno>
#include <cstdint>

#include "lumenwick/cli/system.h"
#include "lumenwick/stream/text.h"

namespace lumenwick::cli {

bool DecodeUtf8(std::string_view utf8, Secret<char16_t>& out, std::string& error) {
  out.Clear();
  for (std::size_t k = 0; k < utf8.size();) {
    const std::size_t at = k;
    char32_t cp = 0;
    const stream::Utf8Fault fault = stream::NextCodePoint(utf8, k, cp);
    if (fault != stream::Utf8Fault::kNone) {
      out.Clear();
      error = std::string(stream::Describe(fault)) + " at byte " + std::to_string(at + 1);
      return false;
    }
    stream::AppendUtf16(cp, out);
  }
  return true;
}

int ReadFirstLine(int fd, bool buffered, Secret<char>& line) {
  line.Clear();
  char buf[4096];
  // One byte per read leaves whatever follows the newline in the descriptor for the next reader.
  const std::size_t want = buffered ? sizeof buf : 1;
  bool ended = false;
  int result = 0;
  while (!ended) {
    const long got = ReadSome(fd, buf, want);
    if (got < 0) {
      result = errno;
      break;
    }
    if (got == 0) break;
    for (long m = 0; m < got; ++m) {
      if (buf[m] == '\n') {
        ended = true;
        break;
      }
      // Tested after the newline, so a line of exactly kMaxPasswordLine bytes still passes.
      if (line.size() == kMaxPasswordLine) {
        result = EMSGSIZE;
        ended = true;
        break;
      }
      line.push_back(buf[m]);
    }
  }
  if (ended && !line.empty() && line.back() == '\r') line.pop_back();
  WipeMemory(buf, sizeof buf);
  if (result != 0) line.Clear();
  return result;
}

}  // namespace lumenwick::cli
