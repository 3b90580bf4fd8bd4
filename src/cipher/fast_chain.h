#pragma once
// The fast chain: the key byte, the mirrored amount and both chains on
// 32-bit words, inline for the transform loops. Private to the core.
#include <bit>
#include <cstdint>

#include "lumenwick/cipher/detail/mul_high.h"
#include "lumenwick/cipher/errors.h"

namespace lumenwick::cipher::detail::fast {

// What the fast path needs of character j: its code, the code of its mirror
// n + 1 - j, and multipliers that replace the divisions by j and by the
// mirror code (for a numerator below 2^32, floor(x / d) is the high word of
// ceil(2^64 / d) * x, and x mod d the high word of the low product times d).
struct Char {
  std::int32_t a = 0;
  std::int32_t mirror = 0;
  std::uint64_t div_j = 0;       // ceil(2^64 / j); 0 for j = 1
  std::uint64_t mod_mirror = 0;  // ceil(2^64 / mirror) for a mirror code of 1..255
  enum : std::uint8_t { kModulo, kKeep, kZero } mirror_rule = kModulo;

  Char(std::int64_t j, std::int32_t code, std::int32_t mirror_code) : a(code), mirror(mirror_code) {
    div_j = j == 1 ? 0 : UINT64_MAX / static_cast<std::uint64_t>(j) + 1;
    if (mirror_code == 0) {
      mirror_rule = kZero;
    } else if (mirror_code < 0 || mirror_code > 255) {
      mirror_rule = kKeep;  // 0 <= k <= 255 < |mirror|: k mod mirror = k
    } else {
      mod_mirror = UINT64_MAX / static_cast<std::uint64_t>(mirror_code) + 1;
    }
  }
};

using detail::MulHigh;

// KeyByte with the divisions replaced; r < 2^63.
inline std::int32_t KeyByte(std::uint64_t r, std::int64_t j, const Char& c) {
  std::uint64_t q;
  if (c.div_j == 0) {
    q = r;
  } else if (r <= 0xFFFFFFFFu) {
    q = MulHigh(c.div_j, r);
  } else {
    q = r / static_cast<std::uint64_t>(j);
  }
  const std::int64_t x = static_cast<std::int64_t>(q) ^ static_cast<std::int64_t>(c.a);
  return static_cast<std::int32_t>(x % 256);
}

// IntMod(k, mirror) for 0 <= k <= 255, masked to a rotation amount.
inline int MirrorAmount(std::int32_t k, const Char& c) {
  switch (c.mirror_rule) {
    case Char::kKeep:
      return k & 31;
    case Char::kZero:
      throw DivisionByZeroError("division by zero");
    default:
      return static_cast<int>(MulHigh(c.mod_mirror * static_cast<std::uint64_t>(k),
                                      static_cast<std::uint64_t>(c.mirror)) &
                              31);
  }
}

// See EncryptChainFast for why these equal the reference chains.
inline std::uint32_t Encrypt(std::uint32_t w, std::uint32_t key1, std::uint32_t key2,
                             std::int32_t k, std::int64_t i, std::int64_t j, int amount3) {
  const std::uint32_t x1 = w ^ key2;
  const std::uint32_t x2 = std::rotr(x1, static_cast<int>(((k ^ 256) - (i & 31)) & 31));
  const std::uint32_t x3 = std::rotl(x2, amount3);
  const std::uint32_t x4 = x3 ^ key1;
  const std::uint32_t x5 = std::rotr(x4, static_cast<int>((k ^ j) & 31));
  return 0u - (x5 ^ key2);
}

inline std::uint32_t Decrypt(std::uint32_t c, std::uint32_t key1, std::uint32_t key2,
                             std::int32_t k, std::int64_t i, std::int64_t j, int amount5) {
  const std::uint32_t z1 = (0u - c) ^ key2;
  const std::uint32_t z2 = std::rotl(z1, static_cast<int>((j ^ k) & 31));
  const std::uint32_t z3 = z2 ^ key1;
  const std::uint32_t z4 = std::rotr(z3, amount5);
  const std::uint32_t z5 = std::rotl(z4, static_cast<int>(((k ^ 256) - (i & 31)) & 31));
  return z5 ^ key2;
}

}  // namespace lumenwick::cipher::detail::fast
