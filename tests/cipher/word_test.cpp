/*
 * Checks 32-bit word arithmetic carried out on doubles: XOR, rotations and hex formatting. Tables
 * pin worked results for fractional, negative and over-wide operands, where plain uint32_t
 * arithmetic gives no guide; random loops then compare ordinary words with the built-in XOR,
 * std::rotl, std::rotr and "%08X". The generators have fixed seeds, so a failure comes back on the
 * next run. Operands or shift counts past their limits must throw OverflowError.
 */
#include "lumenwick/cipher/word.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <random>

#include "lumenwick/cipher/errors.h"

namespace lumenwick::cipher {
namespace {

constexpr double kTwo32 = 4294967296.0;
// The first value past the accepted operand range, which is uneven: -2^47 itself still passes.
constexpr double kTwo47 = 140737488355328.0;

TEST(Xor32, WorkedValues) {
  const struct {
    double a, b, want;
  } cases[] = {
      {4294967301.0, 1, 4294967300.0},  // no folding to 32 bits
      {-1, 0, -1},
      {2.5, 0, 2},  // the low half rounds, ties to even
      {3.5, 0, 4},
      {65535.5, 0, 65536},
      {0xFFFFFFFF, 0x0F0F0F0F, 0xF0F0F0F0},
      {-kTwo47, 0, -kTwo47},
      {kTwo47 - 1, 1, kTwo47 - 2},
      {-65536, 65535, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(Xor32(c.a, c.b), c.want) << c.a << " ^ " << c.b;
}

TEST(Xor32, MatchesIntegerXor) {
  std::mt19937_64 rng(1);
  for (int n = 0; n < 20000; ++n) {
    const auto a = static_cast<std::uint32_t>(rng());
    const auto b = static_cast<std::uint32_t>(rng());
    ASSERT_EQ(Xor32(a, b), static_cast<double>(a ^ b));
    // Zero leaves every integer of -2^47 .. 2^47-1 as it is.
    const auto x = static_cast<double>(static_cast<std::int64_t>(rng() % (1ull << 48)) -
                                       (std::int64_t{1} << 47));
    ASSERT_EQ(Xor32(x, 0), x);
    ASSERT_EQ(Xor32(0, x), x);
  }
}

TEST(Xor32, OverflowOutsidePlusMinus2To47) {
  EXPECT_THROW(Xor32(kTwo47, 0), OverflowError);
  EXPECT_THROW(Xor32(0, -kTwo47 - 1), OverflowError);
  EXPECT_THROW(Xor32(1e20, 1), OverflowError);
}

// The left results fit a * 2^s wrapped at 2^32, plus floor(a / 2^(32-s)). For 2^32+3 by 4 that is
// 48 + 16 = 64. Bits above the word are thus not masked off first, and a negative count divides: 5
// by -1 gives 2.5.
TEST(Rotations, WorkedValues) {
  const struct {
    bool left;
    double a, shift, want;
  } cases[] = {
      {true, 0x80000001, 1, 3},
      {false, 0x80000001, 1, 0xC0000000},
      {true, 0x12345678, 36, 0x23456781},
      {true, 0x12345678, 2.5, 0x48D159E0},  // rounds to 2
      {true, 0x12345678, 3.5, 0x23456781},  // rounds to 4
      {true, 0x12345678, -4, 19088743.5},   // a right shift that keeps the fraction
      {false, 0x12345678, -4, 0x123456780},
      {true, 5, -1, 2.5},
      {false, 3, -5, 96},
      {false, 0xF0000000, -5, 0x1E00000000},
      {true, kTwo32, 1, 2},
      {true, kTwo32 + 3, 4, 64},
      {false, kTwo32 + 1, 1, kTwo32},
      {false, 0x12345678, 32, 0x12345678},
      {true, -1, 31, 2147483647},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.left ? Rotl(c.a, c.shift, 32) : Rotr(c.a, c.shift, 32), c.want)
        << (c.left ? "Rotl " : "Rotr ") << c.a << " by " << c.shift;
  }
}

TEST(RotCommon, OutsideTheWordDomain) {
  // Past 32 the wrapped part is 0 and the other part turns into a left shift: 1 / 2^(32-40) = 256,
  // where a true rotation would give 1 << 8 only by reducing the count.
  EXPECT_EQ(RotCommon(1, 40, 32), 256);
  EXPECT_EQ(RotCommon(0x12345678, -4, 32), 19088743.5);
  EXPECT_EQ(RotCommon(kTwo32, 1, 32), 2);
  EXPECT_EQ(RotCommon(kTwo32 + 1, 31, 32), kTwo32);
  EXPECT_EQ(RotCommon(-1, 31, 32), 2147483647);
}

TEST(Rotations, TrueRotationsOfWords) {
  std::mt19937_64 rng(2);
  for (int n = 0; n < 20000; ++n) {
    const auto a = static_cast<std::uint32_t>(rng());
    // Counts up to 599 make several full turns; std::rotl and std::rotr get the remainder.
    const int s = static_cast<int>(rng() % 600);
    ASSERT_EQ(Rotl(a, s, 32), std::rotl(a, s % 32)) << a << " " << s;
    ASSERT_EQ(Rotr(a, s, 32), std::rotr(a, s % 32)) << a << " " << s;
    for (double z : {0.0, 32.0, 64.0}) {
      ASSERT_EQ(Rotl(a, z, 32), a);
      ASSERT_EQ(Rotr(a, z, 32), a);
    }
    ASSERT_EQ(RotCommon(a, 0, 32), a);
    ASSERT_EQ(RotCommon(a, 32, 32), a);
  }
}

TEST(Rotations, ShiftOverflow) {
  // The count is rounded before its range is checked: 2147483647.5 goes to the even 2^31, one past
  // int32.
  for (double s : {2147483647.5, 3e9, -2147483649.0}) {
    EXPECT_THROW(Rotl(1, s, 32), OverflowError) << s;
    EXPECT_THROW(Rotr(1, s, 32), OverflowError) << s;
  }
  EXPECT_EQ(Rotl(1, -2147483648.5, 32), 1);  // rounds to -2^31, a multiple of 32
  EXPECT_THROW(RotCommon(1, -2147483647 - 1, 32), OverflowError);  // h - S leaves int32
}

TEST(Hex32, WorkedValues) {
  // A high half of FFFF is left out, so -1 gives four digits. In 65535.5 the low half rounds up to
  // 65536 and its carry is lost, giving zeros, while Xor32 keeps it.
  const struct {
    double a;
    const char* want;
  } cases[] = {
      {0, "00000000"},           {0x00ABCDEF, "00ABCDEF"},
      {0xFFFEFFFF, "FFFEFFFF"},  {0xFFFF0000, "0000"},
      {0xFFFF1234, "1234"},      {0xFFFFFFFF, "FFFF"},
      {kTwo32 + 16, "00000010"}, {-1, "FFFF"},
      {-65537, "FFFEFFFF"},      {65535.5, "00000000"},
      {0x7FFFFFFF, "7FFFFFFF"},  {0xFFFF, "0000FFFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex32(c.a), c.want) << c.a;
  EXPECT_THROW(Hex32(kTwo47), OverflowError);
  EXPECT_THROW(Hex32(-kTwo47 - 1), OverflowError);
}

// Below the FFFF rule every word is its eight digits, most significant first.
TEST(Hex32, EveryWordBelowTheFFFFRuleIsItsEightDigits) {
  std::mt19937_64 rng(3);
  for (int n = 0; n < 20000; ++n) {
    // The first round pins the largest word below the rule, which random draws would hardly hit.
    const std::uint32_t a = n == 0 ? 0xFFFEFFFFu : static_cast<std::uint32_t>(rng() % 0xFFFF0000u);
    char want[9];
    std::snprintf(want, sizeof want, "%08X", static_cast<unsigned>(a));
    ASSERT_EQ(Hex32(a), want);
  }
}

}  // namespace
}  // namespace lumenwick::cipher
