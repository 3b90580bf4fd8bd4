#include "lumenwick/cipher/cp932.h"

#include <gtest/gtest.h>

#include "lumenwick/cipher/detail/cp932_detail.h"

namespace lumenwick::cipher {
namespace {

TEST(AnsiCode, SpotChecks) {
  const struct {
    char16_t unit;
    std::int32_t want;
  } cases[] = {
      {u'\x3042', -32096},  // hiragana a, 0x82A0
      {u'\xFF71', 177},     // half-width katakana a, one byte 0xB1
      {u'\x00E9', 101},     // e acute, best fit 'e'
      {u'\x2170', -1472},   // small roman numeral one, 0xFA40
      {u'\xAC00', 63},      // not in the code page: '?'
      {u'\x0000', 0},      {u'A', 65}, {u'?', 63}, {u'\x007F', 127}, {u'\xFFFF', 63},
  };
  for (const auto& c : cases) EXPECT_EQ(AnsiCode(c.unit), c.want) << std::hex << int(c.unit);
}

TEST(AnsiCode, TableShape) {
  EXPECT_EQ(detail::Cp932UnitCount(), 9486);
  // Counts from the conversion data: 9216 double-byte codes, 268 one-byte
  // codes other than '?', and 2 units that map to '?' (it and one more).
  int double_byte = 0, one_byte_not_default = 0;
  for (int u = 0; u <= 0xFFFF; ++u) {
    const std::int32_t c = AnsiCode(static_cast<char16_t>(u));
    if (c >= 0) {
      ASSERT_LE(c, 255) << u;
      one_byte_not_default += c != 63;
    } else {
      // A double-byte code: a lead byte of 0x81..0x9F or 0xE0..0xFC.
      const int lead = (c & 0xFFFF) >> 8;
      ASSERT_TRUE((lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC)) << u;
      ++double_byte;
    }
  }
  EXPECT_EQ(double_byte, 9216);
  EXPECT_EQ(one_byte_not_default, 268);
  // Plain ASCII is itself, half-width katakana run from 0xA1 to 0xDF.
  for (int u = 0; u < 0x80; ++u) ASSERT_EQ(AnsiCode(static_cast<char16_t>(u)), u);
  for (int u = 0xFF61; u <= 0xFF9F; ++u)
    ASSERT_EQ(AnsiCode(static_cast<char16_t>(u)), u - 0xFF61 + 0xA1);
}

}  // namespace
}  // namespace lumenwick::cipher
