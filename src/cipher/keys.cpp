#include "lumenwick/cipher/keys.h"

#include "lumenwick/cipher/word.h"

namespace lumenwick::cipher {
namespace {

constexpr double kTwo32 = 4294967296.0;

// Only the low byte of each unit takes part.
double LowByte(char16_t unit) { return static_cast<double>(unit & 0xFF); }

// 256^(i mod 4) for the 1-based position i.
double Weight(std::size_t i) {
  static constexpr double kWeights[4] = {1.0, 256.0, 65536.0, 16777216.0};
  return kWeights[i % 4];
}

}  // namespace

double GetKey1(std::u16string_view password) {
  const std::size_t n = password.size();
  double b = 0;
  for (std::size_t i = 1; i <= n; ++i) {
    const double r = LowByte(password[n - i]);
    const double f = LowByte(password[i - 1]);
    const double x = b + r * Weight(i);
    // x may reach 2^32, where Rotr is no true rotation; that is the rule.
    b = Rotr(x, f, 32);
    if (b >= kTwo32) b = b - kTwo32;
  }
  return b;
}

double GetKey2(std::u16string_view password) {
  double b = 0;
  for (std::size_t i = 1; i <= password.size(); ++i) {
    b = b + LowByte(password[i - 1]) * Weight(i);
    if (b >= kTwo32) b = b - kTwo32;
  }
  return b;
}

Keys DeriveKeys(std::u16string_view password) {
  Keys keys;
  keys.key1 = GetKey1(password);
  keys.key2 = GetKey2(password);
  return keys;
}

}  // namespace lumenwick::cipher
