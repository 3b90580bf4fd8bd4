// The password's first line and its UTF-8 decoding: the line is what comes
// before the first line end (without "\r"), up to the length limit; valid
// UTF-8 decodes to the code points it encodes, and text encoded from code
// points always decodes back.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lumenwick/cli/password.h"
#include "lumenwick/stream/text.h"

using namespace lumenwick;

namespace {

// UTF-16 back to UTF-8, written out on its own: the decoder's inverse.
std::string ToUtf8(std::u16string_view units) {
  std::string out;
  for (std::size_t k = 0; k < units.size(); ++k) {
    char32_t cp = units[k];
    if (cp >= 0xD800 && cp <= 0xDBFF && k + 1 < units.size() && units[k + 1] >= 0xDC00 &&
        units[k + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++k] - 0xDC00);
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | cp >> 6);
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | cp >> 12);
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | cp >> 18);
      out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

void CheckFirstLine(std::string_view input, bool buffered) {
  const int fd = ::memfd_create("line", 0);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < input.size()) {
    const ssize_t w = ::write(fd, input.data() + done, input.size() - done);
    if (w <= 0) std::abort();
    done += static_cast<std::size_t>(w);
  }
  ::lseek(fd, 0, SEEK_SET);
  cli::Secret<char> line;
  const int e = cli::ReadFirstLine(fd, buffered, line);
  ::close(fd);
  const std::size_t end = std::min(input.find('\n'), input.size());
  std::string_view want = input.substr(0, end);
  if (end < input.size() && !want.empty() && want.back() == '\r') want.remove_suffix(1);
  if (input.substr(0, end).size() > cli::kMaxPasswordLine) {
    if (e != EMSGSIZE || !line.empty()) std::abort();
    return;
  }
  if (e != 0 || line.view() != want) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Short inputs stand for long lines too: byte 0 may repeat the rest.
  std::string input(bytes.substr(size > 0 ? 1 : 0));
  const bool repeat = size > 0 && (data[0] & 0xC0) == 0xC0;
  if (repeat) {
    const std::string once = input;
    const std::size_t times = cli::kMaxPasswordLine / (once.size() + 1) + (data[0] & 3);
    for (std::size_t t = 0; t < times && !once.empty(); ++t) input += once;
  }
  CheckFirstLine(input, /*buffered=*/true);
  // A byte per read call: long lines only now and then, they cost.
  if (!repeat || (data[0] & 1)) CheckFirstLine(input, /*buffered=*/false);

  cli::Secret<char16_t> units;
  std::string error;
  if (cli::DecodeUtf8(bytes, units, error)) {
    if (ToUtf8(units.view()) != bytes) std::abort();
  } else {
    if (!units.empty() || error.empty()) std::abort();
  }
  // Every code point step moves on and stays inside the text.
  for (std::size_t k = 0; k < bytes.size();) {
    const std::size_t at = k;
    char32_t cp = 0;
    stream::NextCodePoint(bytes, k, cp);
    if (k <= at || k > bytes.size()) std::abort();
  }
  // Code points from the input, encoded: always decodes back to them.
  std::u16string from;
  for (std::size_t k = 0; k + 2 < size; k += 3) {
    char32_t cp = (data[k] | data[k + 1] << 8 | data[k + 2] << 16) % 0x110000;
    if (cp >= 0xD800 && cp <= 0xDFFF) cp -= 0x800;
    stream::AppendUtf16(cp, from);
  }
  const std::string encoded = ToUtf8(from);
  if (!cli::DecodeUtf8(encoded, units, error) || units.view() != from) std::abort();
  return 0;
}
