// The 32-bit targets' high product against the compiler's 128-bit one.
#include "lumenwick/cipher/detail/mul_high.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace lumenwick::cipher::detail {
namespace {

TEST(MulHighPortable, EqualsTheWideProduct) {
#if !defined(__SIZEOF_INT128__)
  GTEST_SKIP() << "no 128-bit integer on this target to compare with; the host build runs this";
#else
  const auto wide = [](std::uint64_t a, std::uint64_t b) {
    return static_cast<std::uint64_t>((static_cast<unsigned __int128>(a) * b) >> 64);
  };
  const std::uint64_t edges[] = {0,           1,           2,          0xFFFFFFFFu,
                                 0x100000000u, 0x100000001u, UINT64_MAX, UINT64_MAX - 1,
                                 UINT64_MAX / 3 + 1,         0x8000000000000000u};
  for (std::uint64_t a : edges) {
    for (std::uint64_t b : edges) ASSERT_EQ(MulHighPortable(a, b), wide(a, b)) << a << " " << b;
  }
  std::mt19937_64 rng(12);
  for (int n = 0; n < 1000000; ++n) {
    // Random widths too, so short operands (the key byte's r < 2^32) are common.
    const std::uint64_t a = rng() >> (rng() % 64);
    const std::uint64_t b = rng() >> (rng() % 64);
    ASSERT_EQ(MulHighPortable(a, b), wide(a, b)) << a << " " << b;
  }
#endif
}

}  // namespace
}  // namespace lumenwick::cipher::detail
