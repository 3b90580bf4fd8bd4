// Carry-less multiply folding over 32- and 64-byte registers (VPCLMULQDQ),
// x86 only, built with target attributes.
#include "crc_kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace lumenwick::cipher::detail::crc {
namespace {

#define LUMENWICK_VPCLMUL512 \
  __attribute__((target("avx512f,avx512vl,avx512bw,vpclmulqdq,pclmul,sse4.1")))
#define LUMENWICK_VPCLMUL256 __attribute__((target("avx2,vpclmulqdq,pclmul,sse4.1")))

LUMENWICK_VPCLMUL512 inline __m512i Constants512(FoldConstants k) {
  const auto h = static_cast<long long>(k.high), l = static_cast<long long>(k.low);
  return _mm512_set_epi64(h, l, h, l, h, l, h, l);
}

// Four 16-byte lanes at once, each as in the 16-byte fold.
LUMENWICK_VPCLMUL512 inline __m512i Fold512(__m512i x, __m512i k, __m512i next) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00),
                                   _mm512_clmulepi64_epi128(x, k, 0x11), next, 0x96);
}

LUMENWICK_VPCLMUL512 inline __m512i Load512(const std::uint8_t* p) {
  return _mm512_loadu_si512(p);
}

LUMENWICK_VPCLMUL256 inline __m256i Constants256(FoldConstants k) {
  const __m128i c = _mm_set_epi32(0, static_cast<int>(k.high), 0, static_cast<int>(k.low));
  return _mm256_broadcastsi128_si256(c);
}

LUMENWICK_VPCLMUL256 inline __m256i Fold256(__m256i x, __m256i k, __m256i next) {
  return _mm256_xor_si256(_mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x00),
                                           _mm256_clmulepi64_epi128(x, k, 0x11)),
                          next);
}

LUMENWICK_VPCLMUL256 inline __m256i Load256(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

LUMENWICK_VPCLMUL256 inline __m128i Fold128(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00),
                                     _mm_clmulepi64_si128(x, k, 0x11)),
                       next);
}

// Lanes at byte 0, 16, 32, ... of a register folded onto its last lane, then
// the rest in 16-byte steps and the table update from state 0, as in the
// 16-byte row.
LUMENWICK_VPCLMUL256 inline std::uint32_t Finish(__m128i x, const std::uint8_t* p, std::size_t n) {
  const __m128i k128 = _mm_set_epi32(0, static_cast<int>(FoldBy(128).high), 0,
                                     static_cast<int>(FoldBy(128).low));
  for (; n >= 16; p += 16, n -= 16) {
    x = Fold128(x, k128, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  alignas(16) std::uint8_t last[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(last), x);
  return ~Slice8Raw(Slice8Raw(0, last, 16), p, n);
}

}  // namespace

// Four 64-byte registers fold 256 bytes a step (each by 2048 bits), then into
// one register (by 512 bits), whose four lanes fold onto the last.
LUMENWICK_VPCLMUL512 std::uint32_t Vpclmul512(std::uint32_t crc, const std::uint8_t* p,
                                              std::size_t n) {
  if (n < 256) return Pclmul(crc, p, n);
  const __m512i k2048 = Constants512(FoldBy(2048));
  const __m512i k512 = Constants512(FoldBy(512));
  __m512i x0 = _mm512_xor_si512(Load512(p), _mm512_zextsi128_si512(_mm_cvtsi32_si128(
                                                static_cast<int>(~crc))));
  __m512i x1 = Load512(p + 64), x2 = Load512(p + 128), x3 = Load512(p + 192);
  p += 256;
  n -= 256;
  for (; n >= 256; p += 256, n -= 256) {
    x0 = Fold512(x0, k2048, Load512(p));
    x1 = Fold512(x1, k2048, Load512(p + 64));
    x2 = Fold512(x2, k2048, Load512(p + 128));
    x3 = Fold512(x3, k2048, Load512(p + 192));
  }
  __m512i x = Fold512(Fold512(Fold512(x0, k512, x1), k512, x2), k512, x3);
  for (; n >= 64; p += 64, n -= 64) x = Fold512(x, k512, Load512(p));
  // Lane l moves by 16 (3 - l) bytes onto lane 3; lane 3 stays.
  const FoldConstants f384 = FoldBy(384), f256 = FoldBy(256), f128 = FoldBy(128);
  const __m512i k_tail = _mm512_set_epi64(0, 0, static_cast<long long>(f128.high),
                                          static_cast<long long>(f128.low),
                                          static_cast<long long>(f256.high),
                                          static_cast<long long>(f256.low),
                                          static_cast<long long>(f384.high),
                                          static_cast<long long>(f384.low));
  const __m512i folded = _mm512_xor_si512(_mm512_clmulepi64_epi128(x, k_tail, 0x00),
                                          _mm512_clmulepi64_epi128(x, k_tail, 0x11));
  // Lane 3's products are zero: keep its own value instead.
  const __m512i all = _mm512_mask_blend_epi64(0xC0, folded, x);
  alignas(64) __m128i lanes[4];
  _mm512_store_si512(lanes, all);
  const __m128i one =
      _mm_xor_si128(_mm_xor_si128(lanes[0], lanes[1]), _mm_xor_si128(lanes[2], lanes[3]));
  return Finish(one, p, n);
}

bool HasVpclmul512() {
  __builtin_cpu_init();  // also when asked from a static initializer
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
         __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("vpclmulqdq") &&
         HasPclmul();
}

// Four 32-byte registers fold 128 bytes a step (each by 1024 bits).
LUMENWICK_VPCLMUL256 std::uint32_t Vpclmul256(std::uint32_t crc, const std::uint8_t* p,
                                              std::size_t n) {
  if (n < 128) return Pclmul(crc, p, n);
  const __m256i k1024 = Constants256(FoldBy(1024));
  const __m256i k256 = Constants256(FoldBy(256));
  __m256i x0 = _mm256_xor_si256(
      Load256(p), _mm256_castsi128_si256(_mm_cvtsi32_si128(static_cast<int>(~crc))));
  __m256i x1 = Load256(p + 32), x2 = Load256(p + 64), x3 = Load256(p + 96);
  p += 128;
  n -= 128;
  for (; n >= 128; p += 128, n -= 128) {
    x0 = Fold256(x0, k1024, Load256(p));
    x1 = Fold256(x1, k1024, Load256(p + 32));
    x2 = Fold256(x2, k1024, Load256(p + 64));
    x3 = Fold256(x3, k1024, Load256(p + 96));
  }
  __m256i x = Fold256(Fold256(Fold256(x0, k256, x1), k256, x2), k256, x3);
  for (; n >= 32; p += 32, n -= 32) x = Fold256(x, k256, Load256(p));
  const __m128i k128 = _mm_set_epi32(0, static_cast<int>(FoldBy(128).high), 0,
                                     static_cast<int>(FoldBy(128).low));
  return Finish(Fold128(_mm256_castsi256_si128(x), k128, _mm256_extracti128_si256(x, 1)), p, n);
}

bool HasVpclmul256() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("vpclmulqdq") && HasPclmul();
}

}  // namespace lumenwick::cipher::detail::crc
#endif
