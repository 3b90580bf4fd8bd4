// Carry-less multiply folding, 16-byte lanes (PCLMULQDQ), x86 only; built
// with a target attribute so that the rest of the build needs no flags.
#include "crc_kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace lumenwick::cipher::detail::crc {
namespace {

#define LUMENWICK_PCLMUL __attribute__((target("pclmul,sse4.1")))

LUMENWICK_PCLMUL inline __m128i Constants(FoldConstants k) {
  return _mm_set_epi32(0, static_cast<int>(k.high), 0, static_cast<int>(k.low));
}

// X x^F reduced to 95 bits (see FoldBy), added to the chunk F bits on.
LUMENWICK_PCLMUL inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00),
                                     _mm_clmulepi64_si128(x, k, 0x11)),
                       next);
}

LUMENWICK_PCLMUL inline __m128i Load(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

}  // namespace

// From 64 bytes on: the register is added to the first four bytes (the
// register over a stream from state s equals the register from 0 over the
// stream with s added to its first four bytes), four lanes fold 64 bytes at a
// time, then into one lane, which is 16 bytes congruent to everything before
// them; the table update finishes from state 0.
LUMENWICK_PCLMUL std::uint32_t Pclmul(std::uint32_t crc, const std::uint8_t* p, std::size_t n) {
  std::uint32_t state = ~crc;
  if (n < 64) return ~Slice8Raw(state, p, n);
  const __m128i k512 = Constants(FoldBy(512));
  const __m128i k128 = Constants(FoldBy(128));
  __m128i x0 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(state)));
  __m128i x1 = Load(p + 16), x2 = Load(p + 32), x3 = Load(p + 48);
  p += 64;
  n -= 64;
  for (; n >= 64; p += 64, n -= 64) {
    x0 = Fold(x0, k512, Load(p));
    x1 = Fold(x1, k512, Load(p + 16));
    x2 = Fold(x2, k512, Load(p + 32));
    x3 = Fold(x3, k512, Load(p + 48));
  }
  __m128i x = Fold(Fold(Fold(x0, k128, x1), k128, x2), k128, x3);
  for (; n >= 16; p += 16, n -= 16) x = Fold(x, k128, Load(p));
  alignas(16) std::uint8_t last[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(last), x);
  state = Slice8Raw(0, last, 16);
  return ~Slice8Raw(state, p, n);
}

bool HasPclmul() {
  __builtin_cpu_init();  // also when asked from a static initializer
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

}  // namespace lumenwick::cipher::detail::crc
#endif
