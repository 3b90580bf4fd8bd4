#pragma once
// What the transform rows share: the prepared setup, the digits of a group of
// blocks, the walk over a range and the per-block path. Private to the core.
#include <cstdint>

#include "../fast_chain.h"
#include "lumenwick/cipher/detail/transform_rows.h"
#include "lumenwick/cipher/secret.h"

namespace lumenwick::cipher::detail {

// Why a group of lanes gets the key byte of every block exactly, without a
// division (block b, v = (N-1) - 2b, r = reversed digits of v, character j):
// 1. k = IntMod(IntXor(IntDiv(r, j), A(j)), 256) with r >= 0, j >= 1 and A(j)
//    in 1..255: the quotient q = floor(r / j) is >= 0, so the xor is too, and
//    k = (q mod 256) xor A(j): only the low 8 bits of q are needed.
// 2. Digits: v = 100 H + 10 d1 + d0 with D digits (D >= 3, so H >= 1) reads
//    backwards as r = d0 10^(D-1) + d1 10^(D-2) + rev(H). W lanes span 2W - 2
//    < 100 of v, so the last two digits u = v mod 100 borrow at most once:
//    lanes before the borrow have H0 = v0 div 100, those after H0 - 1, with
//    the same D as long as no lane crosses a power of ten (the walk ends a
//    run there). d1 = (205 u) >> 11 is u div 10 for u < 100 (the error
//    u (205/2048 - 1/10) < 0.01 never reaches the next tenth).
// 3. Division: for r < 2^31 and l = ceil(log2 j), m = ceil(2^(31+l) / j)
//    satisfies 2^(31+l) <= m j < 2^(31+l) + 2^l, so q = (r m) >> (31 + l)
//    (the round-up multiplier: the error r (m j - 2^(31+l)) / j 2^(31+l) < 1/j
//    never passes the next multiple of j). m < 2^32 and r m < 2^63. As
//    floors of divisions by powers of two compose, q is also the high word
//    of (2r) m shifted right by l (2r < 2^32): one 32-bit shift per lane
//    after the products, with no 64-bit one. D <= 9
//    gives r < 10^9 < 2^31. For D = 10, r = d0 10^9 + R with R < 10^9:
//    q = d0 Q + floor((d0 rho + R) / j), Q = 10^9 div j, rho = 10^9 mod j,
//    and d0 rho + R < 9 j + 10^9 < 2^31 while j <= 10^8; only Q mod 256 is
//    needed.
// 4. IntMod(k, A(n+1-j)) for k in 0..255 and a code c in 1..255: with
//    g = ceil(2^16 / c), e = g c - 2^16 < c, k div c = (k g) >> 16 since
//    (k mod c) + k e / 2^16 < c (k e <= 255 * 254 < 2^16).
// 5. Amounts: with k in 0..255 every rotation is a true 32-bit rotation
//    (see EncryptChainFast), (k xor 256) - (i mod 32) = k + 256 - 4 (b mod 8)
//    and 256 is a multiple of 32, so steps 2 and 3 of the encryption chain
//    are one right rotation by s1 = (k - 4 (b mod 8) - (k mod c)) mod 32, step
//    5 one by s2 = (k xor j) mod 32; decryption rotates left by s2, then by s1.
// Everything in it comes from the password, so it is wiped when freed like
// the password's other copies.
class KernelSetup {
 public:
  ~KernelSetup() {
    WipeMemory(&key1, sizeof key1);
    WipeMemory(&key2, sizeof key2);
  }
  std::uint32_t key1 = 0, key2 = 0;
  std::int64_t n = 0;
  std::uint64_t last_index = 0;  // N - 1
  // For x = 0 .. n + kMaxLanes - 1, of character j = x mod n + 1, so that W
  // consecutive blocks read W consecutive entries.
  WipedVector<std::uint32_t> j, code, mirror, mirror_recip, div_mul, div_shift, q_e9, r_e9;
  WipedVector<std::uint32_t> div_high_shift;  // l = div_shift - 31, for the high word of 2r m
  WipedVector<double> j_recip_up;  // 1/j rounded up to a double, for lanes in doubles
  WipedVector<std::uint32_t> mirror_bytes;  // the mirror code in each of the 4 bytes
  WipedVector<fast::Char> chars;  // j = 1 .. n, for the per-block path
};

namespace kernels {

constexpr int kMaxLanes = 16;
constexpr std::uint32_t kE8 = 100000000;
constexpr std::int64_t kMaxTenDigitJ = 100000000;

inline std::uint32_t Reverse(std::uint32_t h) {
  std::uint32_t r = 0;
  for (; h != 0; h /= 10) r = r * 10 + h % 10;
  return r;
}

// The digits of groups that come in decreasing order of v: rev(H0) and
// rev(H0 - 1), recomputed only when H0 moves. Next steps to the following
// group (of 8 blocks: v0 - 16) without a 64-bit division: u0 drops by 16, or
// below 16 gains 84 as H0 drops by one, and the old rev(H0 - 1) is the new
// rev(H0). Every group of a run has v0 >= 10^(D-1) >= 100, so H0 >= 1.
class GroupDigits {
 public:
  // The group `step` / 2 blocks on (step < 100: H moves by one at most);
  // true when H moved.
  bool Next(std::uint32_t step = 16) {
    if (u0 >= step) {
      u0 -= step;
      return false;
    }
    u0 += 100 - step;
    --h_;
    hi = lo;
    lo = Below(h_);
    return true;
  }
  // `lead`, when known, is 10^(D-3), the place of the first digit of
  // rev(H) for every H of the run (10^(D-3) <= H < 10^(D-2)): when H does
  // not end in 0, H - 1 differs from it in the last digit only, one less,
  // so rev(H - 1) = rev(H) - lead with no digit loop.
  explicit GroupDigits(std::uint32_t lead = 0) : lead_(lead) {}
  void At(std::uint64_t v0) {
    const auto h = static_cast<std::uint32_t>(v0 / 100);
    u0 = static_cast<std::uint32_t>(v0 % 100);
    if (h != h_) {
      hi = h + 1 == h_ ? lo : Reverse(h);
      h_ = h;
      lo = Below(h);
    }
  }
  std::uint32_t u0 = 0, hi = 0, lo = 0;

 private:
  // rev(h - 1), with hi = rev(h).
  std::uint32_t Below(std::uint32_t h) const {
    return lead_ != 0 && h % 10 != 0 ? hi - lead_ : Reverse(h - 1);
  }
  std::uint32_t h_ = 0xFFFFFFFFu;
  std::uint32_t lead_ = 0;
};

inline std::uint64_t Pow10(int e) {
  std::uint64_t p = 1;
  while (e-- > 0) p *= 10;
  return p;
}

// The group loop of a row (Row::Groups<kTen, kEncrypt>) in the form that a
// run of blocks needs: ten-digit values or fewer, and the direction.
template <typename Row>
void RowGroups(const KernelSetup& s, Direction d, int digits, std::int64_t first,
               std::int64_t groups, const std::uint8_t* in, std::uint8_t* out) {
  const bool enc = d == Direction::kEncrypt;
  if (digits == 10) {
    enc ? Row::template Groups<true, true>(s, digits, first, groups, in, out)
        : Row::template Groups<true, false>(s, digits, first, groups, in, out);
  } else {
    enc ? Row::template Groups<false, true>(s, digits, first, groups, in, out)
        : Row::template Groups<false, false>(s, digits, first, groups, in, out);
  }
}

// Groups of W blocks from `first`, all with D digits (3 <= D <= 10, and j <=
// 10^8 when D = 10); in and out at block `first`.
using GroupsFn = void (*)(const KernelSetup& s, Direction d, int digits, std::int64_t first,
                          std::int64_t groups, const std::uint8_t* in, std::uint8_t* out);

// The whole range: runs of equal digit count in groups where they fit, the
// per-block path for the rest.
void Run(const KernelSetup& s, Direction d, std::int64_t first, std::int64_t count,
         const std::uint8_t* in, std::uint8_t* out, int lanes, GroupsFn groups);

// Block by block, with the digit cursor and the division-free key byte.
void PerBlock(const KernelSetup& s, Direction d, std::int64_t first, std::int64_t count,
              const std::uint8_t* in, std::uint8_t* out);

void Portable(const KernelSetup& s, Direction d, std::int64_t first, std::int64_t count,
              const std::uint8_t* in, std::uint8_t* out);
#if defined(__wasm__)
void Simd128(const KernelSetup& s, Direction d, std::int64_t first, std::int64_t count,
             const std::uint8_t* in, std::uint8_t* out);
#endif
#if defined(__x86_64__) || defined(__i386__)
void Avx2(const KernelSetup& s, Direction d, std::int64_t first, std::int64_t count,
          const std::uint8_t* in, std::uint8_t* out);
bool HasAvx2();
void Avx512(const KernelSetup& s, Direction d, std::int64_t first, std::int64_t count,
            const std::uint8_t* in, std::uint8_t* out);
bool HasAvx512();
#endif

}  // namespace kernels
}  // namespace lumenwick::cipher::detail
