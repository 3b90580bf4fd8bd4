// Every transform row this CPU can run against the reference rules: the text
// digit rule, the 32-bit key byte (carried in 64 bits beyond it, as the codec
// does) and the chains on doubles, block by block.
#include "lumenwick/cipher/detail/transform_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <cstdlib>
#include <string>
#include <vector>

#include "lumenwick/cipher/detail/chain.h"

namespace lumenwick::cipher {
namespace {

struct Case {
  std::vector<std::int32_t> codes;
  std::uint32_t key1 = 0, key2 = 0;
  std::uint64_t length = 0;  // N
  std::int64_t first = 0, count = 0;
};

std::vector<std::uint8_t> Reference(const Case& c, Direction d, const std::uint8_t* in) {
  const auto n = static_cast<std::int64_t>(c.codes.size());
  std::vector<std::uint8_t> out(4 * static_cast<std::size_t>(c.count));
  for (std::int64_t t = 0; t < c.count; ++t) {
    const std::int64_t b = c.first + t;
    const std::uint64_t r = detail::ReversedDigitsText(c.length - 1 - 2 * static_cast<std::uint64_t>(b));
    const std::int64_t j = b % n + 1;
    const std::int32_t a = c.codes[j - 1];
    const std::int32_t k = r <= 2147483647 ? detail::KeyByte32(static_cast<double>(r), static_cast<double>(j), a)
                                           : detail::KeyByte(r, j, a);
    const detail::BlockContext ctx{double(c.key1), double(c.key2), k, 4 * b, j, c.codes[n - j]};
    const std::uint8_t* p = in + 4 * t;
    std::uint8_t* o = out.data() + 4 * t;
    if (d == Direction::kEncrypt) {
      const double y = detail::EncryptChain(p[1] + 256.0 * p[3] + 65536.0 * p[0] + 16777216.0 * p[2], ctx);
      const auto word = static_cast<std::uint32_t>(std::fmod(y, 4294967296.0));
      for (int m = 0; m < 4; ++m) o[m] = static_cast<std::uint8_t>(word >> (8 * m));
    } else {
      const double z = detail::DecryptChain(p[0] + 256.0 * p[1] + 65536.0 * p[2] + 16777216.0 * p[3], ctx);
      const auto word = static_cast<std::uint32_t>(z);
      const int order[4] = {1, 3, 0, 2};
      for (int m = 0; m < 4; ++m) o[order[m]] = static_cast<std::uint8_t>(word >> (8 * m));
    }
  }
  return out;
}

std::uint64_t Pow10(int e) {
  std::uint64_t p = 1;
  while (e-- > 0) p *= 10;
  return p;
}

// Ranges where v = (N-1) - 2b crosses a power of ten or sits right at one,
// around N = 10^e, at random places, and whole small transforms; passwords of
// every length class around the lane counts.
Case RandomCase(std::mt19937_64& rng, int n_case) {
  Case c;
  static const std::int64_t kLengths[] = {1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 33, 100, 1000};
  const std::int64_t n = n_case % 3 ? kLengths[rng() % std::size(kLengths)] : 1 + rng() % 64;
  for (std::int64_t x = 0; x < n; ++x) {
    const int pick = static_cast<int>(rng() % 10);
    c.codes.push_back(pick == 0 ? 1 : pick == 1 ? 255 : static_cast<std::int32_t>(1 + rng() % 255));
  }
  c.key1 = static_cast<std::uint32_t>(rng());
  c.key2 = static_cast<std::uint32_t>(rng());
  const int kind = n_case % 4;
  if (kind == 0) {  // whole small transform
    c.length = 4 + rng() % 2000;
    c.first = 0;
    c.count = static_cast<std::int64_t>(c.length / 4);
    return c;
  }
  const int e = kind == 3 ? 17 : static_cast<int>(2 + rng() % 11);  // N up to about 10^12
  const std::int64_t wiggle = static_cast<std::int64_t>(rng() % 601) - 300;
  c.length = static_cast<std::uint64_t>(
      std::max<std::int64_t>(4, static_cast<std::int64_t>(Pow10(e)) + wiggle));
  const std::int64_t blocks = static_cast<std::int64_t>(c.length / 4);
  std::int64_t centre;
  if (kind == 1) {  // v crosses 10^k, k <= e
    const int k = 2 + static_cast<int>(rng() % (e - 1));
    const std::uint64_t p = Pow10(k);
    centre = c.length - 1 >= p ? static_cast<std::int64_t>((c.length - 1 - p) / 2) : 0;
  } else {
    centre = static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(blocks));
  }
  c.first = std::clamp<std::int64_t>(centre - static_cast<std::int64_t>(rng() % 48), 0, blocks - 1);
  c.count = std::min<std::int64_t>(blocks - c.first, static_cast<std::int64_t>(rng() % 301));
  return c;
}

TEST(TransformRows, ThePortableRowsAreLastAndTheBestIsAvailable) {
  const auto rows = detail::TransformRows();
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(std::string(rows[rows.size() - 2].name), "portable");
  EXPECT_EQ(std::string(rows.back().name), "per-block");
  EXPECT_TRUE(rows[rows.size() - 2].available());
  EXPECT_TRUE(rows.back().available());
  EXPECT_TRUE(detail::BestTransformRow().available());
  // Unless LUMENWICK_ROWS names others, the first available row serves.
  if (std::getenv("LUMENWICK_ROWS") != nullptr) return;
  for (const auto& row : rows) {
    if (row.available()) {
      EXPECT_EQ(&row, &detail::BestTransformRow());
      break;
    }
  }
}

#if defined(__wasm__)
// The page's module runs the 128-bit row, so the tests below hold it.
TEST(TransformRows, WebAssemblyTakesTheSimd128Row) {
  EXPECT_EQ(std::string(detail::BestTransformRow().name), "simd128");
}
#endif

TEST(TransformRows, EveryRowEqualsTheReferenceRules) {
  std::mt19937_64 rng(41);
  int tested = 0;
  for (const auto& row : detail::TransformRows()) {
    if (!row.available()) {
      std::printf("row %s: not on this CPU\n", row.name);
      continue;
    }
    ++tested;
    for (int n = 0; n < 4000; ++n) {
      const Case c = RandomCase(rng, n);
      const auto setup = detail::MakeKernelSetup(c.codes, c.key1, c.key2, c.length);
      ASSERT_NE(setup, nullptr) << c.length << " " << c.codes.size();
      // At every byte alignment of input and output.
      const std::size_t bytes = 4 * static_cast<std::size_t>(c.count);
      const std::size_t in_at = rng() % 64, out_at = rng() % 64;
      std::vector<std::uint8_t> in_buf(bytes + 64), out_buf(bytes + 64 + 1);
      for (auto& b : in_buf) b = static_cast<std::uint8_t>(rng());
      const std::uint8_t* in = in_buf.data() + in_at;
      for (Direction d : {Direction::kEncrypt, Direction::kDecrypt}) {
        const auto want = Reference(c, d, in);
        std::fill(out_buf.begin(), out_buf.end(), 0xA5);
        std::uint8_t* out = out_buf.data() + out_at;
        row.run(*setup, d, c.first, c.count, in, out);
        ASSERT_EQ(out[bytes], 0xA5) << row.name << ": a byte past the range";
        ASSERT_TRUE(std::equal(want.begin(), want.end(), out))
            << row.name << " N=" << c.length << " first=" << c.first << " count=" << c.count
            << " n=" << c.codes.size();
        std::vector<std::uint8_t> same(in, in + bytes);  // in place
        row.run(*setup, d, c.first, c.count, same.data(), same.data());
        ASSERT_TRUE(same == want) << row.name << " in place, N=" << c.length;
      }
    }
  }
  EXPECT_GE(tested, 1);
}

// Counters j far beyond the lane tables' first entries and multipliers of
// every size: long passwords, ranges anywhere in them.
TEST(TransformRows, EveryRowWithLongPasswords) {
  std::mt19937_64 rng(42);
  for (std::size_t n : {4099u, 65537u, 200003u}) {
    Case c;
    for (std::size_t x = 0; x < n; ++x) c.codes.push_back(static_cast<std::int32_t>(1 + rng() % 255));
    c.key1 = static_cast<std::uint32_t>(rng());
    c.key2 = static_cast<std::uint32_t>(rng());
    c.length = 1000000100ull + 4 * (rng() % 240000000);  // v from 10 digits down across 10^9
    const auto setup = detail::MakeKernelSetup(c.codes, c.key1, c.key2, c.length);
    ASSERT_NE(setup, nullptr);
    for (const auto& row : detail::TransformRows()) {
      if (!row.available()) continue;
      for (int m = 0; m < 60; ++m) {
        const auto blocks = static_cast<std::int64_t>(c.length / 4);
        c.first = m % 2 ? static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(blocks))
                        : std::max<std::int64_t>(0, static_cast<std::int64_t>((c.length - 1 - 1000000000) / 2) - 40);
        c.count = std::min<std::int64_t>(blocks - c.first, 1 + rng() % 300);
        std::vector<std::uint8_t> in(4 * static_cast<std::size_t>(c.count));
        for (auto& b : in) b = static_cast<std::uint8_t>(rng());
        for (Direction d : {Direction::kEncrypt, Direction::kDecrypt}) {
          std::vector<std::uint8_t> out(in.size());
          row.run(*setup, d, c.first, c.count, in.data(), out.data());
          ASSERT_TRUE(out == Reference(c, d, in.data()))
              << row.name << " n=" << n << " N=" << c.length << " first=" << c.first;
        }
      }
    }
  }
}

// The lanes' division against the plain one where it is closest to failing:
// numerators next to multiples of j and at the top of the range, j of every
// size, powers of two and their neighbours.
TEST(TransformRows, LaneDivisionIsExactBelow2To31) {
  std::mt19937_64 rng(43);
  std::vector<std::uint32_t> divisors;
  for (int e = 0; e < 31; ++e) {
    for (std::int64_t d : {-1, 0, 1}) {
      const std::int64_t j = (std::int64_t{1} << e) + d;
      if (j >= 1 && j <= 2147483647) divisors.push_back(static_cast<std::uint32_t>(j));
    }
  }
  for (int m = 0; m < 3000; ++m) {
    divisors.push_back(static_cast<std::uint32_t>(1 + rng() % (std::uint64_t{1} << (1 + rng() % 31))));
  }
  divisors.push_back(2147483647);
  for (std::uint32_t j : divisors) {
    const detail::LaneDivisor div = detail::MakeLaneDivisor(j);
    const auto lane = [&](std::uint64_t r) { return (r * div.mul) >> div.shift; };
    // As the vector rows take it: the high word of 2r m, shifted by the rest.
    const auto high_word = [&](std::uint64_t r) {
      return static_cast<std::uint32_t>((2 * r * div.mul) >> 32) >> (div.shift - 31);
    };
    const std::uint64_t top = 2147483647;
    std::vector<std::uint64_t> rs = {0, 1, top, top - 1, j - 1u, j};
    for (int t = 0; t < 40; ++t) {
      const std::uint64_t q = top / j - rng() % (top / j + 1);  // multiples near the top, or anywhere
      for (std::int64_t d : {-1, 0, 1}) {
        const std::int64_t r = static_cast<std::int64_t>(q * j) + d;
        if (r >= 0 && r <= static_cast<std::int64_t>(top)) rs.push_back(static_cast<std::uint64_t>(r));
      }
      rs.push_back(rng() % (top + 1));
    }
    for (std::uint64_t r : rs) {
      ASSERT_EQ(lane(r), r / j) << r << " / " << j;
      ASSERT_EQ(high_word(r), r / j) << r << " / " << j;
    }
  }
}

TEST(TransformRows, SetupOnlyForCodesOneTo255AndWordKeys) {
  const std::vector<std::int32_t> good = {65, 1, 255};
  EXPECT_NE(detail::MakeKernelSetup(good, 1, 2, 8), nullptr);
  const struct {
    std::vector<std::int32_t> codes;
    double key1, key2;
    std::uint64_t length;
  } refused[] = {
      {{65, 0, 66}, 1, 2, 8},         // division by zero: the codec's path reports it
      {{65, -32096}, 1, 2, 8},        // double-byte code: key bytes can be negative
      {{}, 1, 2, 8},                  // no first character
      {good, 4294967296.0, 2, 8},     // keys that are no words
      {good, 1, -1, 8},
      {good, 0.5, 2, 8},
      {good, 1, 2, 3},                // no whole block
      {good, 1, 2, 1000000000000000000ull},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(detail::MakeKernelSetup(r.codes, r.key1, r.key2, r.length), nullptr)
        << r.codes.size() << " " << r.key1 << " " << r.length;
  }
}

}  // namespace
}  // namespace lumenwick::cipher
