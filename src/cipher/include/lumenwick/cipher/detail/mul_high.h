#pragma once
// The high 64 bits of a 64 x 64-bit product, for the division-free key byte.
#include <cstdint>

namespace lumenwick::cipher::detail {

// From 32-bit halves, for targets without a 128-bit integer (32-bit x86).
// With a = a1*2^32 + a0 and b = b1*2^32 + b0 the product is
// p11*2^64 + (p01 + p10)*2^32 + p00. The sum of the three terms that carry
// into bit 64, hi(p00) + lo(p01) + lo(p10), is below 3*2^32 and cannot wrap,
// so its high part is exactly the carry.
inline std::uint64_t MulHighPortable(std::uint64_t a, std::uint64_t b) {
  const auto a0 = static_cast<std::uint32_t>(a), a1 = static_cast<std::uint32_t>(a >> 32);
  const auto b0 = static_cast<std::uint32_t>(b), b1 = static_cast<std::uint32_t>(b >> 32);
  const std::uint64_t p00 = std::uint64_t{a0} * b0;
  const std::uint64_t p01 = std::uint64_t{a0} * b1;
  const std::uint64_t p10 = std::uint64_t{a1} * b0;
  const std::uint64_t p11 = std::uint64_t{a1} * b1;
  const std::uint64_t carry = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
  return p11 + (p01 >> 32) + (p10 >> 32) + (carry >> 32);
}

inline std::uint64_t MulHigh(std::uint64_t a, std::uint64_t b) {
#if defined(__SIZEOF_INT128__)
  return static_cast<std::uint64_t>((static_cast<unsigned __int128>(a) * b) >> 64);
#else
  return MulHighPortable(a, b);
#endif
}

}  // namespace lumenwick::cipher::detail
