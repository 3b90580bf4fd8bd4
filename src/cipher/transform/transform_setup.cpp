// The prepared setup, the walk over a range, the per-block path and the table
// of transform rows. A new implementation is one file and one row here.
#include <algorithm>
#include <cmath>

#include "lumenwick/cipher/detail/chain.h"
#include "lumenwick/cipher/numeric.h"
#include "transform_kernels.h"

namespace lumenwick::cipher::detail {

// Checks codes and keys, expands them into tables with one entry per character, and drives a block
// range through them. MakeKernelSetup builds the tables once; the transforms then take them as
// const. Run cuts a range where the digit count of v changes, gives whole groups to a row's group
// loop and the rest to PerBlock, which is also a row of its own. TransformRows lists the rows
// built for the platform.
void KernelSetupDeleter::operator()(const KernelSetup* s) const { delete s; }

// Needs j >= 1, and the result holds for dividends below 2^31. For j = 7, l is 3 and mul is 2^34 /
// 7 rounded up, 2454267027, with shift 34; a dividend of 20 then gives 2.
LaneDivisor MakeLaneDivisor(std::uint32_t j) {
  int l = 0;  // ceil(log2 j)
  while ((std::uint64_t{1} << l) < j) ++l;
  return {static_cast<std::uint32_t>(((std::uint64_t{1} << (31 + l)) + j - 1) / j),
          static_cast<std::uint32_t>(31 + l)};
}

KernelSetupPtr MakeKernelSetup(std::span<const std::int32_t> codes, double key1, double key2,
                               std::uint64_t length) {
  const auto n = static_cast<std::int64_t>(codes.size());
  if (n < 1 || n > 2147483647 || length < 4 || length >= kMaxLength) return nullptr;
  if (!IsWord(key1) || !IsWord(key2)) return nullptr;
  // A zero code would divide by zero in mirror_recip, and one above 255 would push the key byte
  // out of 0..255.
  if (!std::all_of(codes.begin(), codes.end(), [](std::int32_t c) { return c >= 1 && c <= 255; })) {
    return nullptr;
  }
  auto s = new KernelSetup;
  // Owned before the tables are allocated, so an exception from a resize still frees and wipes the
  // setup.
  KernelSetupPtr owner(s);
  s->key1 = static_cast<std::uint32_t>(key1);
  s->key2 = static_cast<std::uint32_t>(key2);
  s->n = n;
  s->last_index = length - 1;
  // A 16-lane group may start at entry n - 1 and also loads div_mul from one entry further, so it
  // reads up to n + 15, the last entry here.
  const std::size_t size = static_cast<std::size_t>(n) + kernels::kMaxLanes;
  for (auto* v : {&s->j, &s->code, &s->mirror, &s->mirror_recip, &s->div_mul, &s->div_shift,
                  &s->div_high_shift, &s->q_e9, &s->r_e9}) {
    v->resize(size);
  }
  s->j_recip_up.resize(size);
  s->mirror_bytes.resize(size);
  for (std::size_t x = 0; x < size; ++x) {
    const std::uint64_t j = x % static_cast<std::uint64_t>(n) + 1;
    const std::uint32_t mirror = static_cast<std::uint32_t>(codes[n - j]);
    s->j[x] = static_cast<std::uint32_t>(j);
    // 1/j to nearest, up one step if that is below: fma gives the sign of
    // r j - 1 exactly.
    double r = 1.0 / static_cast<double>(j);
    if (std::fma(r, static_cast<double>(j), -1.0) < 0) r = std::nextafter(r, 2.0);
    s->j_recip_up[x] = r;
    s->code[x] = static_cast<std::uint32_t>(codes[j - 1]);
    s->mirror[x] = mirror;
    // 65536 / c rounded up: for c = 10 it is 6554, and k = 99 gives 99 * 6554 >> 16 = 9.
    s->mirror_recip[x] = (65536 + mirror - 1) / mirror;
    s->mirror_bytes[x] = mirror * 0x01010101u;
    const LaneDivisor div = MakeLaneDivisor(static_cast<std::uint32_t>(j));
    s->div_mul[x] = div.mul;
    s->div_shift[x] = div.shift;
    s->div_high_shift[x] = div.shift - 31;
    // The quotient is used mod 256 only, but the remainder goes into the dividend and is kept
    // whole: j = 7 gives 182 (from 142857142) and 6.
    s->q_e9[x] = static_cast<std::uint32_t>((1000000000 / j) & 255);
    s->r_e9[x] = static_cast<std::uint32_t>(1000000000 % j);
  }
  s->chars.reserve(static_cast<std::size_t>(n));
  for (std::int64_t j = 1; j <= n; ++j) s->chars.emplace_back(j, codes[j - 1], codes[n - j]);
  return owner;
}

namespace kernels {

void PerBlock(const KernelSetup& s, Direction d, std::int64_t first, std::int64_t count,
              const std::uint8_t* in, std::uint8_t* out) {
  if (count <= 0) return;
  ReversedDigitsCursor digits(s.last_index - 2 * static_cast<std::uint64_t>(first));
  std::int64_t j = first % s.n + 1;
  for (std::int64_t b = first; b < first + count; ++b, in += 4, out += 4) {
    const fast::Char& c = s.chars[j - 1];
    const std::int32_t k = fast::KeyByte(digits.value(), j, c);  // 0..255: codes are 1..255
    const int amount = fast::MirrorAmount(k, c);
    if (d == Direction::kEncrypt) {
      const std::uint32_t w = std::uint32_t{in[1]} | std::uint32_t{in[3]} << 8 |
                              std::uint32_t{in[0]} << 16 | std::uint32_t{in[2]} << 24;
      const std::uint32_t y = fast::Encrypt(w, s.key1, s.key2, k, 4 * b, j, amount);
      out[0] = static_cast<std::uint8_t>(y);
      out[1] = static_cast<std::uint8_t>(y >> 8);
      out[2] = static_cast<std::uint8_t>(y >> 16);
      out[3] = static_cast<std::uint8_t>(y >> 24);
    } else {
      const std::uint32_t w = std::uint32_t{in[0]} | std::uint32_t{in[1]} << 8 |
                              std::uint32_t{in[2]} << 16 | std::uint32_t{in[3]} << 24;
      const std::uint32_t z = fast::Decrypt(w, s.key1, s.key2, k, 4 * b, j, amount);
      out[1] = static_cast<std::uint8_t>(z);
      out[3] = static_cast<std::uint8_t>(z >> 8);
      out[0] = static_cast<std::uint8_t>(z >> 16);
      out[2] = static_cast<std::uint8_t>(z >> 24);
    }
    j = j == s.n ? 1 : j + 1;
    // No step after the last block: at the end of the data v is 0 or 1, and two less would fall
    // below zero.
    if (b + 1 < first + count) digits.Step();
  }
}

// With last_index = 1005 and 8 lanes, the first stretch is v = 1005, 1003, 1001, too short for a
// group; the next, 999 down to 101, has 450 blocks: 56 groups and 2 single blocks.
void Run(const KernelSetup& s, Direction d, std::int64_t first, std::int64_t count,
         const std::uint8_t* in, std::uint8_t* out, int lanes, GroupsFn groups) {
  const std::int64_t end = first + count;
  for (std::int64_t b = first; b < end;) {
    const std::uint64_t v = s.last_index - 2 * static_cast<std::uint64_t>(b);
    int digits = 1;
    while (digits < 19 && v >= Pow10(digits)) ++digits;
    // One and two digits share a stretch down to 0, since both go block by block anyway.
    const std::uint64_t low = digits <= 2 ? 0 : Pow10(digits - 1);
    // Blocks from b on whose v keeps this digit count.
    std::int64_t same = static_cast<std::int64_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(end - b), (v - low) / 2 + 1));
    const bool fits = digits >= 3 && (digits <= 9 || (digits == 10 && s.n <= kMaxTenDigitJ));
    const std::int64_t whole = fits ? same / lanes : 0;
    const std::size_t at = 4 * static_cast<std::size_t>(b - first);
    if (whole > 0) {
      groups(s, d, digits, b, whole, in + at, out + at);
      b += whole * lanes;
      same -= whole * lanes;
    }
    const std::size_t rest = 4 * static_cast<std::size_t>(b - first);
    // Here same may be 0, and PerBlock then returns at once; otherwise it sets up its own digits
    // from b, so nothing carries over from the groups.
    PerBlock(s, d, b, same, in + rest, out + rest);
    b += same;
  }
}

}  // namespace kernels

namespace {

bool Always() { return true; }

// The third member tells whether this CPU can run the row, and has to be asked before the second
// is called.
constexpr TransformRow kRows[] = {
#if defined(__x86_64__) || defined(__i386__)
    {"avx512", kernels::Avx512, kernels::HasAvx512},
    {"avx2", kernels::Avx2, kernels::HasAvx2},
#endif
#if defined(__wasm__)
    // Every browser that runs the page's module has the 128-bit instructions.
    {"simd128", kernels::Simd128, Always},
#endif
    {"portable", kernels::Portable, Always},
    // The fast chain block by block, as before the lanes: the yardstick.
    {"per-block", kernels::PerBlock, Always},
};

}  // namespace

std::span<const TransformRow> TransformRows() { return kRows; }

}  // namespace lumenwick::cipher::detail
