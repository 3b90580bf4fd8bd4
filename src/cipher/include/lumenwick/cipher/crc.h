#pragma once
#include <cstdint>
#include <span>

namespace lumenwick::cipher {

// CRC-32 (IEEE, reflected) of the buffer. The rules hand it on as decimal
// text that every caller turns back into this number, so none takes the text.
std::uint32_t GetCRC(std::span<const std::uint8_t> data);

}  // namespace lumenwick::cipher
