// The portable row: groups of 8 blocks computed lane by lane in plain C++
// (the reasoning is in transform_kernels.h), for every CPU.
#include <bit>

#include "transform_kernels.h"

namespace lumenwick::cipher::detail::kernels {
namespace {

// Works through whole groups of eight blocks in two passes: the first turns block numbers and
// setup tables into two rotation amounts per lane, the second puts the data words through the xors
// and rotations. Portable passes this loop to Run, which calls it for stretches of equal digit
// count and leaves the remaining blocks to PerBlock. Digits and table index carry over between
// groups, so groups go in rising block order.
constexpr int kLanes = 8;

// (k mod c) mod 32 for every code c in 1..255 (row c) and k in 0..255: one
// load instead of the multiplier's two products.
struct ModTable {
  // A code is the row index as it stands; row 0 stays zero and is not read, since MakeKernelSetup
  // refuses codes below 1.
  std::uint8_t row[256][256];
};
constexpr ModTable BuildModTable() {
  ModTable t{};
  for (int c = 1; c < 256; ++c) {
    // Reducing mod 32 here loses nothing, as s1 is itself masked with 31: for c = 200 and k = 250
    // the entry is 50 & 31 = 18.
    for (int k = 0; k < 256; ++k) t.row[c][k] = static_cast<std::uint8_t>((k % c) & 31);
  }
  return t;
}
constexpr ModTable kMod = BuildModTable();

// The group loop in its four forms; RowGroups picks one per run of blocks.
struct PortableRow {
  template <bool kTen, bool kEncrypt>
  static void Groups(const KernelSetup& s, int digits, std::int64_t first, std::int64_t groups,
            const std::uint8_t* in, std::uint8_t* out) {
  const auto p1 = static_cast<std::uint32_t>(Pow10(digits - 1));
  const auto p2 = static_cast<std::uint32_t>(Pow10(digits - 2));
  const std::uint32_t key1 = s.key1, key2 = s.key2;
  // Local pointers: the byte stores below may alias anything, these may not.
  const std::uint32_t* const jv = s.j.data();
  const std::uint32_t* const code = s.code.data();
  const std::uint32_t* const mirror = s.mirror.data();
  const std::uint32_t* const mul = s.div_mul.data();
  const std::uint32_t* const shift = s.div_shift.data();
  const std::uint32_t* const q_e9 = s.q_e9.data();
  const std::uint32_t* const r_e9 = s.r_e9.data();
  const auto n = static_cast<std::uint64_t>(s.n);
  GroupDigits dg(static_cast<std::uint32_t>(Pow10(digits - 3)));
  dg.At(s.last_index - 2 * static_cast<std::uint64_t>(first));
  std::uint64_t x0 = static_cast<std::uint64_t>(first % s.n);
  for (std::int64_t g = 0; g < groups; ++g, in += 4 * kLanes, out += 4 * kLanes) {
    const std::int64_t b0 = first + g * kLanes;
    int s1[kLanes], s2[kLanes];
    for (int t = 0; t < kLanes; ++t) {
      const std::size_t x = x0 + t;
      // For v0 = 1206, u0 is 6: lanes 0 to 3 get 6, 4, 2, 0, and lane 4 gets -2, which becomes 98
      // with the reversed 11 instead of the reversed 12, as v is 1198 there.
      auto u = static_cast<std::int32_t>(dg.u0) - 2 * t;
      const bool borrow = u < 0;
      if (borrow) u += 100;
      const std::uint32_t d1 = (static_cast<std::uint32_t>(u) * 205) >> 11;
      const std::uint32_t d0 = static_cast<std::uint32_t>(u) - 10 * d1;
      const std::uint32_t c = borrow ? dg.lo : dg.hi;
      std::uint32_t num, add = 0;
      if constexpr (kTen) {
        num = d0 * r_e9[x] + d1 * kE8 + c;
        add = d0 * q_e9[x];
      } else {
        num = d0 * p1 + d1 * p2 + c;
      }
      const auto q = static_cast<std::uint32_t>((std::uint64_t{num} * mul[x]) >> shift[x]);
      const std::uint32_t k = ((q + add) & 255) ^ code[x];
      const std::uint32_t a3 = kMod.row[mirror[x]][k];
      // The difference can be negative, and the mask still gives it mod 32: k = 3, b mod 8 = 5 and
      // a3 = 3 make -20, so 12.
      s1[t] = static_cast<int>((k - 4 * ((b0 + t) & 7) - a3) & 31);
      s2[t] = static_cast<int>((k ^ jv[x]) & 31);
    }
    // A word is read whole before its output bytes are stored, so in and out may be the same
    // buffer.
    for (int t = 0; t < kLanes; ++t) {
      const std::uint8_t* p = in + 4 * t;
      std::uint8_t* o = out + 4 * t;
      if constexpr (kEncrypt) {
        const std::uint32_t w = std::uint32_t{p[1]} | std::uint32_t{p[3]} << 8 |
                                std::uint32_t{p[0]} << 16 | std::uint32_t{p[2]} << 24;
        const std::uint32_t y =
            0u - (std::rotr(std::rotr(w ^ key2, s1[t]) ^ key1, s2[t]) ^ key2);
        o[0] = static_cast<std::uint8_t>(y);
        o[1] = static_cast<std::uint8_t>(y >> 8);
        o[2] = static_cast<std::uint8_t>(y >> 16);
        o[3] = static_cast<std::uint8_t>(y >> 24);
      } else {
        const std::uint32_t w = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
        const std::uint32_t z =
            std::rotl(std::rotl((0u - w) ^ key2, s2[t]) ^ key1, s1[t]) ^ key2;
        o[1] = static_cast<std::uint8_t>(z);
        o[3] = static_cast<std::uint8_t>(z >> 8);
        o[0] = static_cast<std::uint8_t>(z >> 16);
        o[2] = static_cast<std::uint8_t>(z >> 24);
      }
    }
    x0 += kLanes;
    // A remainder, not one subtraction, because n may be below 8: with n = 5, x0 = 3 goes to 11
    // and then to 1.
    if (x0 >= n) x0 %= n;
    dg.Next();
  }
}
};

}  // namespace

void Portable(const KernelSetup& s, Direction d, std::int64_t first, std::int64_t count,
              const std::uint8_t* in, std::uint8_t* out) {
  Run(s, d, first, count, in, out, kLanes, RowGroups<PortableRow>);
}

}  // namespace lumenwick::cipher::detail::kernels
