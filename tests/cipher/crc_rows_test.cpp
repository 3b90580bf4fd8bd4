// Every CRC-32 row this CPU can run against the bytewise update and zlib.
#include "lumenwick/cipher/detail/crc_rows.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <cstdlib>
#include <string>
#include <vector>

#include "lumenwick/cipher/detail/crc_detail.h"

namespace lumenwick::cipher {
namespace {

std::uint32_t Zlib(std::uint32_t crc, const std::uint8_t* p, std::size_t n) {
  return static_cast<std::uint32_t>(crc32(crc, p, static_cast<uInt>(n)));
}

std::vector<std::uint8_t> Random(std::mt19937_64& rng, std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

TEST(CrcRows, ThePortableRowIsLastAndTheBestIsAvailable) {
  const auto rows = detail::CrcRows();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(std::string(rows.back().name), "slice8");
  EXPECT_TRUE(rows.back().available());
  EXPECT_TRUE(detail::BestCrcRow().available());
  // Unless LUMENWICK_ROWS names others, the first available row serves.
  if (std::getenv("LUMENWICK_ROWS") != nullptr) return;
  for (const auto& row : rows) {
    if (row.available()) {
      EXPECT_EQ(&row, &detail::BestCrcRow()) << "the first available row is the best";
      break;
    }
  }
}

// Lengths 0 to 300 at every start within 64 bytes, from state 0 and from a
// random earlier CRC, and the register values that stress the first lane.
TEST(CrcRows, EveryRowEqualsTheBytewiseUpdateAndZlib) {
  std::mt19937_64 rng(31);
  const auto buf = Random(rng, 300 + 64);
  int tested = 0;
  for (const auto& row : detail::CrcRows()) {
    if (!row.available()) {
      std::printf("row %s: not on this CPU\n", row.name);
      continue;
    }
    ++tested;
    for (std::size_t start = 0; start < 64; ++start) {
      for (std::size_t len = 0; len <= 300; ++len) {
        const std::uint8_t* p = buf.data() + start;
        const std::uint32_t want = detail::Crc32Plain({p, len});
        ASSERT_EQ(want, Zlib(0, p, len));
        ASSERT_EQ(row.update(0, p, len), want) << row.name << " " << start << " " << len;
        const std::uint32_t before = start % 3 == 0   ? 0xFFFFFFFFu
                                     : start % 3 == 1 ? static_cast<std::uint32_t>(rng())
                                                      : 0x80000001u;
        ASSERT_EQ(row.update(before, p, len), Zlib(before, p, len))
            << row.name << " " << start << " " << len;
      }
    }
  }
  EXPECT_GE(tested, 1);
}

// Large buffers of odd sizes, whole and continued at random splits.
TEST(CrcRows, EveryRowOnLargeBuffersAndSplits) {
  std::mt19937_64 rng(32);
  const auto buf = Random(rng, (std::size_t{3} << 20) + 77);
  const std::uint32_t whole = Zlib(0, buf.data(), buf.size());
  for (const auto& row : detail::CrcRows()) {
    if (!row.available()) continue;
    EXPECT_EQ(row.update(0, buf.data(), buf.size()), whole) << row.name;
    for (int n = 0; n < 20; ++n) {
      const std::size_t start = rng() % 4096, len = rng() % (buf.size() - start);
      const std::size_t split = rng() % (len + 1);
      const std::uint8_t* p = buf.data() + start;
      const std::uint32_t a = row.update(0, p, split);
      ASSERT_EQ(row.update(a, p + split, len - split), Zlib(0, p, len))
          << row.name << " " << start << " " << len << " " << split;
    }
  }
}

}  // namespace
}  // namespace lumenwick::cipher
