#include <vector>

#include "lumenwick/cipher/cp932.h"
#include "lumenwick/run/failure.h"

namespace lumenwick::run {
namespace {

enum Kind { kKana, kKanji, kFullWidth, kOther, kKinds };

Kind KindOf(char16_t u) {
  if ((u >= 0x3041 && u <= 0x30FF) || (u >= 0x31F0 && u <= 0x31FF)) return kKana;
  if ((u >= 0x4E00 && u <= 0x9FFF) || (u >= 0x3400 && u <= 0x4DBF) ||
      (u >= 0xF900 && u <= 0xFAFF) || (u >= 0x3005 && u <= 0x3007)) {
    return kKanji;
  }
  // The full-width forms block (letters, digits, signs; its half-width
  // katakana have one-byte codes and never get here) and the full-width space.
  if ((u >= 0xFF01 && u <= 0xFFEF) || u == 0x3000) return kFullWidth;
  return kOther;
}

}  // namespace

std::string TwoByteKinds(std::u16string_view password) {
  bool has[kKinds] = {};
  for (char16_t u : password) {
    if (cipher::AnsiCode(u) < 0) has[KindOf(u)] = true;
  }
  static const char* const kNames[kKinds] = {"kana", "kanji", "full-width forms",
                                             "other two-byte characters"};
  std::vector<const char*> names;
  for (int k = 0; k < kKinds; ++k) {
    if (has[k]) names.push_back(kNames[k]);
  }
  std::string s;
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (k > 0) s += k + 1 == names.size() ? " and " : ", ";
    s += names[k];
  }
  return s;
}

}  // namespace lumenwick::run
