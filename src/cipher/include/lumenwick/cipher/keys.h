#pragma once
#include <string_view>

namespace lumenwick::cipher {

// Passwords are UTF-16 code units.
double GetKey1(std::u16string_view password);
double GetKey2(std::u16string_view password);

struct Keys {
  double key1 = 0;
  double key2 = 0;
};
// Key1 first, then Key2.
Keys DeriveKeys(std::u16string_view password);

}  // namespace lumenwick::cipher
