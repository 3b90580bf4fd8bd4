#pragma once
// The layout around the blocks: the padding and the 4-byte check word after
// the ciphertext.
#include <array>
#include <cstdint>

#include "lumenwick/cipher/keys.h"

namespace lumenwick::cipher {

// N for plain data of `plain_length` bytes (>= 1): the length padded by 1 to
// 4 bytes to a multiple of 4. The last padded byte holds the pad count, the
// bytes between are 0.
inline std::uint64_t PaddedLength(std::uint64_t plain_length) {
  return plain_length + (4 - plain_length % 4);
}

// The check word's four bytes in file order, for the CRC-32 of the ciphertext.
std::array<std::uint8_t, 4> CheckWordBytes(std::uint32_t ciphertext_crc, const Keys& keys);

// Whether the four stored bytes (file order) are the check word for the
// CRC-32 of the ciphertext, compared as the check text.
bool CheckWordMatches(std::uint32_t ciphertext_crc, const std::uint8_t* stored, const Keys& keys);

}  // namespace lumenwick::cipher
