/*
 * Computes CRC-32 checksums and joins those of two adjacent ranges without rereading their bytes.
 * GetCRC goes through the row that BestCrcRow picks, while the bytewise and sliced forms work
 * directly from the shared tables.
 */
#include "lumenwick/cipher/crc.h"

#include <algorithm>
#include <array>
#include <vector>

#include "crc/crc_kernels.h"
#include "lumenwick/cipher/detail/crc_detail.h"
#include "lumenwick/cipher/detail/crc_rows.h"

namespace lumenwick::cipher {
namespace detail {
using crc::kTables;

const std::uint32_t* CRCTable() { return kTables[0].data(); }

std::uint32_t Crc32Plain(std::span<const std::uint8_t> data) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::uint8_t v : data) c = kTables[0][(c ^ v) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::uint32_t Crc32Sliced(std::span<const std::uint8_t> data) {
  return crc::Slice8Raw(0xFFFFFFFFu, data.data(), data.size()) ^ 0xFFFFFFFFu;
}

using crc::MulModP;

namespace {

// x^(8n) modulo the polynomial: n zero bytes appended to a register.
std::uint32_t ZeroBytesOperator(std::uint64_t n) {
  std::uint32_t square = 1u << 23;  // x^8
  std::uint32_t result = 1u << 31;  // x^0
  // Square and multiply: n = 5 multiplies x^8 by x^32. For n = 0 the result stays x^0, which
  // changes nothing.
  for (; n != 0; n >>= 1) {
    if (n & 1) result = MulModP(result, square);
    square = MulModP(square, square);
  }
  return result;
}

}  // namespace

std::uint32_t Crc32Combine(std::uint32_t crc_a, std::uint32_t crc_b, std::uint64_t length_b) {
  // Moves the first range's CRC past length_b bytes, then adds the second's. The inversions at
  // both ends cancel out, so finished CRCs can be passed in directly.
  return MulModP(ZeroBytesOperator(length_b), crc_a) ^ crc_b;
}

}  // namespace detail


std::uint32_t GetCRC(std::span<const std::uint8_t> data) {
  return detail::BestCrcRow().update(0, data.data(), data.size());
}

}  // namespace lumenwick::cipher
