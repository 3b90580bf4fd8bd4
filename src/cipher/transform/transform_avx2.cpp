// 8 blocks per step in 256-bit registers (AVX2), x86 only, built with a
// target attribute; the lanes compute what the portable row computes.
#include "transform_kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace lumenwick::cipher::detail::kernels {
namespace {

// Builds the eight-lane AVX2 kernel from a set of 256-bit integer operations under fixed names,
// which the lane body included below them is compiled against. The exported kernel hands the lane
// count and the row routine to Run, and a separate check asks whether the CPU has AVX2. That check
// must pass before the kernel runs, because an AVX2 instruction faults on a CPU without it.
#define LUMENWICK_LANES_TARGET __attribute__((target("avx2")))
#define LUMENWICK_LANE_OP __attribute__((target("avx2"), always_inline)) static inline

// The unnamed namespace matters: the AVX-512 source defines another Lanes with other types, and
// with external linkage the two would clash.
struct Lanes {
  using V = __m256i;
  using Mask = __m256i;  // all ones in the lanes that hold
  static constexpr int kLanes = 8;
  LUMENWICK_LANE_OP V Set1(int a) { return _mm256_set1_epi32(a); }
  LUMENWICK_LANE_OP V Zero() { return _mm256_setzero_si256(); }
  LUMENWICK_LANE_OP V Iota() { return _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7); }
  // Both 128-bit halves get the same four words because ShuffleBytes looks up bytes within each
  // half separately.
  LUMENWICK_LANE_OP V Repeat128(int a, int b, int c, int d) {
    return _mm256_setr_epi32(a, b, c, d, a, b, c, d);
  }
  LUMENWICK_LANE_OP V Load(const std::uint32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  LUMENWICK_LANE_OP V LoadBytes(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  LUMENWICK_LANE_OP void Store(std::uint8_t* p, V v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
  }
  LUMENWICK_LANE_OP V Add(V a, V b) { return _mm256_add_epi32(a, b); }
  LUMENWICK_LANE_OP V Sub(V a, V b) { return _mm256_sub_epi32(a, b); }
  LUMENWICK_LANE_OP V MulLo(V a, V b) { return _mm256_mullo_epi32(a, b); }
  LUMENWICK_LANE_OP V And(V a, V b) { return _mm256_and_si256(a, b); }
  LUMENWICK_LANE_OP V Xor(V a, V b) { return _mm256_xor_si256(a, b); }
  template <int n>
  LUMENWICK_LANE_OP V ShiftLeft32(V a) { return _mm256_slli_epi32(a, n); }
  template <int n>
  LUMENWICK_LANE_OP V ShiftRight32(V a) { return _mm256_srli_epi32(a, n); }
  template <int n>
  LUMENWICK_LANE_OP V ShiftRight64(V a) { return _mm256_srli_epi64(a, n); }
  LUMENWICK_LANE_OP V ShiftRightEach32(V a, V s) { return _mm256_srlv_epi32(a, s); }
  // Multiplies lanes 0, 2, 4 and 6 only, each into a 64-bit product; odd lanes must be shifted
  // down 32 bits first.
  LUMENWICK_LANE_OP V MulEvenU32(V a, V b) { return _mm256_mul_epu32(a, b); }
  // 0xAA is 10101010 in binary, so lanes 1, 3, 5 and 7 come from `odd` and the others from `even`.
  LUMENWICK_LANE_OP V OddFrom(V even, V odd) { return _mm256_blend_epi32(even, odd, 0xAA); }
  LUMENWICK_LANE_OP Mask Negative(V a) { return _mm256_cmpgt_epi32(Zero(), a); }
  // The blend tests the top bit of every byte, so a mask lane must be all ones or all zeros.
  LUMENWICK_LANE_OP V Select(Mask m, V unset, V set) { return _mm256_blendv_epi8(unset, set, m); }
  LUMENWICK_LANE_OP V ShuffleBytes(V a, V order) { return _mm256_shuffle_epi8(a, order); }
  // AVX2 has no rotate, so two shifts are joined. Counts must be 0 to 32: at 0 the left shift is
  // by 32, which gives zero in these per-lane shifts, and v comes back whole.
  LUMENWICK_LANE_OP V Rotr(V v, V s) {
    return _mm256_or_si256(_mm256_srlv_epi32(v, s), _mm256_sllv_epi32(v, Sub(Set1(32), s)));
  }
  LUMENWICK_LANE_OP V Rotl(V v, V s) {
    return _mm256_or_si256(_mm256_sllv_epi32(v, s), _mm256_srlv_epi32(v, Sub(Set1(32), s)));
  }
};

#include "transform_lanes_body.h"

#undef LUMENWICK_LANE_OP
#undef LUMENWICK_LANES_TARGET

}  // namespace

void Avx2(const KernelSetup& s, Direction d, std::int64_t first, std::int64_t count,
          const std::uint8_t* in, std::uint8_t* out) {
  Run(s, d, first, count, in, out, Lanes::kLanes, RowGroups<LanesRow>);
}

bool HasAvx2() {
  __builtin_cpu_init();  // also when asked from a static initializer
  return __builtin_cpu_supports("avx2");
}

}  // namespace lumenwick::cipher::detail::kernels
#endif
