#pragma once
// The CRC rows' functions and what they share. Private to the core.
#include <array>
#include <cstddef>
#include <cstdint>

namespace lumenwick::cipher::detail::crc {

inline constexpr std::uint32_t kPolynomial = 0xEDB88320u;

// Table 0 is the usual one; table t advances a byte by t further zero bytes,
// which lets slicing-by-8 take eight bytes per step.
constexpr std::array<std::array<std::uint32_t, 256>, 8> BuildTables() {
  std::array<std::array<std::uint32_t, 256>, 8> t{};
  for (std::uint32_t k = 0; k < 256; ++k) {
    std::uint32_t c = k;
    for (int b = 0; b < 8; ++b) c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
    t[0][k] = c;
  }
  for (std::size_t s = 1; s < 8; ++s) {
    for (std::uint32_t k = 0; k < 256; ++k) t[s][k] = (t[s - 1][k] >> 8) ^ t[0][t[s - 1][k] & 0xFF];
  }
  return t;
}

// Built at compile time, so it is filled before any call and never changes.
inline constexpr auto kTables = BuildTables();
static_assert(kTables[0][1] == 0x77073096u && kTables[0][128] == 0xEDB88320u &&
              kTables[0][255] == 0x2D02EF8Du);

// The register without the inversions at both ends, advanced over the bytes
// by slicing-by-8. The folding rows finish with it.
std::uint32_t Slice8Raw(std::uint32_t state, const std::uint8_t* p, std::size_t n);

std::uint32_t Slice8(std::uint32_t crc, const std::uint8_t* p, std::size_t n);

// Product of two polynomials modulo the CRC polynomial, in the reflected bit
// order of the register (bit 31 is x^0, bit 0 is x^31).
constexpr std::uint32_t MulModP(std::uint32_t a, std::uint32_t b) {
  std::uint32_t product = 0;
  for (std::uint32_t m = 1u << 31; m != 0; m >>= 1) {
    if (a & m) product ^= b;
    b = (b & 1) ? (b >> 1) ^ kPolynomial : b >> 1;
  }
  return product;
}

// x^e modulo the polynomial, reflected.
constexpr std::uint32_t XPow(unsigned e) {
  std::uint32_t result = 1u << 31;  // x^0
  std::uint32_t square = 1u << 30;  // x^1
  for (; e != 0; e >>= 1) {
    if (e & 1) result = MulModP(result, square);
    square = MulModP(square, square);
  }
  return result;
}

// Folding a 16-byte chunk X forward by F bits. Loaded little-endian, bit t of
// X stands for x^(127-t): its low 64 bits L are the earlier, higher half, so
// X = L x^64 + H and X x^F = L x^(F+64) + H x^F. A carry-less product of a
// 64-bit half (bit t for x^(63-t)) with a reflected 32-bit constant K (bit u
// for x^(31-u)) has bit t for x^(94-t) of the product, which is where the
// chunk F bits on wants x^(127-t) of product times x^33. So the constants are
// x^(F+31) for L and x^(F-33) for H, reduced modulo the polynomial: the
// folded value is congruent to X x^F, and the register over the folded
// stream equals the register over the original one.
struct FoldConstants {
  std::uint64_t low;   // multiplies L
  std::uint64_t high;  // multiplies H
};
constexpr FoldConstants FoldBy(unsigned bits) { return {XPow(bits + 31), XPow(bits - 33)}; }

#if defined(__x86_64__) || defined(__i386__)
std::uint32_t Pclmul(std::uint32_t crc, const std::uint8_t* p, std::size_t n);
bool HasPclmul();
std::uint32_t Vpclmul512(std::uint32_t crc, const std::uint8_t* p, std::size_t n);
bool HasVpclmul512();
std::uint32_t Vpclmul256(std::uint32_t crc, const std::uint8_t* p, std::size_t n);
bool HasVpclmul256();
#endif

}  // namespace lumenwick::cipher::detail::crc
