/*
 * Checks the CRC-32 code from three sides: fixed results and table entries, zlib as an independent
 * reference, and joining the CRCs of two parts. The plain and sliced updates are compared on short
 * ranges and GetCRC on a whole buffer. Fixed generator seeds make each run use the same bytes.
 */
#include "lumenwick/cipher/crc.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string_view>
#include <vector>

#include "lumenwick/cipher/detail/crc_detail.h"

namespace lumenwick::cipher {
namespace {

std::vector<std::uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(GetCRC, WorkedValues) {
  const struct {
    std::vector<std::uint8_t> data;
    const char* want;
  } cases[] = {
      {Bytes("123456789"), "3421780262"},
      {Bytes("abc"), "891568578"},
      {{0x00}, "3523407757"},
      {{0, 0, 0, 0}, "558161692"},
      {{0xFF, 0xFF, 0xFF, 0xFF}, "4294967295"},
      {{}, "0"},
  };
  for (const auto& c : cases) {
    // Comparing decimal text also catches a signed result: 3421780262 is above 2^31 - 1 and would
    // print as negative.
    EXPECT_EQ(std::to_string(GetCRC(c.data)), c.want);
    EXPECT_EQ(std::to_string(GetCRC(c.data)), c.want);  // the table stays as it was
  }
}

TEST(GetCRC, TableEntries) {
  const std::uint32_t* t = detail::CRCTable();
  EXPECT_EQ(t[0], 0u);
  EXPECT_EQ(t[1], 0x77073096u);
  // Index 128 has only its top bit set, so seven shifts bring it to bit 0 and the eighth step
  // leaves the bare reflected polynomial.
  EXPECT_EQ(t[128], 0xEDB88320u);
  EXPECT_EQ(t[255], 0x2D02EF8Du);
}

// Both updates against zlib, over every length up to 300 and at odd starts.
TEST(GetCRC, MatchesZlibPlainAndSliced) {
  std::mt19937_64 rng(7);
  std::vector<std::uint8_t> buf(4096 + 16);
  for (auto& b : buf) b = static_cast<std::uint8_t>(rng());
  // Starts 0 to 8 cover every offset modulo 8; the furthest read ends at 8 + 300 = 308, well
  // inside the buffer.
  for (std::size_t start = 0; start < 9; ++start) {
    for (std::size_t len = 0; len <= 300; ++len) {
      const std::span<const std::uint8_t> s(buf.data() + start, len);
      const auto want = static_cast<std::uint32_t>(crc32(0L, s.data(), static_cast<uInt>(len)));
      ASSERT_EQ(detail::Crc32Plain(s), want) << start << " " << len;
      ASSERT_EQ(detail::Crc32Sliced(s), want) << start << " " << len;
    }
  }
  const auto want =
      static_cast<std::uint32_t>(crc32(0L, buf.data(), static_cast<uInt>(buf.size())));
  EXPECT_EQ(GetCRC(buf), want);
}

TEST(GetCRC, CombineEqualsTheWholeBuffer) {
  std::mt19937_64 rng(18);
  std::vector<std::uint8_t> buf(5000);
  for (auto& b : buf) b = static_cast<std::uint8_t>(rng());
  for (int n = 0; n < 200; ++n) {
    // The first three rounds force splits 0, 1 and 2, so an empty first part is always covered.
    const std::size_t split = n < 3 ? n : rng() % 5000;
    const std::span<const std::uint8_t> all(buf.data(), 5000);
    const auto a = detail::Crc32Sliced(all.first(split));
    const auto b = detail::Crc32Sliced(all.subspan(split));
    // The length passed is that of the second part: split 2 gives 4998.
    ASSERT_EQ(detail::Crc32Combine(a, b, 5000 - split), detail::Crc32Sliced(all)) << split;
    ASSERT_EQ(detail::Crc32Combine(a, b, 5000 - split),
              static_cast<std::uint32_t>(crc32_combine(a, b, static_cast<z_off_t>(5000 - split))));
  }
}

}  // namespace
}  // namespace lumenwick::cipher
