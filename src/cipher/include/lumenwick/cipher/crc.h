#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace lumenwick::cipher {

// CRC-32 (IEEE, reflected) of the buffer as unsigned decimal text.
std::string GetCRC(std::span<const std::uint8_t> data);
// The same value as a number, for callers that need no text.
std::uint32_t Crc32(std::span<const std::uint8_t> data);

}  // namespace lumenwick::cipher
