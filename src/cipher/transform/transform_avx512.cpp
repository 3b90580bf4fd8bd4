// 16 blocks per step in 512-bit registers (AVX-512F/BW), x86 only, built with
// a target attribute; the lanes compute what the portable row computes.
#include "transform_kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

// GCC 12's own AVX-512 intrinsics start from an undefined register and warn
// about it when inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

namespace lumenwick::cipher::detail::kernels {
namespace {

// Builds the sixteen-lane kernel from 512-bit operations with the same names and meanings as the
// AVX2 ones, so the same lane body compiles against them. Comparisons here give a bit mask instead
// of a vector, and rotations are single instructions. The CPU check at the end must pass before
// the kernel runs.
#define LUMENWICK_LANES_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,avx2")))
// Inlining is forced, so a function that calls these needs a target with the same features, or the
// compiler rejects the call.
#define LUMENWICK_LANE_OP \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx2"), always_inline)) static inline

struct Lanes {
  using V = __m512i;
  using Mask = __mmask16;
  static constexpr int kLanes = 16;
  LUMENWICK_LANE_OP V Set1(int a) { return _mm512_set1_epi32(a); }
  LUMENWICK_LANE_OP V Zero() { return _mm512_setzero_si512(); }
  LUMENWICK_LANE_OP V Iota() {
    return _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  }
  // The intrinsic takes its highest word first, hence the reversed arguments: `a` lands in lane 0
  // of each 128-bit part.
  LUMENWICK_LANE_OP V Repeat128(int a, int b, int c, int d) { return _mm512_set4_epi32(d, c, b, a); }
  LUMENWICK_LANE_OP V Load(const std::uint32_t* p) { return _mm512_loadu_si512(p); }
  LUMENWICK_LANE_OP V LoadBytes(const std::uint8_t* p) { return _mm512_loadu_si512(p); }
  LUMENWICK_LANE_OP void Store(std::uint8_t* p, V v) { _mm512_storeu_si512(p, v); }
  LUMENWICK_LANE_OP V Add(V a, V b) { return _mm512_add_epi32(a, b); }
  LUMENWICK_LANE_OP V Sub(V a, V b) { return _mm512_sub_epi32(a, b); }
  LUMENWICK_LANE_OP V MulLo(V a, V b) { return _mm512_mullo_epi32(a, b); }
  LUMENWICK_LANE_OP V And(V a, V b) { return _mm512_and_si512(a, b); }
  LUMENWICK_LANE_OP V Xor(V a, V b) { return _mm512_xor_si512(a, b); }
  template <int n>
  LUMENWICK_LANE_OP V ShiftLeft32(V a) { return _mm512_slli_epi32(a, n); }
  template <int n>
  LUMENWICK_LANE_OP V ShiftRight32(V a) { return _mm512_srli_epi32(a, n); }
  template <int n>
  LUMENWICK_LANE_OP V ShiftRight64(V a) { return _mm512_srli_epi64(a, n); }
  LUMENWICK_LANE_OP V ShiftRightEach32(V a, V s) { return _mm512_srlv_epi32(a, s); }
  LUMENWICK_LANE_OP V MulEvenU32(V a, V b) { return _mm512_mul_epu32(a, b); }
  // Bits 1, 3 up to 15 of 0xAAAA are set, so odd lanes come from `odd`. The high half of a 64-bit
  // product already sits in an odd lane.
  LUMENWICK_LANE_OP V OddFrom(V even, V odd) { return _mm512_mask_blend_epi32(0xAAAA, even, odd); }
  // Bit k of the result is set when lane k, read as signed, is below zero; 0x80000000 counts as
  // negative, 0 does not.
  LUMENWICK_LANE_OP Mask Negative(V a) { return _mm512_cmplt_epi32_mask(a, Zero()); }
  LUMENWICK_LANE_OP V Select(Mask m, V unset, V set) { return _mm512_mask_blend_epi32(m, unset, set); }
  // Indexes reach only within their own 128-bit part, and an index byte with its top bit set
  // yields zero. This byte shuffle is what needs AVX-512BW.
  LUMENWICK_LANE_OP V ShuffleBytes(V a, V order) { return _mm512_shuffle_epi8(a, order); }
  // The count is taken modulo 32, so 0 and 32 both return v, as the shift pair of the AVX2 lanes
  // does.
  LUMENWICK_LANE_OP V Rotr(V v, V s) { return _mm512_rorv_epi32(v, s); }
  LUMENWICK_LANE_OP V Rotl(V v, V s) { return _mm512_rolv_epi32(v, s); }
};

#include "transform_lanes_body.h"

#undef LUMENWICK_LANE_OP
#undef LUMENWICK_LANES_TARGET

}  // namespace

void Avx512(const KernelSetup& s, Direction d, std::int64_t first, std::int64_t count,
            const std::uint8_t* in, std::uint8_t* out) {
  Run(s, d, first, count, in, out, Lanes::kLanes, RowGroups<LanesRow>);
}

// All three features are required because the target attribute lets the compiler emit instructions
// from each of them, even where no intrinsic asks for one.
bool HasAvx512() {
  __builtin_cpu_init();  // also when asked from a static initializer
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl");
}

}  // namespace lumenwick::cipher::detail::kernels
#endif
