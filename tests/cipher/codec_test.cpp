#include <gtest/gtest.h>

#include "lumenwick/cipher/blocks.h"
#include "lumenwick/cipher/crc.h"
#include "lumenwick/cipher/detail/chain.h"
#include "lumenwick/cipher/errors.h"
#include "lumenwick/cipher/keys.h"
#include "test_support.h"

namespace lumenwick::cipher {
namespace {

using namespace testing;

std::vector<std::uint8_t> Enc(const std::vector<std::uint8_t>& plain, std::u16string_view pw) {
  return Encrypt(plain, pw, DeriveKeys(pw));
}

DecryptResult Dec(const std::vector<std::uint8_t>& file, std::u16string_view pw) {
  return Decrypt(file, pw, DeriveKeys(pw));
}

// The check word as the file holds it, read back least significant byte first.
std::uint32_t StoredCheck(const std::vector<std::uint8_t>& file) {
  const std::size_t n = file.size() - 4;
  return file[n] | file[n + 1] << 8 | file[n + 2] << 16 | std::uint32_t{file[n + 3]} << 24;
}

std::uint32_t ExpectedT(const std::vector<std::uint8_t>& file, std::u16string_view pw) {
  return GetCRC(std::span(file).first(file.size() - 4)) ^ static_cast<std::uint32_t>(GetKey2(pw));
}

TEST(Codec, PaddingAndSizes) {
  // L -> file size: a whole block of padding when L is a multiple of 4.
  const std::size_t want[] = {0, 8, 8, 8, 12, 12, 12, 12, 16, 16};
  for (std::size_t len = 1; len <= 9; ++len) {
    const std::vector<std::uint8_t> plain(len, 0xAB);
    const auto file = Enc(plain, u"pw");
    EXPECT_EQ(file.size(), want[len]) << len;
    EXPECT_EQ(StoredCheck(file), ExpectedT(file, u"pw"));  // below FFFF0000 here
    EXPECT_EQ(Dec(file, u"pw").plain, plain);
  }
}

TEST(Codec, RoundTripsAndIsDeterministic) {
  std::mt19937_64 rng(12);
  for (int n = 0; n < 300; ++n) {
    const Kind kind = static_cast<Kind>(n % 3);  // ASCII, katakana, accents: codes 1..255
    const std::u16string pw = RandomPassword(rng, kind, 40);
    const std::size_t len = 1 + (n % 25 == 0 ? rng() % 65536 : rng() % 300);
    const auto plain = RandomBytes(rng, len);
    const auto file = Enc(plain, pw);
    ASSERT_EQ(file, Enc(plain, pw));
    const DecryptResult back = Dec(file, pw);
    ASSERT_EQ(back.status, DecryptStatus::kOk);
    ASSERT_EQ(back.plain, plain) << n;
    ASSERT_TRUE(CheckPassword(file, DeriveKeys(pw)));
  }
}

TEST(Codec, EqualBlocksGiveDifferentCiphertext) {
  const std::vector<std::uint8_t> plain(64, 0x55);
  const auto a = Enc(plain, u"k");
  const auto b = Enc(std::vector<std::uint8_t>(68, 0x55), u"k");
  EXPECT_NE(std::vector(a.begin(), a.begin() + 4), std::vector(a.begin() + 4, a.begin() + 8));
  EXPECT_NE(std::vector(a.begin(), a.begin() + 4), std::vector(b.begin(), b.begin() + 4));
}

TEST(Codec, RefusesWrongPasswordAndAnyChangedByte) {
  std::mt19937_64 rng(13);
  const auto plain = RandomBytes(rng, 37);
  const auto file = Enc(plain, u"Secret");
  for (const char16_t* wrong : {u"secret", u"Secret ", u"Secre", u"x"}) {
    const DecryptResult r = Dec(file, wrong);
    EXPECT_EQ(r.status, DecryptStatus::kRefused);
    EXPECT_TRUE(r.plain.empty());
    EXPECT_FALSE(CheckPassword(file, DeriveKeys(wrong)));
  }
  for (std::size_t at = 0; at < file.size(); ++at) {  // ciphertext and check word
    for (std::uint8_t flip : {0x01, 0x80}) {
      auto damaged = file;
      damaged[at] ^= flip;
      ASSERT_EQ(Dec(damaged, u"Secret").status, DecryptStatus::kRefused) << at;
    }
  }
}

// A check word from FFFF0000 on is stored as its low half and 00 00, and such
// a file decrypts. One chance in 65536 per file: searched for.
TEST(Codec, CheckWordFromFFFF0000OnKeepsOnlyItsLowHalf) {
  std::vector<std::uint8_t> plain(5, 0);
  std::vector<std::uint8_t> file;
  std::uint32_t t = 0;
  for (std::uint32_t x = 0; x < (1u << 22); ++x) {
    for (int b = 0; b < 4; ++b) plain[b] = static_cast<std::uint8_t>(x >> (8 * b));
    file = Enc(plain, u"ffff");
    t = ExpectedT(file, u"ffff");
    if (t >= 0xFFFF0000u) break;
  }
  ASSERT_GE(t, 0xFFFF0000u);
  EXPECT_EQ(StoredCheck(file), t & 0xFFFFu);
  EXPECT_EQ(Dec(file, u"ffff").plain, plain);
  // The same word with FF FF on top is not the stored form.
  auto naive = file;
  naive[naive.size() - 1] = naive[naive.size() - 2] = 0xFF;
  EXPECT_EQ(Dec(naive, u"ffff").status, DecryptStatus::kRefused);
}

TEST(Codec, ShortFiles) {
  const Keys keys = DeriveKeys(u"pw");
  for (std::size_t len = 0; len <= 4; ++len) {
    const std::vector<std::uint8_t> file(len, 1);
    EXPECT_THROW(Decrypt(file, u"pw", keys), FormatError) << len;
    EXPECT_THROW(CheckPassword(file, keys), FormatError) << len;
  }
  std::mt19937_64 rng(14);
  for (std::size_t n = 1; n <= 3; ++n) {
    const auto ciphertext = RandomBytes(rng, n);
    // With a stored word that does not match: refused.
    auto wrong = WithCheckWord(ciphertext, keys);
    wrong.back() ^= 1;
    EXPECT_EQ(Decrypt(wrong, u"pw", keys).status, DecryptStatus::kRefused);
    // With one that matches: no whole block, N zero bytes.
    const DecryptResult r = Decrypt(WithCheckWord(ciphertext, keys), u"pw", keys);
    EXPECT_EQ(r.status, DecryptStatus::kOk);
    EXPECT_EQ(r.plain, std::vector<std::uint8_t>(n, 0));
  }
  // A ciphertext of 9 bytes: its last byte is never written, so p = 0 and all
  // nine bytes come back.
  const DecryptResult r = Decrypt(WithCheckWord(RandomBytes(rng, 9), keys), u"pw", keys);
  ASSERT_EQ(r.status, DecryptStatus::kOk);
  EXPECT_EQ(r.plain.size(), 9u);
  EXPECT_EQ(r.plain[8], 0);
}

// A one-block file made by hand whose last plain byte is the pad count p.
std::vector<std::uint8_t> OneBlockFile(std::uint8_t p, const Keys& keys) {
  // Password "a": N = 4 gives r = 3, j = 1, A(1) = 97, k = 3 xor 97 = 98.
  const std::uint8_t plain[4] = {0x11, 0x22, 0x33, p};
  const std::uint32_t w = plain[1] | plain[3] << 8 | plain[0] << 16 | std::uint32_t{plain[2]} << 24;
  const std::uint32_t y =
      detail::EncryptChainFast(w, static_cast<std::uint32_t>(keys.key1),
                               static_cast<std::uint32_t>(keys.key2), 98, 0, 1, 97);
  return WithCheckWord({static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(y >> 8),
                        static_cast<std::uint8_t>(y >> 16), static_cast<std::uint8_t>(y >> 24)},
                       keys);
}

TEST(Codec, PadCountMustLeavePlainData) {
  const Keys keys = DeriveKeys(u"a");
  const auto three = Decrypt(OneBlockFile(3, keys), u"a", keys);
  EXPECT_EQ(three.plain, std::vector<std::uint8_t>({0x11}));
  EXPECT_EQ(Decrypt(OneBlockFile(0, keys), u"a", keys).plain,
            std::vector<std::uint8_t>({0x11, 0x22, 0x33, 0x00}));
  for (std::uint8_t p : {4, 5, 255}) {
    EXPECT_THROW(Decrypt(OneBlockFile(p, keys), u"a", keys), FormatError) << int(p);
  }
}

TEST(Codec, BlockStoredAsZeros) {
  // The plain block whose chain ends in x6 = 0: password "a", 4 plain bytes
  // (N = 8), block 0 has r = 7 and k = 7 xor 97 = 102.
  const Keys keys = DeriveKeys(u"a");
  const std::uint32_t w =
      detail::DecryptChainFast(0, static_cast<std::uint32_t>(keys.key1),
                               static_cast<std::uint32_t>(keys.key2), 102, 0, 1, 97);
  const std::vector<std::uint8_t> plain = {
      static_cast<std::uint8_t>(w >> 16), static_cast<std::uint8_t>(w),
      static_cast<std::uint8_t>(w >> 24), static_cast<std::uint8_t>(w >> 8)};
  const auto file = Enc(plain, u"a");
  EXPECT_EQ(std::vector(file.begin(), file.begin() + 4), std::vector<std::uint8_t>(4, 0));
  EXPECT_EQ(Dec(file, u"a").plain, plain);
}

TEST(Codec, EmptyInputs) {
  const std::vector<std::uint8_t> some(8, 1);
  EXPECT_THROW(Encrypt({}, u"pw", DeriveKeys(u"pw")), FormatError);
  EXPECT_THROW(Encrypt(some, u"", DeriveKeys(u"")), FormatError);
  EXPECT_THROW(Decrypt(some, u"", DeriveKeys(u"")), FormatError);
}

struct Cancelled {};

TEST(Codec, ReportsEveryBlockInOrderAndLetsItsExceptionThrough) {
  const std::vector<std::uint8_t> plain(9, 7);  // N = 12: blocks at 0, 4, 8
  const Keys keys = DeriveKeys(u"pw");
  std::vector<std::pair<std::int64_t, std::int64_t>> calls;
  const BlockReport record = [&](std::int64_t i, std::int64_t last) {
    calls.emplace_back(i, last);
  };
  const auto file = Encrypt(plain, u"pw", keys, record);
  const decltype(calls) want = {{0, 8}, {4, 8}, {8, 8}};
  EXPECT_EQ(calls, want);
  calls.clear();
  EXPECT_EQ(Decrypt(file, u"pw", keys, record).plain, plain);
  EXPECT_EQ(calls, want);

  calls.clear();
  Encrypt(std::vector<std::uint8_t>{1}, u"pw", keys, record);
  EXPECT_EQ(calls, decltype(calls)({{0, 0}}));

  int count = 0;
  const BlockReport cancel = [&](std::int64_t i, std::int64_t) {
    ++count;
    if (i == 4) throw Cancelled{};
  };
  EXPECT_THROW(Encrypt(plain, u"pw", keys, cancel), Cancelled);
  EXPECT_EQ(count, 2);
  count = 0;
  EXPECT_THROW(Decrypt(file, u"pw", keys, cancel), Cancelled);
  EXPECT_EQ(count, 2);
}

TEST(Codec, ArithmeticFailureComesAfterTheReportsOfEarlierBlocks) {
  // U+0000 first: character n + 1 - j is U+0000 only for j = 4, block 3.
  const std::u16string pw(u"\0bcd", 4);
  const Keys keys = DeriveKeys(pw);
  int count = 0;
  const BlockReport counter = [&](std::int64_t, std::int64_t) { ++count; };
  // Blocks 0..2 use the mirrors d, c, b; block 3 divides by 0.
  EXPECT_NO_THROW(Encrypt(std::vector<std::uint8_t>(11, 1), pw, keys, counter));
  count = 0;
  EXPECT_THROW(Encrypt(std::vector<std::uint8_t>(12, 1), pw, keys, counter), DivisionByZeroError);
  EXPECT_EQ(count, 3);
}

// Passwords with double-byte characters: every encryption either fails or
// gives a file that decrypts back; some fail only by the self-check.
TEST(Codec, NegativeCodesVerifyThemselves) {
  std::mt19937_64 rng(15);
  int verified = 0, round_trips = 0;
  for (int n = 0; n < 4000; ++n) {
    const std::u16string pw = RandomPassword(rng, n % 2 ? Kind::kKanji : Kind::kMixed, 6);
    if (!detail::HasNegativeCode(pw)) continue;
    const Keys keys = DeriveKeys(pw);
    const auto plain = RandomBytes(rng, 1 + rng() % 24);
    std::vector<std::uint8_t> image;
    try {
      image = Encrypt(plain, pw, keys);
    } catch (const VerifyError&) {
      ++verified;
      continue;
    } catch (const CipherError&) {
      continue;
    }
    ++round_trips;
    EXPECT_EQ(PlainOrRefused(Decrypt(image, pw, keys)), plain) << n;
  }
  EXPECT_GT(verified, 0);
  EXPECT_GT(round_trips, 0);
  // Only the mirrored step sees the double-byte code here: k mod -32096 = k.
  const std::u16string pw = u"a\x3042";
  for (std::size_t len = 1; len <= 3; ++len) {
    const std::vector<std::uint8_t> plain(len, 0x42);
    EXPECT_EQ(Dec(Enc(plain, pw), pw).plain, plain);
  }
}

// Inputs of many pieces, each with its own CRC, against the caller's thread
// alone and the check word of the whole ciphertext.
TEST(Codec, LargeInputsMatchOneThreadAndTheWholeChecksum) {
  std::mt19937_64 rng(23);
  const std::u16string pw = u"large-buffer";
  const Keys keys = DeriveKeys(pw);
  for (const std::size_t size : {(std::size_t{9} << 20) + 3, (std::size_t{8} << 20) + 4}) {
    const auto plain = RandomBytes(rng, size);
    const auto image = Encrypt(plain, pw, keys);
    ASSERT_EQ(image, Encrypt(plain, pw, keys, {}, detail::ChainPath::kAuto, 1));
    EXPECT_EQ(image, WithCheckWord({image.begin(), image.end() - 4}, keys));
    const DecryptResult back = Decrypt(image, pw, keys);
    ASSERT_EQ(back.status, DecryptStatus::kOk);
    EXPECT_EQ(back.plain, plain);
    EXPECT_EQ(back.plain, Decrypt(image, pw, keys, {}, detail::ChainPath::kAuto, 1).plain);
  }
}

}  // namespace
}  // namespace lumenwick::cipher
