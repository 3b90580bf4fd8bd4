/*
 * Checks the conversions from double to Int32 and byte, and integer operators that take doubles.
 * Operands are rounded half to even before the arithmetic, so a fraction can change a quotient or
 * make a divisor zero. Results out of range throw instead of wrapping.
 */
#include "lumenwick/cipher/numeric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lumenwick/cipher/errors.h"

namespace lumenwick::cipher {
namespace {

TEST(ToInt32, RoundsToNearestTiesToEven) {
  // 0.49999999999999994 is the largest double below one half; rounding by adding 0.5 and flooring
  // would turn it into 1.
  const struct {
    double x;
    std::int32_t want;
  } cases[] = {{2.5, 2},
               {3.5, 4},
               {-2.5, -2},
               {-3.5, -4},
               {0.49999999999999994, 0},
               {1.5, 2},
               {-0.5, 0},
               {7.0, 7},
               {2147483647.4, 2147483647},
               {-2147483648.5, -2147483648}};
  for (const auto& c : cases) EXPECT_EQ(ToInt32(c.x), c.want) << c.x;
}

// 2147483647.5 is a tie whose even neighbour is 2147483648, one past the maximum, so it fails
// although 2147483647.4 converts.
TEST(ToInt32, FailsOutsideInt32) {
  for (double x :
       {2147483647.5, 2147483648.0, -2147483648.51, -2147483649.0, 1e300,
        std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_THROW(ToInt32(x), OverflowError) << x;
  }
}

TEST(ToByte, AcceptsOnly0To255AfterRounding) {
  EXPECT_EQ(ToByte(254.5), 254);
  EXPECT_EQ(ToByte(255.4), 255);
  EXPECT_EQ(ToByte(-0.5), 0);
  EXPECT_THROW(ToByte(255.5), OverflowError);
  EXPECT_THROW(ToByte(-0.51), OverflowError);
  EXPECT_THROW(ToByte(256), OverflowError);
}

TEST(IntegerRules, FollowTruncationAndSignRules) {
  EXPECT_EQ(IntMod(-5, 32), -5);
  EXPECT_EQ(IntMod(37, -32), 5);
  EXPECT_EQ(IntMod(-37, -32), -5);
  EXPECT_EQ(IntMod(2.5, 2), 0);  // 2.5 rounds to 2 first
  // The remainder is 0 although the matching quotient, 2147483648, does not fit; IntDiv throws for
  // the same operands.
  EXPECT_EQ(IntMod(-2147483648.0, -1), 0);
  EXPECT_EQ(IntDiv(-7, 2), -3);
  EXPECT_EQ(IntDiv(7, -2), -3);
  // 3.5 rounds to 4 before dividing; truncating it to 3 would give 1.
  EXPECT_EQ(IntDiv(3.5, 2), 2);
  EXPECT_EQ(IntXor(-1, 5), -6);
  EXPECT_EQ(IntXor(256, 255), 511);
  EXPECT_EQ(IntXor(-255, 256), -511);
  EXPECT_EQ(Floor(-0.5), -1.0);
}

TEST(IntegerRules, Failures) {
  EXPECT_THROW(IntMod(5, 0), DivisionByZeroError);
  EXPECT_THROW(IntMod(5, 0.4), DivisionByZeroError);  // the divisor rounds to 0
  EXPECT_THROW(IntDiv(5, 0), DivisionByZeroError);
  EXPECT_THROW(IntDiv(-2147483648.0, -1), OverflowError);
  // The quotient 1.5e9 would fit, but the operand 3e9 does not.
  EXPECT_THROW(IntDiv(3e9, 2), OverflowError);
  EXPECT_THROW(IntMod(5, 3e9), OverflowError);
  EXPECT_THROW(IntXor(3e9, 0), OverflowError);
}

}  // namespace
}  // namespace lumenwick::cipher
