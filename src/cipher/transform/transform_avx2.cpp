// 8 blocks per step in 256-bit registers (AVX2), x86 only, built with a
// target attribute; the lanes compute what the portable row computes.
#include "transform_kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace lumenwick::cipher::detail::kernels {
namespace {

// Runs the block transform eight blocks at a time, one block in each 32-bit lane, and tells
// whether this CPU can do so. Avx2 passes RowGroups<Avx2Row> to Run, through which Groups is
// reached: there each lane derives a key byte from its block's descending index, makes two
// rotation counts of it, and takes the data word through xors and rotations with the two shared
// keys. HasAvx2 must have returned true before Avx2 is called, because the target attribute admits
// AVX2 instructions whatever the rest of the build is limited to.
#define LUMENWICK_AVX2 __attribute__((target("avx2")))

constexpr int kLanes = 8;

LUMENWICK_AVX2 inline __m256i Load(const std::uint32_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

LUMENWICK_AVX2 inline __m256i Rotr(__m256i v, __m256i s) {
  // For s = 0 the left shift is by 32, which this instruction turns into 0, so the result is still
  // v; s has to stay within 0..32.
  return _mm256_or_si256(_mm256_srlv_epi32(v, s),
                         _mm256_sllv_epi32(v, _mm256_sub_epi32(_mm256_set1_epi32(32), s)));
}

LUMENWICK_AVX2 inline __m256i Rotl(__m256i v, __m256i s) {
  return _mm256_or_si256(_mm256_sllv_epi32(v, s),
                         _mm256_srlv_epi32(v, _mm256_sub_epi32(_mm256_set1_epi32(32), s)));
}

// The group loop in its four forms; RowGroups picks one per run of blocks.
struct Avx2Row {
  // The digit weights are set once per call, so every block's index must have the same number of
  // digits; a run may not cross from 100 to 98.
  template <bool kTen, bool kEncrypt>
  LUMENWICK_AVX2 static void Groups(const KernelSetup& s, int digits, std::int64_t first,
                           std::int64_t groups, const std::uint8_t* in, std::uint8_t* out) {
  const __m256i two_t = _mm256_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14);
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i p1 = _mm256_set1_epi32(static_cast<int>(Pow10(digits - 1)));
  const __m256i p2 = _mm256_set1_epi32(static_cast<int>(kTen ? kE8 : Pow10(digits - 2)));
  const __m256i key1 = _mm256_set1_epi32(static_cast<int>(s.key1));
  const __m256i key2 = _mm256_set1_epi32(static_cast<int>(s.key2));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i low_dwords = _mm256_set1_epi64x(0xFFFFFFFF);
  const __m256i c255 = _mm256_set1_epi32(255), c31 = _mm256_set1_epi32(31);
  const __m256i c7 = _mm256_set1_epi32(7), c10 = _mm256_set1_epi32(10);
  const __m256i c100 = _mm256_set1_epi32(100), c205 = _mm256_set1_epi32(205);
  // Plain bytes 11 22 33 44 (hex) become the word 0x33114422. The shuffle works inside each
  // 128-bit half, hence the pattern given twice.
  const __m256i to_word = _mm256_setr_epi32(0x02000301, 0x06040705, 0x0A080B09, 0x0E0C0F0D,
                                            0x02000301, 0x06040705, 0x0A080B09, 0x0E0C0F0D);
  const __m256i to_plain = _mm256_setr_epi32(0x01030002, 0x05070406, 0x090B080A, 0x0D0F0C0E,
                                             0x01030002, 0x05070406, 0x090B080A, 0x0D0F0C0E);
  GroupDigits dg;
  std::uint64_t x = static_cast<std::uint64_t>(first % s.n);
  for (std::int64_t g = 0; g < groups; ++g, in += 4 * kLanes, out += 4 * kLanes) {
    const std::int64_t b0 = first + g * kLanes;
    dg.At(s.last_index - 2 * static_cast<std::uint64_t>(b0));
    __m256i u = _mm256_sub_epi32(_mm256_set1_epi32(static_cast<int>(dg.u0)), two_t);
    // Indices fall by 2 per lane: with u0 = 5 lane 3 gets -1, which becomes 99 and takes dg.lo in
    // place of dg.hi. The largest step is 14, so one borrow is enough.
    const __m256i borrow = _mm256_cmpgt_epi32(zero, u);
    u = _mm256_add_epi32(u, _mm256_and_si256(borrow, c100));
    const __m256i c = _mm256_blendv_epi8(_mm256_set1_epi32(static_cast<int>(dg.hi)),
                                         _mm256_set1_epi32(static_cast<int>(dg.lo)), borrow);
    const __m256i d1 = _mm256_srli_epi32(_mm256_mullo_epi32(u, c205), 11);
    const __m256i d0 = _mm256_sub_epi32(u, _mm256_mullo_epi32(d1, c10));
    __m256i num;
    if constexpr (kTen) {
      // The last digit would weigh 10^9 here, and 9 * 10^9 does not fit 32 bits; only the
      // remainder part enters num, and d0 * q_e9 is added after the division.
      num = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(d0, Load(&s.r_e9[x])),
                                              _mm256_mullo_epi32(d1, p2)),
                             c);
    } else {
      num = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(d0, p1), _mm256_mullo_epi32(d1, p2)),
                             c);
    }
    // Loads run from x to x + 7 without wrapping, so the tables must continue past entry n - 1
    // with their first entries again.
    const __m256i mul = Load(&s.div_mul[x]), shift = Load(&s.div_shift[x]);
    // The 32 x 32-bit multiply sees only even lanes, so odd lanes are moved down and divided
    // separately. The mask is needed because the 64-bit shift would otherwise read the odd lane's
    // count as part of its own.
    const __m256i q_even =
        _mm256_srlv_epi64(_mm256_mul_epu32(num, mul), _mm256_and_si256(shift, low_dwords));
    const __m256i q_odd = _mm256_srlv_epi64(
        _mm256_mul_epu32(_mm256_srli_epi64(num, 32), _mm256_srli_epi64(mul, 32)),
        _mm256_srli_epi64(shift, 32));
    __m256i q = _mm256_blend_epi32(q_even, _mm256_slli_epi64(q_odd, 32), 0xAA);
    if constexpr (kTen) q = _mm256_add_epi32(q, _mm256_mullo_epi32(d0, Load(&s.q_e9[x])));
    const __m256i k = _mm256_xor_si256(_mm256_and_si256(q, c255), Load(&s.code[x]));
    const __m256i a3 = _mm256_sub_epi32(
        k, _mm256_mullo_epi32(_mm256_srli_epi32(_mm256_mullo_epi32(k, Load(&s.mirror_recip[x])), 16),
                              Load(&s.mirror[x])));
    // Four times the block number counts only mod 32, so the block number mod 8 is enough.
    const __m256i b_mod8 = _mm256_and_si256(
        _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(b0 & 7)), lane), c7);
    const __m256i s1 = _mm256_and_si256(
        _mm256_sub_epi32(_mm256_sub_epi32(k, _mm256_slli_epi32(b_mod8, 2)), a3), c31);
    const __m256i s2 = _mm256_and_si256(_mm256_xor_si256(k, Load(&s.j[x])), c31);
    const __m256i data = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    __m256i result;
    if constexpr (kEncrypt) {
      const __m256i w = _mm256_shuffle_epi8(data, to_word);
      const __m256i x3 = Rotr(_mm256_xor_si256(w, key2), s1);
      const __m256i x5 = Rotr(_mm256_xor_si256(x3, key1), s2);
      result = _mm256_sub_epi32(zero, _mm256_xor_si256(x5, key2));
    } else {
      // Undoes encryption in reverse order: negation first, then s2 before s1.
      const __m256i z2 = Rotl(_mm256_xor_si256(_mm256_sub_epi32(zero, data), key2), s2);
      const __m256i z5 = Rotl(_mm256_xor_si256(z2, key1), s1);
      result = _mm256_shuffle_epi8(_mm256_xor_si256(z5, key2), to_plain);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), result);
    // A remainder, not one subtraction, since n may be below 8: n = 3 and x = 1 give 9, then 0.
    x += kLanes;
    if (x >= static_cast<std::uint64_t>(s.n)) x %= static_cast<std::uint64_t>(s.n);
  }
}
};

}  // namespace

void Avx2(const KernelSetup& s, Direction d, std::int64_t first, std::int64_t count,
          const std::uint8_t* in, std::uint8_t* out) {
  Run(s, d, first, count, in, out, kLanes, RowGroups<Avx2Row>);
}

bool HasAvx2() {
  __builtin_cpu_init();  // also when asked from a static initializer
  return __builtin_cpu_supports("avx2");
}

}  // namespace lumenwick::cipher::detail::kernels
#endif
