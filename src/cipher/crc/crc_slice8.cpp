// The portable row: eight table lookups per eight bytes.
#include "crc_kernels.h"

namespace lumenwick::cipher::detail::crc {

std::uint32_t Slice8Raw(std::uint32_t c, const std::uint8_t* p, std::size_t n) {
  while (n >= 8) {
    // Byte by byte, so that the host's byte order does not matter.
    const std::uint32_t lo = c ^ (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                  std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24);
    c = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^
        kTables[4][lo >> 24] ^ kTables[3][p[4]] ^ kTables[2][p[5]] ^ kTables[1][p[6]] ^
        kTables[0][p[7]];
    p += 8;
    n -= 8;
  }
  for (; n > 0; --n, ++p) c = kTables[0][(c ^ *p) & 0xFF] ^ (c >> 8);
  return c;
}

std::uint32_t Slice8(std::uint32_t crc, const std::uint8_t* p, std::size_t n) {
  return ~Slice8Raw(~crc, p, n);
}

}  // namespace lumenwick::cipher::detail::crc
