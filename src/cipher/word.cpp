#include "lumenwick/cipher/word.h"

#include <cmath>
#include <cstdint>

#include "lumenwick/cipher/errors.h"
#include "lumenwick/cipher/numeric.h"

namespace lumenwick::cipher {
namespace {

// 32-bit subtraction of shift counts and widths; a result outside int32 fails.
std::int32_t Sub32(std::int32_t a, std::int32_t b) {
  const std::int64_t d = static_cast<std::int64_t>(a) - b;
  if (d < INT32_MIN || d > INT32_MAX) throw OverflowError("overflow");
  return static_cast<std::int32_t>(d);
}

// Remainder truncated toward zero, as the rotations take it from their count.
std::int32_t Rem32(std::int32_t k, std::int32_t h) {
  if (h == 0) throw DivisionByZeroError("division by zero");
  return static_cast<std::int32_t>(static_cast<std::int64_t>(k) % h);
}

// A double operation whose result is no longer finite is an overflow.
double Finite(double x) {
  if (!std::isfinite(x)) throw OverflowError("overflow");
  return x;
}

// 2^n exactly; only absurd widths leave the double range.
double Pow2(std::int32_t n) { return Finite(std::ldexp(1.0, n)); }

void AppendHex4(std::string& out, std::int32_t v) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const std::uint32_t u = static_cast<std::uint32_t>(v) & 0xFFFFu;
  out += kDigits[(u >> 12) & 15];
  out += kDigits[(u >> 8) & 15];
  out += kDigits[(u >> 4) & 15];
  out += kDigits[u & 15];
}

}  // namespace

double Xor32(double a, double b) {
  const double a_hi = std::floor(a / 65536.0);
  const double a_lo = a - 65536.0 * a_hi;
  const double b_hi = std::floor(b / 65536.0);
  const double b_lo = b - 65536.0 * b_hi;
  const double hi = IntXor(a_hi, b_hi);
  const double lo = IntXor(a_lo, b_lo);
  return 65536.0 * hi + lo;
}

// Rotates left by s in a width of h bits: q is the top s bits, r the rest. With h = 32, s = 8 and
// a = 0x12345678, q = 0x12 and r = 0x345678 give 0x34567812.
double RotCommon(double a, std::int32_t s, std::int32_t h) {
  const std::int32_t d = Sub32(h, s);
  const double p = Pow2(d);
  // ldexp underflows to 0 for a very negative exponent, which Finite lets pass.
  if (p == 0.0) throw DivisionByZeroError("division by zero");
  const double q = std::floor(a / p);
  const double r = a - q * p;
  return Finite(r * Pow2(s) + q);
}

double Rotl(double a, double shift, std::int32_t h) {
  const std::int32_t k = ToInt32(shift);
  const std::int32_t s = Rem32(k, h);
  return RotCommon(a, s, h);
}

double Rotr(double a, double shift, std::int32_t h) {
  const std::int32_t k = ToInt32(shift);
  const std::int32_t m = Rem32(k, h);
  // A count of 0 gives s = h, so p = 1, r = 0 and a whole number comes back unchanged.
  const std::int32_t s = Sub32(h, m);
  return RotCommon(a, s, h);
}

std::string Hex32(double a) {
  const double hi = std::floor(a / 65536.0);
  const double lo = a - 65536.0 * hi;
  std::string out;
  out.reserve(8);
  AppendHex4(out, ToInt32(hi));
  // A high half of FFFF is left out: -1 splits into -1 and 65535 and gives FFFF, not eight digits.
  if (out == "FFFF") out.clear();
  AppendHex4(out, ToInt32(lo));
  return out;
}

}  // namespace lumenwick::cipher
