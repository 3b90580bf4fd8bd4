#include "lumenwick/cipher/detail/chain.h"

#include <algorithm>
#include <array>
#include <bit>
#include <string>

#include "lumenwick/cipher/errors.h"
#include "lumenwick/cipher/numeric.h"
#include "lumenwick/cipher/word.h"

namespace lumenwick::cipher::detail {
namespace {

constexpr std::uint64_t kInt64Max = 9223372036854775807ull;
// Below 10^18 every reversal fits in int64 without checks.
constexpr std::uint64_t kCursorLimit = 1000000000000000000ull;

// Reversed digits of 0..9999: as a number (kPlain) and with the four digits
// zero-padded first (kPadded: 12 -> "0012" -> 2100).
struct DigitTables {
  std::array<std::uint16_t, 10000> plain{};
  std::array<std::uint16_t, 10000> padded{};
};

constexpr DigitTables BuildDigitTables() {
  DigitTables t;
  for (std::uint32_t v = 0; v < 10000; ++v) {
    std::uint32_t plain = 0;
    for (std::uint32_t x = v; x != 0; x /= 10) plain = plain * 10 + x % 10;
    std::uint32_t padded = 0;
    std::uint32_t x = v;
    for (int d = 0; d < 4; ++d, x /= 10) padded = padded * 10 + x % 10;
    t.plain[v] = static_cast<std::uint16_t>(plain);
    t.padded[v] = static_cast<std::uint16_t>(padded);
  }
  return t;
}

constexpr DigitTables kDigits = BuildDigitTables();

}  // namespace

std::uint64_t ReversedDigitsText(std::uint64_t v) {
  std::string digits = std::to_string(v);
  std::reverse(digits.begin(), digits.end());
  const unsigned long long r = std::stoull(digits);
  if (r > kInt64Max) throw OverflowError("overflow");
  return r;
}

std::uint64_t ReversedDigits(std::uint64_t v) {
  std::uint64_t r = 0;
  for (; v != 0; v /= 10) {
    const std::uint64_t d = v % 10;
    if (r > (kInt64Max - d) / 10) throw OverflowError("overflow");
    r = r * 10 + d;
  }
  return r;
}

std::uint64_t ReversedDigitsCursor::At(std::uint64_t v) {
  // v = high * 10^4 + low: reversed, the four low digits (zero-padded) come
  // first and the reversed high digits follow them.
  if (v >= kCursorLimit) return ReversedDigits(v);
  const std::uint64_t high = v / 10000;
  const std::uint32_t low = static_cast<std::uint32_t>(v % 10000);
  if (high == 0) return kDigits.plain[low];
  if (high != high_) {
    high_ = high;
    high_reversed_ = ReversedDigits(high);
    scale_ = 1;
    for (std::uint64_t x = high; x != 0; x /= 10) scale_ *= 10;
  }
  return kDigits.padded[low] * scale_ + high_reversed_;
}

std::int32_t KeyByte(std::uint64_t r, std::int64_t j, std::int32_t a_j) {
  if (r > kInt64Max) throw OverflowError("overflow");
  if (j == 0) throw DivisionByZeroError("division by zero");
  const std::int64_t q = static_cast<std::int64_t>(r) / j;  // truncated; r >= 0
  const std::int64_t x = q ^ static_cast<std::int64_t>(a_j);  // two's complement, sign-extended
  return static_cast<std::int32_t>(x % 256);                  // sign of x
}

std::int32_t KeyByte32(double r, double j, std::int32_t a_j) {
  return IntMod(IntXor(IntDiv(r, j), a_j), 256);
}

namespace {
// IntMod(i, 32) for a 64-bit block start (i >= 0).
double OffsetMod32(std::int64_t i) { return static_cast<double>(i % 32); }
}  // namespace

double EncryptChain(double w, const BlockContext& b) {
  const double x1 = Xor32(w, b.key2);
  const double x2 = Rotr(x1, static_cast<double>(IntXor(b.k, 256)) - OffsetMod32(b.i), 32);
  const double x3 = Rotl(x2, IntMod(b.k, b.a_mirror), 32);
  const double x4 = Xor32(x3, b.key1);
  const double x5 = Rotr(x4, IntXor(b.k, static_cast<double>(b.j)), 32);
  const double x6 = Xor32(x5, b.key2);
  return 4294967296.0 - x6;
}

double DecryptChain(double c, const BlockContext& b) {
  const double z0 = c == 0 ? 0.0 : 4294967296.0 - c;
  const double z1 = Xor32(z0, b.key2);
  const double z2 = Rotl(z1, IntXor(static_cast<double>(b.j), b.k), 32);
  const double z3 = Xor32(z2, b.key1);
  const double z4 = Rotr(z3, IntMod(b.k, b.a_mirror), 32);
  const double z5 = Rotl(z4, static_cast<double>(IntXor(b.k, 256)) - OffsetMod32(b.i), 32);
  return Xor32(z5, b.key2);
}

// Why the fast chains equal the reference ones when 0 <= k <= 255 and the
// keys are words: the amounts are then all >= 0 (step 2 is 228..511, step 3
// has the sign of k, step 5 is k xor j with j >= 1). For a word A and an
// amount s >= 0, Rotl takes S = s mod 32 and Rotr S = 32 - s mod 32, so the
// shift d = 32 - S of RotCommon lies in 0..32, 2^d divides exactly, q and r
// are the high and low bit fields of A and r * 2^S + q is the 32-bit rotation.
// Xor32 of two words is their xor, so every value stays a word, and y = 2^32 -
// x6 is stored modulo 2^32. IntMod by a_mirror keeps its own division-by-zero
// failure.
std::uint32_t EncryptChainFast(std::uint32_t w, std::uint32_t key1, std::uint32_t key2,
                               std::int32_t k, std::int64_t i, std::int64_t j,
                               std::int32_t a_mirror) {
  if (a_mirror == 0) throw DivisionByZeroError("division by zero");
  const std::uint32_t x1 = w ^ key2;
  const std::uint32_t x2 = std::rotr(x1, static_cast<int>(((k ^ 256) - (i & 31)) & 31));
  const std::uint32_t x3 = std::rotl(x2, static_cast<int>((k % a_mirror) & 31));
  const std::uint32_t x4 = x3 ^ key1;
  const std::uint32_t x5 = std::rotr(x4, static_cast<int>((k ^ j) & 31));
  const std::uint32_t x6 = x5 ^ key2;
  return 0u - x6;
}

std::uint32_t DecryptChainFast(std::uint32_t c, std::uint32_t key1, std::uint32_t key2,
                               std::int32_t k, std::int64_t i, std::int64_t j,
                               std::int32_t a_mirror) {
  const std::uint32_t z0 = 0u - c;
  const std::uint32_t z1 = z0 ^ key2;
  const std::uint32_t z2 = std::rotl(z1, static_cast<int>((j ^ k) & 31));
  const std::uint32_t z3 = z2 ^ key1;
  if (a_mirror == 0) throw DivisionByZeroError("division by zero");
  const std::uint32_t z4 = std::rotr(z3, static_cast<int>((k % a_mirror) & 31));
  const std::uint32_t z5 = std::rotl(z4, static_cast<int>(((k ^ 256) - (i & 31)) & 31));
  return z5 ^ key2;
}

}  // namespace lumenwick::cipher::detail
