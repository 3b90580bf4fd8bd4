#include "lumenwick/cipher/crc.h"

#include <algorithm>
#include <array>
#include <vector>

#include "lumenwick/cipher/detail/crc_detail.h"
#include "lumenwick/cipher/detail/crc_rows.h"
#include "lumenwick/cipher/worker.h"

namespace lumenwick::cipher {
namespace detail {
namespace {

constexpr std::uint32_t kPolynomial = 0xEDB88320u;

// Table 0 is the usual one; table t advances a byte by t further zero bytes,
// which lets the fast update take eight bytes per step.
constexpr std::array<std::array<std::uint32_t, 256>, 8> BuildCRCTable() {
  std::array<std::array<std::uint32_t, 256>, 8> t{};
  for (std::uint32_t k = 0; k < 256; ++k) {
    std::uint32_t c = k;
    for (int b = 0; b < 8; ++b) c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
    t[0][k] = c;
  }
  for (std::size_t s = 1; s < 8; ++s) {
    for (std::uint32_t k = 0; k < 256; ++k) {
      t[s][k] = (t[s - 1][k] >> 8) ^ t[0][t[s - 1][k] & 0xFF];
    }
  }
  return t;
}

// Built at compile time, so it is filled before any call and never changes.
constexpr auto kTables = BuildCRCTable();
static_assert(kTables[0][1] == 0x77073096u && kTables[0][128] == 0xEDB88320u &&
              kTables[0][255] == 0x2D02EF8Du);

}  // namespace

const std::uint32_t* CRCTable() { return kTables[0].data(); }

std::uint32_t Crc32Plain(std::span<const std::uint8_t> data) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::uint8_t v : data) c = kTables[0][(c ^ v) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::uint32_t Crc32Sliced(std::span<const std::uint8_t> data) {
  std::uint32_t c = 0xFFFFFFFFu;
  const std::uint8_t* p = data.data();
  std::size_t n = data.size();
  while (n >= 8) {
    // Byte by byte, so that the host's byte order does not matter.
    const std::uint32_t lo =
        c ^ (static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
             static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
    c = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^
        kTables[4][lo >> 24] ^ kTables[3][p[4]] ^ kTables[2][p[5]] ^ kTables[1][p[6]] ^
        kTables[0][p[7]];
    p += 8;
    n -= 8;
  }
  for (; n > 0; --n, ++p) c = kTables[0][(c ^ *p) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

namespace {

// Product of two polynomials modulo the CRC polynomial, in the reflected bit
// order of the register (bit 31 is x^0).
std::uint32_t MulModP(std::uint32_t a, std::uint32_t b) {
  std::uint32_t product = 0;
  for (std::uint32_t m = 1u << 31; m != 0; m >>= 1) {
    if (a & m) product ^= b;
    b = (b & 1) ? (b >> 1) ^ kPolynomial : b >> 1;
  }
  return product;
}

// x^(8n) modulo the polynomial: n zero bytes appended to a register.
std::uint32_t ZeroBytesOperator(std::uint64_t n) {
  std::uint32_t square = 1u << 23;  // x^8
  std::uint32_t result = 1u << 31;  // x^0
  for (; n != 0; n >>= 1) {
    if (n & 1) result = MulModP(result, square);
    square = MulModP(square, square);
  }
  return result;
}

constexpr std::size_t kParallelMin = std::size_t{8} << 20;

}  // namespace

std::uint32_t Crc32Combine(std::uint32_t crc_a, std::uint32_t crc_b, std::uint64_t length_b) {
  return MulModP(ZeroBytesOperator(length_b), crc_a) ^ crc_b;
}

std::uint32_t Crc32Parallel(std::span<const std::uint8_t> data, int threads) {
  threads = WorkerThreads(threads);
  if (threads == 1 || data.size() < kParallelMin) return Crc32(data);
  const std::size_t piece = (data.size() + threads - 1) / threads;
  const std::size_t pieces = (data.size() + piece - 1) / piece;
  std::vector<std::uint32_t> crcs(pieces, 0);
  const auto part = [&](std::size_t p) {
    const std::size_t first = p * piece;
    return data.subspan(first, std::min(piece, data.size() - first));
  };
  PieceRun run;
  run.pieces = static_cast<std::int64_t>(pieces);
  run.threads = threads;
  run.task = [&](std::int64_t p, int) { crcs[p] = Crc32(part(p)); };
  RunPieces(run);
  std::uint32_t crc = crcs[0];
  for (std::size_t p = 1; p < pieces; ++p) crc = Crc32Combine(crc, crcs[p], part(p).size());
  return crc;
}

}  // namespace detail

std::string GetCRC(std::span<const std::uint8_t> data) { return std::to_string(Crc32(data)); }

std::uint32_t Crc32(std::span<const std::uint8_t> data) {
  return detail::BestCrcRow().update(0, data.data(), data.size());
}

}  // namespace lumenwick::cipher
