// 8 blocks per step in two of WebAssembly's 128-bit registers, built with -msimd128
// for the page's module only; the lanes compute what the portable row
// computes. The instruction set has no per-lane shift, so the two places that
// need one take it from a product with 2^s instead (Pow2 gives 2^s by byte lookups):
// - rotl(x, s) for s in 0..31 is the low word of x 2^s or'ed with its high
//   word (x 2^s < 2^64, and its high word is x >> (32 - s), 0 for s = 0);
// - q = (num m) >> (31 + l), with num < 2^31, m < 2^32 and l in 0..31, is
//   ((num m) >> 31) 2^(31 - l) >> 31: the first quotient is < 2^32, the
//   product < 2^63 loses no bit, and floor(floor(a / 2^31) / 2^l) =
//   floor(a / 2^(31 + l)). The first quotient is the high word of (2 num) m,
//   as 2 num < 2^32.
#include "transform_kernels.h"

#if defined(__wasm__)
#if !defined(__wasm_simd128__)
#error "this row needs -msimd128"
#endif
#include <wasm_simd128.h>

namespace lumenwick::cipher::detail::kernels {
namespace {

constexpr int kLanes = 8;

inline v128_t Load(const std::uint32_t* p) { return wasm_v128_load(p); }

// 2^s for s in 0..31, from byte lookups: byte i of a lane is 1 << (s - 8i)
// where 0 <= s - 8i < 8, else 0. The index s - 8i wraps below zero to 248
// and more, and a lookup at 8 and beyond gives 0.
inline v128_t Pow2(v128_t s) {
  const v128_t each_byte = wasm_i8x16_swizzle(s, wasm_i8x16_make(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8,
                                                                 12, 12, 12, 12));
  const v128_t index = wasm_i8x16_sub(
      each_byte, wasm_i8x16_make(0, 8, 16, 24, 0, 8, 16, 24, 0, 8, 16, 24, 0, 8, 16, 24));
  return wasm_i8x16_swizzle(
      wasm_i8x16_make(1, 2, 4, 8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0, 0), index);
}

// The high words of the four 64-bit products a b.
inline v128_t MulHigh(v128_t a, v128_t b) {
  return wasm_i32x4_shuffle(wasm_u64x2_extmul_low_u32x4(a, b), wasm_u64x2_extmul_high_u32x4(a, b),
                            1, 3, 5, 7);
}

// (a b) >> 31 for products below 2^63: the low words of each 64-bit quotient.
inline v128_t MulShift31(v128_t a, v128_t b) {
  return wasm_i32x4_shuffle(wasm_u64x2_shr(wasm_u64x2_extmul_low_u32x4(a, b), 31),
                            wasm_u64x2_shr(wasm_u64x2_extmul_high_u32x4(a, b), 31), 0, 2, 4, 6);
}

inline v128_t Rotl(v128_t v, v128_t s) {
  const v128_t p = Pow2(s);
  return wasm_v128_or(wasm_i32x4_mul(v, p), MulHigh(v, p));
}

inline v128_t Rotr(v128_t v, v128_t s) {
  return Rotl(v, wasm_v128_and(wasm_i32x4_sub(wasm_i32x4_splat(32), s), wasm_i32x4_splat(31)));
}

// Groups of 8 blocks, two registers of 4: one digit step serves both.
template <bool kTen, bool kEncrypt>
void Groups(const KernelSetup& s, int digits, std::int64_t first, std::int64_t groups,
            const std::uint8_t* in, std::uint8_t* out) {
  const v128_t lane = wasm_i32x4_make(0, 1, 2, 3);
  const v128_t p1 = wasm_i32x4_splat(static_cast<int>(Pow10(digits - 1)));
  const v128_t p2 = wasm_i32x4_splat(static_cast<int>(kTen ? kE8 : Pow10(digits - 2)));
  const v128_t key1 = wasm_i32x4_splat(static_cast<int>(s.key1));
  const v128_t key2 = wasm_i32x4_splat(static_cast<int>(s.key2));
  const v128_t zero = wasm_i32x4_splat(0);
  const v128_t c255 = wasm_i32x4_splat(255), c31 = wasm_i32x4_splat(31);
  const v128_t c7 = wasm_i32x4_splat(7), c10 = wasm_i32x4_splat(10);
  const v128_t c62 = wasm_i32x4_splat(62);
  const v128_t c100 = wasm_i32x4_splat(100), c205 = wasm_i32x4_splat(205);
  GroupDigits dg;
  std::uint64_t x = static_cast<std::uint64_t>(first % s.n);
  for (std::int64_t g = 0; g < groups; ++g, in += 4 * kLanes, out += 4 * kLanes) {
    const std::int64_t b0 = first + g * kLanes;
    if (g == 0) {
      dg.At(s.last_index - 2 * static_cast<std::uint64_t>(b0));
    } else {
      dg.Next();
    }
    const v128_t u0 = wasm_i32x4_splat(static_cast<int>(dg.u0));
    const v128_t lo = wasm_i32x4_splat(static_cast<int>(dg.lo));
    const v128_t hi = wasm_i32x4_splat(static_cast<int>(dg.hi));
    // Lanes t0 .. t0 + 3 of the group, at setup entry x + t0.
    for (int t0 = 0; t0 < kLanes; t0 += 4) {
      const std::uint64_t xt = x + static_cast<std::uint64_t>(t0);
      const v128_t t = wasm_i32x4_add(lane, wasm_i32x4_splat(t0));
      v128_t u = wasm_i32x4_sub(u0, wasm_i32x4_shl(t, 1));
      const v128_t borrow = wasm_i32x4_lt(u, zero);
      u = wasm_i32x4_add(u, wasm_v128_and(borrow, c100));
      const v128_t c = wasm_v128_bitselect(lo, hi, borrow);
      const v128_t d1 = wasm_u32x4_shr(wasm_i32x4_mul(u, c205), 11);
      const v128_t d0 = wasm_i32x4_sub(u, wasm_i32x4_mul(d1, c10));
      v128_t num;
      if constexpr (kTen) {
        num = wasm_i32x4_add(
            wasm_i32x4_add(wasm_i32x4_mul(d0, Load(&s.r_e9[xt])), wasm_i32x4_mul(d1, p2)), c);
      } else {
        num = wasm_i32x4_add(wasm_i32x4_add(wasm_i32x4_mul(d0, p1), wasm_i32x4_mul(d1, p2)), c);
      }
      // 2^(31 - l) = 2^(62 - shift): see the top of the file.
      const v128_t scale = Pow2(wasm_i32x4_sub(c62, Load(&s.div_shift[xt])));
      v128_t q = MulShift31(MulHigh(wasm_i32x4_shl(num, 1), Load(&s.div_mul[xt])), scale);
      if constexpr (kTen) q = wasm_i32x4_add(q, wasm_i32x4_mul(d0, Load(&s.q_e9[xt])));
      const v128_t k = wasm_v128_xor(wasm_v128_and(q, c255), Load(&s.code[xt]));
      const v128_t a3 = wasm_i32x4_sub(
          k, wasm_i32x4_mul(wasm_u32x4_shr(wasm_i32x4_mul(k, Load(&s.mirror_recip[xt])), 16),
                            Load(&s.mirror[xt])));
      const v128_t b_mod8 =
          wasm_v128_and(wasm_i32x4_add(wasm_i32x4_splat(static_cast<int>(b0 & 7)), t), c7);
      const v128_t s1 =
          wasm_v128_and(wasm_i32x4_sub(wasm_i32x4_sub(k, wasm_i32x4_shl(b_mod8, 2)), a3), c31);
      const v128_t s2 = wasm_v128_and(wasm_v128_xor(k, Load(&s.j[xt])), c31);
      const v128_t data = wasm_v128_load(in + 4 * t0);
      v128_t result;
      if constexpr (kEncrypt) {
        const v128_t w = wasm_i8x16_shuffle(data, data, 1, 3, 0, 2, 5, 7, 4, 6, 9, 11, 8, 10, 13,
                                            15, 12, 14);
        const v128_t x3 = Rotr(wasm_v128_xor(w, key2), s1);
        const v128_t x5 = Rotr(wasm_v128_xor(x3, key1), s2);
        result = wasm_i32x4_sub(zero, wasm_v128_xor(x5, key2));
      } else {
        const v128_t z2 = Rotl(wasm_v128_xor(wasm_i32x4_sub(zero, data), key2), s2);
        const v128_t z5 = wasm_v128_xor(Rotl(wasm_v128_xor(z2, key1), s1), key2);
        result = wasm_i8x16_shuffle(z5, z5, 2, 0, 3, 1, 6, 4, 7, 5, 10, 8, 11, 9, 14, 12, 15, 13);
      }
      wasm_v128_store(out + 4 * t0, result);
    }
    x += kLanes;
    if (x >= static_cast<std::uint64_t>(s.n)) x %= static_cast<std::uint64_t>(s.n);
  }
}

void Simd128Groups(const KernelSetup& s, Direction d, int digits, std::int64_t first,
                   std::int64_t groups, const std::uint8_t* in, std::uint8_t* out) {
  const bool enc = d == Direction::kEncrypt;
  if (digits == 10) {
    enc ? Groups<true, true>(s, digits, first, groups, in, out)
        : Groups<true, false>(s, digits, first, groups, in, out);
  } else {
    enc ? Groups<false, true>(s, digits, first, groups, in, out)
        : Groups<false, false>(s, digits, first, groups, in, out);
  }
}

}  // namespace

void Simd128(const KernelSetup& s, Direction d, std::int64_t first, std::int64_t count,
             const std::uint8_t* in, std::uint8_t* out) {
  Run(s, d, first, count, in, out, kLanes, Simd128Groups);
}

}  // namespace lumenwick::cipher::detail::kernels
#endif
