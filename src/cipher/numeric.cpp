#include "lumenwick/cipher/numeric.h"

#include <cmath>

#include "lumenwick/cipher/errors.h"

namespace lumenwick::cipher {

std::int32_t ToInt32(double x) {
  // nearbyint rounds in the current mode, which is to nearest, ties to even.
  const double r = std::nearbyint(x);
  if (!(r >= -2147483648.0 && r <= 2147483647.0)) throw OverflowError("overflow");
  return static_cast<std::int32_t>(r);
}

std::int32_t ToByte(double x) {
  const double r = std::nearbyint(x);
  if (!(r >= 0.0 && r <= 255.0)) throw OverflowError("overflow");
  return static_cast<std::int32_t>(r);
}

double Floor(double x) { return std::floor(x); }

std::int32_t IntMod(double a, double b) {
  const std::int64_t x = ToInt32(a);
  const std::int64_t y = ToInt32(b);
  if (y == 0) throw DivisionByZeroError("division by zero");
  // In 64 bits so that INT32_MIN mod -1 is 0, not a trap.
  return static_cast<std::int32_t>(x % y);
}

std::int32_t IntDiv(double a, double b) {
  const std::int64_t x = ToInt32(a);
  const std::int64_t y = ToInt32(b);
  if (y == 0) throw DivisionByZeroError("division by zero");
  const std::int64_t q = x / y;
  if (q > 2147483647) throw OverflowError("overflow");  // INT32_MIN / -1
  return static_cast<std::int32_t>(q);
}

std::int32_t IntXor(double a, double b) { return ToInt32(a) ^ ToInt32(b); }

}  // namespace lumenwick::cipher
