#include "lumenwick/cipher/check_word.h"

#include <string>

#include "lumenwick/cipher/word.h"

namespace lumenwick::cipher {
namespace {

// The stored form of the check word: the last eight characters of "0000000"
// followed by Hex32(T), T = Xor32(checksum, Key2).
std::string ExpectedText(std::uint32_t crc, const Keys& keys) {
  const std::string h = "0000000" + Hex32(Xor32(static_cast<double>(crc), keys.key2));
  return h.substr(h.size() - 8);
}

// Two upper-case hexadecimal digits per stored byte, the last byte first.
std::string CheckText(const std::uint8_t* stored) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (int back = 3; back >= 0; --back) {
    text += kDigits[stored[back] >> 4];
    text += kDigits[stored[back] & 15];
  }
  return text;
}

int HexDigit(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

}  // namespace

std::array<std::uint8_t, 4> CheckWordBytes(std::uint32_t ciphertext_crc, const Keys& keys) {
  const std::string h = ExpectedText(ciphertext_crc, keys);
  std::array<std::uint8_t, 4> bytes{};
  // Two hexadecimal digits a byte, the first pair at the highest offset.
  for (int pair = 0; pair < 4; ++pair) {
    bytes[3 - pair] =
        static_cast<std::uint8_t>(HexDigit(h[2 * pair]) * 16 + HexDigit(h[2 * pair + 1]));
  }
  return bytes;
}

bool CheckWordMatches(std::uint32_t ciphertext_crc, const std::uint8_t* stored, const Keys& keys) {
  return ExpectedText(ciphertext_crc, keys) == CheckText(stored);
}

}  // namespace lumenwick::cipher
