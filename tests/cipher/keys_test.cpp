#include "lumenwick/cipher/keys.h"

#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <utility>

namespace lumenwick::cipher {
namespace {

// GetKey1 by the closed form of its loop: the low 32 bits of x rotated right
// by t = f mod 32, plus 2^(32-t) when x >= 2^32, modulo 2^32. Counts the
// steps where x reached 2^32 (with t = 0 separately).
std::uint32_t Key1Model(std::u16string_view p, int* carries = nullptr, int* carries_t0 = nullptr) {
  const std::size_t n = p.size();
  std::uint64_t b = 0;
  for (std::size_t i = 1; i <= n; ++i) {
    // Step i takes its addend from the i-th unit from the end and its rotation from the i-th from
    // the start. The addend's shift cycles through 8, 16, 24 and 0 bits.
    const std::uint64_t r = p[n - i] & 0xFF;
    const unsigned t = (p[i - 1] & 0xFF) % 32;
    const std::uint64_t x = b + (r << (8 * (i % 4)));
    std::uint64_t next = std::rotr(static_cast<std::uint32_t>(x), static_cast<int>(t));
    if (x >= (1ull << 32)) {
      // With t = 0 this adds 2^32, which the mask below removes, so such a carry leaves no trace
      // in b.
      next += 1ull << (32 - t);
      if (carries) ++*carries;
      if (carries_t0 && t == 0) ++*carries_t0;
    }
    b = next & 0xFFFFFFFFu;
  }
  return static_cast<std::uint32_t>(b);
}

std::u16string RandomPassword(std::mt19937_64& rng, std::size_t max_len) {
  std::u16string p(1 + rng() % max_len, u'\0');
  for (auto& u : p) u = static_cast<char16_t>(rng());
  return p;
}

TEST(Keys, EmptyPasswordGivesZeroKeys) {
  const Keys k = DeriveKeys(u"");
  EXPECT_EQ(k.key1, 0);
  EXPECT_EQ(k.key2, 0);
}

TEST(Keys, OneUnit) {
  for (char16_t v = 0; v < 256; ++v) {
    // A single unit is both addend and rotation, at weight 256. For v = 9, 0x900 rotated right by
    // 9 wraps its lowest set bit to the top and gives 0x80000004.
    const std::u16string p(1, v);
    ASSERT_EQ(GetKey2(p), 256.0 * v);
    ASSERT_EQ(GetKey1(p), std::rotr(std::uint32_t{256u} * v, v % 32)) << int(v);
  }
}

TEST(Keys, Key1FollowsItsClosedFormIncludingTheCarryTerm) {
  std::mt19937_64 rng(4);
  int carries = 0, carries_t0 = 0;
  for (int n = 0; n < 5000; ++n) {
    std::u16string p = RandomPassword(rng, 40);
    // Low bytes that are multiples of 32 give t = 0.
    if (n % 2)
      for (auto& u : p) u = static_cast<char16_t>(u & 0xE0);
    ASSERT_EQ(GetKey1(p), Key1Model(p, &carries, &carries_t0));
  }
  // Without these floors the comparison could pass with the carry branch hardly reached.
  EXPECT_GT(carries, 100);
  EXPECT_GT(carries_t0, 10);
}

TEST(Keys, OnlyLowBytesCount) {
  EXPECT_EQ(DeriveKeys(u"A").key1, DeriveKeys(u"\x3041").key1);
  std::mt19937_64 rng(5);
  for (int n = 0; n < 500; ++n) {
    std::u16string p = RandomPassword(rng, 20);
    std::u16string q = p;
    // Keeps the low byte and draws a new high byte, so p and q differ only in what the keys must
    // ignore.
    for (auto& u : q) u = static_cast<char16_t>((u & 0xFF) | (rng() & 0xFF00));
    ASSERT_EQ(GetKey1(p), GetKey1(q));
    ASSERT_EQ(GetKey2(p), GetKey2(q));
  }
}

TEST(Keys, Key2IsTheWeightedSumModulo2To32) {
  std::mt19937_64 rng(6);
  for (int n = 0; n < 2000; ++n) {
    const std::u16string p = RandomPassword(rng, 30);
    std::uint64_t sum = 0;
    for (std::size_t i = 1; i <= p.size(); ++i)
      sum += std::uint64_t(p[i - 1] & 0xFF) << (8 * (i % 4));
    const double k2 = GetKey2(p);
    ASSERT_LT(k2, 4294967296.0);
    ASSERT_EQ(k2, static_cast<double>(sum % (1ull << 32)));
    // Exchanging units 4 apart leaves Key2 as it is.
    if (p.size() > 4) {
      std::u16string q = p;
      // Positions 1 and 5 have the same i % 4, hence the same weight 256. Key1 rotates between
      // additions, so there the same exchange matters, as the last check shows.
      std::swap(q[0], q[4]);
      ASSERT_EQ(GetKey2(q), k2);
    }
  }
  EXPECT_NE(GetKey1(u"abcdefgh"), GetKey1(u"ebcdafgh"));
}

// The passwords of the boundary vectors, whose step 12 lands on 2^32 - 1,
// 2^32 or 2^32 + 1 (Key2: groups of positions 4, 8, 12 sum to 0x100 + d,
// the others to 0xFF; Key1: amounts 0 or 1 ('@', 'A') in steps 1 to 12 over
// the same sums read from the end). Key2 by hand: 2^32 + d wraps to d, or
// stays 2^32 - 1. Key1 from the independent model (oracle.py), whose step
// 12 result is 2^32 + d.
TEST(Keys, TheWrapAtExactly2To32) {
  const struct {
    const char16_t* password;
    double key1, key2;
  } cases[] = {
      {u"UUUUUUUUUUUU", 613939785, 4294967295},
      {u"UUUUUUUUUUUV", 2454455588, 0},
      {u"UUUUUUUUUUUW", 1227228818, 1},
      {u"@@@@@@@@@@@@UUUUUUUUUUUU", 613847625, 3233857727},
      {u"@@@@@@@@@@@@VUUUUUUUUUUU", 613716553, 3233857983},
      {u"@@@@@@@@@@@@WUUUUUUUUUUU", 613651021, 3233858239},
      {u"@@@@@@@@@@@AUUUUUUUUUUUU", 613851721, 3233857728},
      {u"@@@@@@@@@@@AWUUUUUUUUUUU", 613652041, 3233858240},
      {u"@@@@@@@@@@@AYUUUUUUUUUUU", 613602122, 3233858752},
  };
  for (const auto& c : cases) {
    const std::u16string_view pw(c.password);
    EXPECT_EQ(GetKey1(pw), c.key1) << pw.size();
    EXPECT_EQ(GetKey2(pw), c.key2) << pw.size();
  }
}

TEST(Keys, DeriveKeysPairsBoth) {
  const Keys k = DeriveKeys(u"パスワード123");
  EXPECT_EQ(k.key1, GetKey1(u"パスワード123"));
  EXPECT_EQ(k.key2, GetKey2(u"パスワード123"));
}

}  // namespace
}  // namespace lumenwick::cipher
