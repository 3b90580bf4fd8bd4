/*
 * Builds the name of a temporary file from the output's own name, shortened without splitting a
 * UTF-8 character, and a fresh random suffix.
 */
#include "temp_name.h"

#include <cstdint>
#include <random>

namespace lumenwick::stream::publishing {
namespace {

std::string RandomSuffix() {
  std::random_device rd;
  std::uint64_t v = (std::uint64_t{rd()} << 32) ^ rd();
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string s;
  // 36^12 is about 4.7e18, below 2^64, so the 64 random bits suffice for twelve digits.
  for (int k = 0; k < 12; ++k) {
    s += kDigits[v % 36];
    v /= 36;
  }
  return s;
}

}  // namespace

std::string TempName(const std::string& name) {
  // If a three-byte character fills bytes 199 to 201, name[200] is a continuation byte and keep
  // drops to 199.
  std::size_t keep = name.size() < 200 ? name.size() : 200;
  // Not within a character: continuation bytes are 10xxxxxx.
  while (keep > 0 && keep < name.size() &&
         (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) {
    --keep;
  }
  return "." + name.substr(0, keep) + ".lwtmp-" + RandomSuffix();
}

}  // namespace lumenwick::stream::publishing
