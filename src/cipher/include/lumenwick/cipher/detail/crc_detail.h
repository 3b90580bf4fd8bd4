#pragma once
// The two CRC-32 updates, exposed so that tests can hold them against each other.
#include <cstdint>
#include <span>

namespace lumenwick::cipher::detail {

// The 256 entries of the byte-wise table.
const std::uint32_t* CRCTable();
// One table lookup per byte.
std::uint32_t Crc32Plain(std::span<const std::uint8_t> data);
// Eight bytes per step; the value GetCRC returns.
std::uint32_t Crc32Sliced(std::span<const std::uint8_t> data);
// The CRC of A followed by B from the CRCs of A and B and the length of B.
std::uint32_t Crc32Combine(std::uint32_t crc_a, std::uint32_t crc_b, std::uint64_t length_b);

}  // namespace lumenwick::cipher::detail
