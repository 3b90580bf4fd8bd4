#include "lumenwick/cipher/detail/chain.h"

#include <algorithm>
#include <array>
#include <string>

#include "fast_chain.h"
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

ReversedDigitsCursor::ReversedDigitsCursor(std::uint64_t v)
    : high_(v / 10000), low_(static_cast<std::uint32_t>(v % 10000)) {
  if (v >= kCursorLimit) throw OverflowError("overflow");
  Refresh();
}

void ReversedDigitsCursor::Refresh() {
  if (high_ == 0) {
    table_ = kDigits.plain.data();
    scale_ = 1;
    high_reversed_ = 0;
    return;
  }
  table_ = kDigits.padded.data();
  high_reversed_ = ReversedDigits(high_);
  scale_ = 1;
  for (std::uint64_t x = high_; x != 0; x /= 10) scale_ *= 10;
}

std::int32_t KeyByte(std::uint64_t r, std::int64_t j, std::int32_t a_j) {
  if (r > kInt64Max) throw OverflowError("overflow");
  if (j == 0) throw DivisionByZeroError("division by zero");
  const std::int64_t q = static_cast<std::int64_t>(r) / j;    // truncated; r >= 0
  const std::int64_t x = q ^ static_cast<std::int64_t>(a_j);  // two's complement, sign-extended
  return static_cast<std::int32_t>(x % 256);                  // sign of x
}

std::int32_t KeyByteFast(std::uint64_t r, std::int64_t j, std::int32_t a_j) {
  return fast::KeyByte(r, j, fast::Char(j, a_j, 1));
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
  const int amount3 = fast::MirrorAmount(k, fast::Char(j, 0, a_mirror));
  return fast::Encrypt(w, key1, key2, k, i, j, amount3);
}

std::uint32_t DecryptChainFast(std::uint32_t c, std::uint32_t key1, std::uint32_t key2,
                               std::int32_t k, std::int64_t i, std::int64_t j,
                               std::int32_t a_mirror) {
  const int amount5 = fast::MirrorAmount(k, fast::Char(j, 0, a_mirror));
  return fast::Decrypt(c, key1, key2, k, i, j, amount5);
}

}  // namespace lumenwick::cipher::detail
