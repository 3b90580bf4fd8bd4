#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumenwick::cipher {

// What an in-place encryption adds to the plain data at most: the padding
// and the check word.
inline constexpr std::size_t kEncryptionSpare = 8;

// A zero-filled buffer of `size` bytes with room for `spare` more, made
// quickly also when it is large.
std::vector<std::uint8_t> ZeroedBuffer(std::size_t size, std::size_t spare = 0);

}  // namespace lumenwick::cipher
