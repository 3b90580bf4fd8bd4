#include "lumenwick/cipher/cp932.h"

#include <algorithm>

#include "lumenwick/cipher/detail/cp932_detail.h"

namespace lumenwick::cipher {
namespace {

struct Cp932Range {
  char16_t first;
  std::uint16_t count;
  std::uint16_t offset;
};

#include "cp932_table.inc"

// What the conversion substitutes for a unit it cannot represent: '?'.
constexpr std::int32_t kDefaultCode = 63;

}  // namespace

std::int32_t AnsiCode(char16_t unit) {
  // The last run whose first unit is not above this one.
  const auto* end = kCp932Ranges + kCp932RangeCount;
  const auto* it = std::upper_bound(kCp932Ranges, end, unit,
                                    [](char16_t u, const Cp932Range& r) { return u < r.first; });
  if (it == kCp932Ranges) return kDefaultCode;
  --it;
  const unsigned delta = static_cast<unsigned>(unit) - it->first;
  if (delta >= it->count) return kDefaultCode;
  return kCp932Codes[it->offset + delta];
}

namespace detail {

int Cp932UnitCount() { return kCp932Units; }

int Cp932RangeCount() { return kCp932RangeCount; }

}  // namespace detail
}  // namespace lumenwick::cipher
