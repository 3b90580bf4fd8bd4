// Paths and passwords as UTF-8 inside the program, whatever the system's form.
#include <random>
#include <set>
#include <string>

#include "gtest/gtest.h"
#include "../support/output_file.h"
#include "lumenwick/stream/file_io.h"
#include "lumenwick/stream/text.h"

namespace lumenwick::stream {
namespace {

namespace fs = std::filesystem;

TEST(Utf16ToUtf8, EncodesEveryLengthAndReplacesLoneSurrogates) {
  const struct {
    std::u16string in;
    std::string want;
  } cases[] = {
      {u"abc", "abc"},
      {u"caf\u00E9", "caf\xC3\xA9"},
      {u"\u007F\u0080", "\x7F\xC2\x80"},            // the edges of each length
      {u"\u07FF\u0800", "\xDF\xBF\xE0\xA0\x80"},
      {u"\uFFFF\xD800\xDC00", "\xEF\xBF\xBF\xF0\x90\x80\x80"},
      {u"\uFF71\u65E5", "\xEF\xBD\xB1\xE6\x97\xA5"},
      {u"k\xD83D\xDE00", "k\xF0\x9F\x98\x80"},
      {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
      {u"\xD800x", "\xEF\xBF\xBDx"},  // high surrogate without its low half
      {u"x\xDC00", "x\xEF\xBF\xBD"},  // low surrogate alone
      {u"\xDBFF", "\xEF\xBF\xBD"},    // cut off at the end
  };
  for (const auto& c : cases) EXPECT_EQ(Utf16ToUtf8(c.in), c.want);
}

TEST(Utf16ToUtf8, RoundTripsThroughTheDecoder) {
  std::mt19937 rng(3);
  for (int n = 0; n < 2000; ++n) {
    std::u16string text;
    for (int k = 0; k < 8; ++k) {
      const char32_t cp = rng() % 2 ? rng() % 0x800 : 0x10000 + rng() % 0x100000;
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;
      AppendUtf16(cp, text);
    }
    const std::string utf8 = Utf16ToUtf8(text);
    std::u16string back;
    for (std::size_t k = 0; k < utf8.size();) {
      char32_t cp = 0;
      ASSERT_EQ(NextCodePoint(utf8, k, cp), Utf8Fault::kNone);
      AppendUtf16(cp, back);
    }
    ASSERT_EQ(back, text);
  }
}

// The decoder reads only inside its view: a sequence cut off by the view's
// end is cut off, whatever bytes follow in memory.
TEST(NextCodePoint, EndsAtTheEndOfItsView) {
  const std::string bytes = "\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80";
  const struct {
    std::size_t at, length;
  } cases[] = {{0, 1}, {2, 2}, {5, 3}};
  for (const auto& c : cases) {
    const std::string_view view(bytes.data() + c.at, c.length);
    std::size_t k = 0;
    char32_t cp = 0;
    EXPECT_EQ(NextCodePoint(view, k, cp), Utf8Fault::kCutOff) << c.at;
    EXPECT_EQ(k, 1u);
  }
}

// A file made under a UTF-8 name has that name for the system: listed back it
// is the same text, not its bytes read in another code page.
TEST(PathFromUtf8, NamesFilesAsTheTextSays) {
  std::random_device rd;
  const fs::path dir = fs::path(::testing::TempDir()) / ("lw_text_" + std::to_string(rd()));
  ASSERT_TRUE(fs::create_directory(dir));
  const std::string names[] = {
      "caf\xC3\xA9.txt",                         // accented Latin
      "\xEF\xBD\xB1\xEF\xBD\xB2",                // half-width katakana
      "\xE5\xA0\xB1\xE5\x91\x8A\xE6\x9B\xB8 1",  // kanji and a blank
  };
  const std::vector<std::uint8_t> bytes = {1, 2, 3};
  std::set<std::string> want;
  for (const std::string& name : names) {
    const fs::path p = PathFromUtf8(PathToUtf8(dir) + "/" + name);
    test::WriteOutput(p, bytes, /*replace=*/false);
    EXPECT_EQ(test::ReadSource(p), bytes) << name;
    want.insert(name);
  }
  std::set<std::string> got;
  for (const auto& e : fs::directory_iterator(dir)) got.insert(PathToUtf8(e.path().filename()));
  EXPECT_EQ(got, want);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace lumenwick::stream
