// 8 blocks per step in two of WebAssembly's 128-bit registers, built with -msimd128
// for the page's module only; the lanes compute what the portable row
// computes. The instruction set has no per-lane shift, so a rotation takes
// it from a product with 2^s instead (Pow2 gives 2^s by byte lookups):
// rotl(x, s) for s in 0..31 is the low word of x 2^s or'ed with its high
// word (x 2^s < 2^64, and its high word is x >> (32 - s), 0 for s = 0).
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

// 2^A for A in 0..31 from z, each byte i of which is A - 8i mod 32 (a
// bytewise difference: no borrow crosses a byte): byte i of 2^A is
// 2^(A - 8i) where 0 <= A - 8i < 8, else 0, and A - 8i in -24..31 is that
// or 8..31 mod 32, where the lookup gives 0 (the table's upper half, and
// past its end).
inline v128_t Pow2(v128_t z) {
  return wasm_i8x16_swizzle(wasm_i8x16_make(1, 2, 4, 8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0, 0),
                            wasm_v128_and(z, wasm_i8x16_splat(31)));
}

// x in each byte of its lane, from its low byte.
inline v128_t EachByte(v128_t x) {
  return wasm_i8x16_swizzle(x, wasm_i8x16_make(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12));
}

// The high words of the four 64-bit products a b.
inline v128_t MulHigh(v128_t a, v128_t b) {
  return wasm_i32x4_shuffle(wasm_u64x2_extmul_low_u32x4(a, b), wasm_u64x2_extmul_high_u32x4(a, b),
                            1, 3, 5, 7);
}

// rotl(v, s) from p = 2^s.
inline v128_t Rotl(v128_t v, v128_t p) { return wasm_v128_or(wasm_i32x4_mul(v, p), MulHigh(v, p)); }

// Groups of 8 blocks, two registers of 4: one digit step serves both.
// The key byte's quotient comes from doubles, ten digits or fewer alike:
// - r = A(u) + rev(H) with A(u) = d0 10^(D-1) + d1 10^(D-2) is an integer
//   below 10^10 < 2^34, so each term and the sum are exact doubles;
// - floor(r y) = floor(r / j) for y = 1/j rounded up (1/j <= y <
//   (1 + 2^-52) / j) and j < 2^31: with r = q j + f, 0 <= f < j, r y >= q,
//   a double, so it rounds to q or more; r y < r / j + (r / j) 2^-52 <=
//   q + 1 - 1/j + (q + 1) 2^-52, and 1/j > 1.5 (q + 1) 2^-52 as
//   j (q + 1) <= r + j < 2^35, so r y is below q + 1 by more than half the
//   step of the doubles below q + 1 (at most (q + 1) 2^-52), rounds below
//   it, and its floor is q;
// - adding 2^52 to q < 2^52 puts q in the low mantissa bits, so the low
//   word of the double is q mod 2^32, and only q mod 256 is needed.
// A(u0 - 2t) for the 8 lanes is a window of a table of the 50 values of u
// with the parity of v (v drops by 2 a block), highest first.
template <bool kEncrypt>
void Groups(const KernelSetup& s, int digits, std::int64_t first, std::int64_t groups,
            const std::uint8_t* in, std::uint8_t* out) {
  const double p1 = static_cast<double>(Pow10(digits - 1));
  const double p2 = static_cast<double>(Pow10(digits - 2));
  const auto parity =
      static_cast<unsigned>((s.last_index - 2 * static_cast<std::uint64_t>(first)) & 1);
  // tail[49 - u0 / 2 + t] = A(u0 - 2t mod 100), u0 / 2 in 0..49.
  alignas(16) double tail[49 + kLanes];
  for (int i = 0; i < 49 + kLanes; ++i) {
    const unsigned u = parity + 2 * static_cast<unsigned>((99 - i) % 50);
    tail[i] = (u % 10) * p1 + (u / 10) * p2;
  }
  const v128_t key1 = wasm_i32x4_splat(static_cast<int>(s.key1));
  const v128_t key2 = wasm_i32x4_splat(static_cast<int>(s.key2));
  const v128_t zero = wasm_i32x4_splat(0);
  const v128_t c255 = wasm_i32x4_splat(255);
  const v128_t two52 = wasm_f64x2_splat(4503599627370496.0);
  // 8i for the byte places i, and 4 (b mod 8) of each lane in each byte
  // (b = first + 8 g + t), less and plus those, for the two rotations.
  const v128_t places = wasm_i32x4_splat(0x18100800);
  const v128_t minus_places = wasm_i8x16_sub(wasm_i32x4_splat(0), places);
  v128_t b4_less[2], b4_plus[2];
  for (int h = 0; h < 2; ++h) {
    const auto b = [&](int t) {
      return static_cast<int>(4 * ((first + 4 * h + t) & 7) * 0x01010101);
    };
    const v128_t b4 = wasm_i32x4_make(b(0), b(1), b(2), b(3));
    b4_less[h] = wasm_i8x16_sub(b4, places);
    b4_plus[h] = wasm_i8x16_add(b4, places);
  }
  // Local pointers: the stores to out may alias anything, these may not.
  const double* const j_recip_up = s.j_recip_up.data();
  const std::uint32_t* const jv = s.j.data();
  const std::uint32_t* const code = s.code.data();
  const std::uint32_t* const mirror_bytes = s.mirror_bytes.data();
  const std::uint32_t* const mirror_recip = s.mirror_recip.data();
  const auto n = static_cast<std::uint64_t>(s.n);
  // The quotients of a group's 8 lanes (low words of two registers), at
  // setup entry x.
  const auto quotients = [&](const GroupDigits& dg, std::uint64_t x, v128_t* q) {
    const double* const a = tail + 49 - dg.u0 / 2;
    // rev(H) of each lane: H0 unless u0 - 2t borrows (2t > u0, only u0 < 14).
    v128_t c[4];
    if (dg.u0 >= 2 * (kLanes - 1)) {
      c[0] = c[1] = c[2] = c[3] = wasm_f64x2_splat(static_cast<double>(dg.hi));
    } else {
      const auto pick = [&](int t) {
        return static_cast<double>(2 * t > static_cast<int>(dg.u0) ? dg.lo : dg.hi);
      };
      for (int p = 0; p < 4; ++p) c[p] = wasm_f64x2_make(pick(2 * p), pick(2 * p + 1));
    }
    for (int h = 0; h < 2; ++h) {
      const std::uint64_t xt = x + static_cast<std::uint64_t>(4 * h);
      const v128_t num_a = wasm_f64x2_add(wasm_v128_load(a + 4 * h), c[2 * h]);
      const v128_t num_b = wasm_f64x2_add(wasm_v128_load(a + 4 * h + 2), c[2 * h + 1]);
      const v128_t q_a = wasm_f64x2_add(
          wasm_f64x2_floor(wasm_f64x2_mul(num_a, wasm_v128_load(j_recip_up + xt))), two52);
      const v128_t q_b = wasm_f64x2_add(
          wasm_f64x2_floor(wasm_f64x2_mul(num_b, wasm_v128_load(j_recip_up + xt + 2))), two52);
      q[h] = wasm_i32x4_shuffle(q_a, q_b, 0, 2, 4, 6);
    }
  };
  GroupDigits dg(static_cast<std::uint32_t>(Pow10(digits - 3)));
  dg.At(s.last_index - 2 * static_cast<std::uint64_t>(first));
  std::uint64_t x = static_cast<std::uint64_t>(first % s.n);
  // The quotients are a group ahead of the rest, which then need not wait
  // for them.
  v128_t q_next[2];
  quotients(dg, x, q_next);
  for (std::int64_t g = 0; g < groups; ++g, in += 4 * kLanes, out += 4 * kLanes) {
    const v128_t q[2] = {q_next[0], q_next[1]};
    const std::uint64_t x0 = x;
    x += kLanes;
    // x + 8 < n + 8: one subtraction unless n < 8.
    if (x >= n) {
      x -= n;
      if (x >= n) x %= n;
    }
    if (g + 1 < groups) {
      dg.Next();
      quotients(dg, x, q_next);
    }
    // Lanes t0 .. t0 + 3 of the group, at setup entry x0 + t0.
    for (int h = 0; h < 2; ++h) {
      const int t0 = 4 * h;
      const std::uint64_t xt = x0 + static_cast<std::uint64_t>(t0);
      const v128_t k = wasm_v128_xor(wasm_v128_and(q[h], c255), Load(code + xt));
      // m = k - (k mod c) in each byte (m <= 255: no carry between them),
      // so s1 = (m - 4 (b mod 8)) mod 32; k xor j in each byte for s2.
      const v128_t m = wasm_i32x4_mul(
          wasm_u32x4_shr(wasm_i32x4_mul(k, Load(mirror_recip + xt)), 16), Load(mirror_bytes + xt));
      const v128_t kj = EachByte(wasm_v128_xor(k, Load(jv + xt)));
      const v128_t data = wasm_v128_load(in + 4 * t0);
      v128_t result;
      if constexpr (kEncrypt) {
        // Right rotations by s1 and s2 as left ones by -s1 and -s2.
        const v128_t w =
            wasm_i8x16_shuffle(data, data, 1, 3, 0, 2, 5, 7, 4, 6, 9, 11, 8, 10, 13, 15, 12, 14);
        const v128_t x3 = Rotl(wasm_v128_xor(w, key2), Pow2(wasm_i8x16_sub(b4_less[h], m)));
        const v128_t x5 = Rotl(wasm_v128_xor(x3, key1), Pow2(wasm_i8x16_sub(minus_places, kj)));
        result = wasm_i32x4_sub(zero, wasm_v128_xor(x5, key2));
      } else {
        const v128_t z2 =
            Rotl(wasm_v128_xor(wasm_i32x4_sub(zero, data), key2), Pow2(wasm_i8x16_sub(kj, places)));
        const v128_t z5 =
            wasm_v128_xor(Rotl(wasm_v128_xor(z2, key1), Pow2(wasm_i8x16_sub(m, b4_plus[h]))), key2);
        result = wasm_i8x16_shuffle(z5, z5, 2, 0, 3, 1, 6, 4, 7, 5, 10, 8, 11, 9, 14, 12, 15, 13);
      }
      wasm_v128_store(out + 4 * t0, result);
    }
  }
}

void Simd128Groups(const KernelSetup& s, Direction d, int digits, std::int64_t first,
                   std::int64_t groups, const std::uint8_t* in, std::uint8_t* out) {
  d == Direction::kEncrypt ? Groups<true>(s, digits, first, groups, in, out)
                           : Groups<false>(s, digits, first, groups, in, out);
}

}  // namespace

void Simd128(const KernelSetup& s, Direction d, std::int64_t first, std::int64_t count,
             const std::uint8_t* in, std::uint8_t* out) {
  Run(s, d, first, count, in, out, kLanes, Simd128Groups);
}

}  // namespace lumenwick::cipher::detail::kernels
#endif
