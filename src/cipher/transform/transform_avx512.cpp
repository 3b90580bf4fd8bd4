// 16 blocks per step in 512-bit registers (AVX-512F/BW), x86 only, built with
// a target attribute; the lanes compute what the portable row computes.
#include "transform_kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

// GCC 12's own AVX-512 intrinsics start from an undefined register and warn
// about it when inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace lumenwick::cipher::detail::kernels {
namespace {

// Does the block transform on sixteen blocks per step, one per 32-bit lane, and reports whether
// the CPU has the instructions for it. Control goes from Avx512 through Run and RowGroups to
// Groups, which walks the per-character tables of the shared setup with a cyclic position x while
// the block index counts down. Each group first computes its key bytes and rotation counts, the
// same way for both directions, and only then touches the data. HasAvx512 must have returned true
// before Avx512 is called.
#define LUMENWICK_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx2")))

constexpr int kLanes = 16;

LUMENWICK_AVX512 inline __m512i Load(const std::uint32_t* p) { return _mm512_loadu_si512(p); }

// The group loop in its four forms; RowGroups picks one per run of blocks.
struct Avx512Row {
  // Works on whole groups of 64 bytes only. Each group is loaded in full before it is stored, so
  // in and out may be the same buffer.
  template <bool kTen, bool kEncrypt>
  LUMENWICK_AVX512 static void Groups(const KernelSetup& s, int digits, std::int64_t first,
                             std::int64_t groups, const std::uint8_t* in, std::uint8_t* out) {
  const __m512i two_t =
      _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m512i p1 = _mm512_set1_epi32(static_cast<int>(Pow10(digits - 1)));
  const __m512i p2 = _mm512_set1_epi32(static_cast<int>(kTen ? kE8 : Pow10(digits - 2)));
  const __m512i key1 = _mm512_set1_epi32(static_cast<int>(s.key1));
  const __m512i key2 = _mm512_set1_epi32(static_cast<int>(s.key2));
  const __m512i zero = _mm512_setzero_si512();
  const __m512i low_dwords = _mm512_set1_epi64(0xFFFFFFFF);
  const __m512i c255 = _mm512_set1_epi32(255), c31 = _mm512_set1_epi32(31);
  const __m512i c7 = _mm512_set1_epi32(7), c10 = _mm512_set1_epi32(10);
  const __m512i c100 = _mm512_set1_epi32(100), c205 = _mm512_set1_epi32(205);
  // Input word from bytes +1, +3, +0, +2; plain bytes back in that order.
  const __m512i to_word = _mm512_set4_epi32(0x0E0C0F0D, 0x0A080B09, 0x06040705, 0x02000301);
  // The last argument fills the lowest lane. This undoes to_word: plain byte 0 sits in byte 2 of
  // the word, so index 2 comes first.
  const __m512i to_plain = _mm512_set4_epi32(0x0D0F0C0E, 0x090B080A, 0x05070406, 0x01030002);
  GroupDigits dg;
  std::uint64_t x = static_cast<std::uint64_t>(first % s.n);
  for (std::int64_t g = 0; g < groups; ++g, in += 4 * kLanes, out += 4 * kLanes) {
    const std::int64_t b0 = first + g * kLanes;
    dg.At(s.last_index - 2 * static_cast<std::uint64_t>(b0));
    __m512i u = _mm512_sub_epi32(_mm512_set1_epi32(static_cast<int>(dg.u0)), two_t);
    // One mask bit per lane whose two low digits went below zero. The largest step is 30, so
    // adding 100 once brings them back: u0 = 4 gives -26 in lane 15, then 74.
    const __mmask16 borrow = _mm512_cmplt_epi32_mask(u, zero);
    u = _mm512_mask_add_epi32(u, borrow, u, c100);
    const __m512i c = _mm512_mask_blend_epi32(borrow, _mm512_set1_epi32(static_cast<int>(dg.hi)),
                                              _mm512_set1_epi32(static_cast<int>(dg.lo)));
    // Division by 10 without a divide, exact for 0..99: 74 * 205 = 15170, shifted by 11 gives 7,
    // which leaves 4 for d0.
    const __m512i d1 = _mm512_srli_epi32(_mm512_mullo_epi32(u, c205), 11);
    const __m512i d0 = _mm512_sub_epi32(u, _mm512_mullo_epi32(d1, c10));
    __m512i num;
    if constexpr (kTen) {
      num = _mm512_add_epi32(_mm512_add_epi32(_mm512_mullo_epi32(d0, Load(&s.r_e9[x])),
                                              _mm512_mullo_epi32(d1, p2)),
                             c);
    } else {
      // Builds the index with its digits reversed: for 1274 and digits = 4 this adds 4 * 1000 and
      // 7 * 100 to c, the part from the upper digits.
      num = _mm512_add_epi32(_mm512_add_epi32(_mm512_mullo_epi32(d0, p1), _mm512_mullo_epi32(d1, p2)),
                             c);
    }
    // The multiply-and-shift division is exact only while num is below 2^31; nine digits give at
    // most 999999999.
    const __m512i mul = Load(&s.div_mul[x]), shift = Load(&s.div_shift[x]);
    const __m512i q_even =
        _mm512_srlv_epi64(_mm512_mul_epu32(num, mul), _mm512_and_si512(shift, low_dwords));
    const __m512i q_odd = _mm512_srlv_epi64(
        _mm512_mul_epu32(_mm512_srli_epi64(num, 32), _mm512_srli_epi64(mul, 32)),
        _mm512_srli_epi64(shift, 32));
    __m512i q = _mm512_mask_blend_epi32(0xAAAA, q_even, _mm512_slli_epi64(q_odd, 32));
    // This product may wrap at 32 bits without harm, because only the low byte of q is used below.
    if constexpr (kTen) q = _mm512_add_epi32(q, _mm512_mullo_epi32(d0, Load(&s.q_e9[x])));
    const __m512i k = _mm512_xor_si512(_mm512_and_si512(q, c255), Load(&s.code[x]));
    // k mod mirror through a 16-bit reciprocal: for k = 200, mirror 7 and reciprocal 9363 the
    // quotient is 28 and a3 is 4.
    const __m512i a3 = _mm512_sub_epi32(
        k, _mm512_mullo_epi32(_mm512_srli_epi32(_mm512_mullo_epi32(k, Load(&s.mirror_recip[x])), 16),
                              Load(&s.mirror[x])));
    const __m512i b_mod8 = _mm512_and_si512(
        _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(b0 & 7)), lane), c7);
    // The difference may be negative; the mask takes it mod 32, so k = 5, b_mod8 = 3 and a3 = 1
    // give -8, then 24.
    const __m512i s1 = _mm512_and_si512(
        _mm512_sub_epi32(_mm512_sub_epi32(k, _mm512_slli_epi32(b_mod8, 2)), a3), c31);
    const __m512i s2 = _mm512_and_si512(_mm512_xor_si512(k, Load(&s.j[x])), c31);
    const __m512i data = _mm512_loadu_si512(in);
    if constexpr (kEncrypt) {
      const __m512i w = _mm512_shuffle_epi8(data, to_word);
      const __m512i x3 = _mm512_rorv_epi32(_mm512_xor_si512(w, key2), s1);
      const __m512i x5 = _mm512_rorv_epi32(_mm512_xor_si512(x3, key1), s2);
      // Negation mod 2^32 is its own inverse, which is why decryption starts with the same
      // subtraction from zero.
      _mm512_storeu_si512(out, _mm512_sub_epi32(zero, _mm512_xor_si512(x5, key2)));
    } else {
      const __m512i z2 = _mm512_rolv_epi32(_mm512_xor_si512(_mm512_sub_epi32(zero, data), key2), s2);
      const __m512i z5 = _mm512_rolv_epi32(_mm512_xor_si512(z2, key1), s1);
      _mm512_storeu_si512(out, _mm512_shuffle_epi8(_mm512_xor_si512(z5, key2), to_plain));
    }
    // Keeps x equal to the next group's first block mod n, also when n is below 16: n = 7 and x =
    // 6 give 22, then 1.
    x += kLanes;
    if (x >= static_cast<std::uint64_t>(s.n)) x %= static_cast<std::uint64_t>(s.n);
  }
}
};

}  // namespace

void Avx512(const KernelSetup& s, Direction d, std::int64_t first, std::int64_t count,
            const std::uint8_t* in, std::uint8_t* out) {
  Run(s, d, first, count, in, out, kLanes, RowGroups<Avx512Row>);
}

bool HasAvx512() {
  __builtin_cpu_init();  // also when asked from a static initializer
  // BW is asked for besides F because the 512-bit byte shuffle in Groups belongs to it.
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl");
}

}  // namespace lumenwick::cipher::detail::kernels
#endif
