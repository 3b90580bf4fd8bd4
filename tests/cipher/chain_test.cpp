// The fast pieces against the plain ones they stand for.
#include "lumenwick/cipher/detail/chain.h"

#include <gtest/gtest.h>

#include <cmath>

#include "lumenwick/cipher/cp932.h"
#include "lumenwick/cipher/errors.h"
#include "lumenwick/cipher/keys.h"
#include "test_support.h"

namespace lumenwick::cipher {
namespace {

using detail::ChainPath;
using namespace testing;

// Leading zeros of the reversed text vanish, so 1200 becomes 0021 and then 21. A small value can
// also grow past 32 bits: 2000000003 fits in a signed 32-bit integer, but its reversal 3000000002
// does not.
TEST(ReversedDigits, WorkedValues) {
  const struct {
    std::uint64_t v, want;
  } cases[] = {{1200, 21},
               {3, 3},
               {0, 0},
               {10, 1},
               {7, 7},
               {1000000003, 3000000001},
               {2000000003, 3000000002},
               {123456789012345678, 876543210987654321}};
  for (const auto& c : cases) {
    EXPECT_EQ(detail::ReversedDigitsText(c.v), c.want);
    EXPECT_EQ(detail::ReversedDigits(c.v), c.want);
  }
}

// The limit of the rule: a reversal up to 2^63 - 1 is carried, one past it fails.
TEST(ReversedDigits, UpToTheLargestInt64) {
  EXPECT_EQ(detail::ReversedDigits(7085774586302733229ull), 9223372036854775807ull);
  EXPECT_EQ(detail::ReversedDigitsText(7085774586302733229ull), 9223372036854775807ull);
  EXPECT_THROW(detail::ReversedDigits(8085774586302733229ull), OverflowError);
  EXPECT_THROW(detail::ReversedDigitsText(8085774586302733229ull), OverflowError);
}

TEST(ReversedDigits, ArithmeticAndCursorEqualTheTextRule) {
  std::mt19937_64 rng(8);
  for (int n = 0; n < 20000; ++n) {
    // The bit width is drawn first, so short numbers come up as often as long ones. The largest
    // value is below 2^59, about 5.8 * 10^17, and so has at most 18 digits.
    const std::uint64_t v = rng() % (std::uint64_t{1} << (1 + rng() % 59));
    ASSERT_EQ(detail::ReversedDigits(v), detail::ReversedDigitsText(v)) << v;
  }
  // Runs that drop by 2 across powers of ten and across the four low digits,
  // as from block to block, and random runs.
  auto run = [](std::uint64_t start, int steps) {
    detail::ReversedDigitsCursor cursor(start);
    std::uint64_t v = start;
    for (int b = 0;; ++b) {
      ASSERT_EQ(cursor.value(), detail::ReversedDigitsText(v)) << start << " at " << v;
      // Stopping below 4 keeps the value from being stepped under 2, so the unsigned subtraction
      // cannot wrap.
      if (b == steps || v < 4) break;
      cursor.Step();
      v -= 2;
    }
  };
  std::uint64_t p10 = 1;
  for (int e = 0; e <= 17; ++e, p10 *= 10) {
    // Forty steps lower the value by 80, so a start of 1030 passes 1000 and ends at 950. For the
    // larger powers, the starts at +30 and +31 cover even and odd values. The largest start, 9 *
    // 10^17 + 20001, still has 18 digits.
    for (std::uint64_t start : {p10 + 30, p10 + 31, p10 * 2 + 7, p10 * 9 + 20001}) run(start, 40);
  }
  for (int n = 0; n < 300; ++n) run(rng() % 1000000000000ull, 300);
  // This run ends through the lower limit and not the step count: 500000 steps of 2 take 1000003
  // down to 3.
  run(1000003, 600000);  // across many changes of the high digits
  // 10^18 is the first number with 19 digits, and the cursor refuses it on construction.
  EXPECT_THROW(detail::ReversedDigitsCursor(1000000000000000000ull), OverflowError);
}

TEST(KeyByte, EqualsThe32BitRuleWhereverItSucceeds) {
  std::mt19937_64 rng(9);
  const std::int32_t codes[] = {1, 65, 127, 255, 0, -32096, -1472, -30000};
  for (int n = 0; n < 50000; ++n) {
    // The remainder keeps r at or below 2147483647, the largest value the 32-bit rule accepts;
    // anything above it throws, as a later test checks.
    const std::uint64_t r = rng() % 2147483648ull;
    const std::int64_t j = 1 + static_cast<std::int64_t>(rng() % 1000);
    const std::int32_t a = codes[rng() % 8];
    ASSERT_EQ(detail::KeyByte(r, j, a), detail::KeyByte32(static_cast<double>(r), j, a));
  }
}

TEST(KeyByte, FastDivisionEqualsPlainDivision) {
  std::mt19937_64 rng(16);
  const std::int32_t codes[] = {1, 65, 255, 0, -32096, -1472};
  for (int n = 0; n < 200000; ++n) {
    // Numerators of every size up to 2^40, also 2^32 - 1 and just above.
    const std::uint64_t r =
        n % 100 == 0 ? 0xFFFFFFFFull + (n % 3) : rng() % (1ull << (1 + rng() % 40));
    // Odd rounds use divisors up to 300, even rounds up to 2000000000, so quotients range from
    // very large down to zero.
    const std::int64_t j = 1 + static_cast<std::int64_t>(rng() % (n % 2 ? 300 : 2000000000));
    const std::int32_t a = codes[rng() % 6];
    ASSERT_EQ(detail::KeyByteFast(r, j, a), detail::KeyByte(r, j, a)) << r << " " << j;
  }
}

// Large files: r = reversed digits of (N-1) - i/2 has ten digits from a length
// of 10^9 on, and passes 2^31 - 1 soon after; it is carried in 64 bits.
TEST(KeyByte, CarriesLargeReversedDigitsIn64Bits) {
  // The wanted values follow from r / j rounded down, xor a, then a remainder by 256 that keeps
  // the sign. For 2147483648, 3 and -32096 the quotient is 715827882 with low byte 0xAA; xor with
  // 0xA0 gives 0x0A, and as the number is negative the result is 10 - 256 = -246.
  const struct {
    std::uint64_t r;
    std::int64_t j;
    std::int32_t a;
    std::int32_t want;
  } cases[] = {
      {3000000001, 1, 65, 64},       {3000000001, 1, -32096, -95}, {3000000001, 3, 65, 65},
      {3000000001, 7, -32096, -124}, {2147483648, 1, 65, 65},      {2147483648, 3, -32096, -246},
      {9999999999, 1, 65, 190},      {9999999999, 3, -32096, -11}, {1000000001, 7, 65, 246},
      {1000000001, 7, -32096, -233},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::KeyByte(c.r, c.j, c.a), c.want) << c.r << " " << c.j << " " << c.a;
    if (c.r > 2147483647) {
      EXPECT_THROW(detail::KeyByte32(static_cast<double>(c.r), c.j, c.a), OverflowError);
    } else {
      EXPECT_EQ(detail::KeyByte32(static_cast<double>(c.r), c.j, c.a), c.want);
    }
  }
  // The first block of a 2 GB file: (N-1) - 0 = 2000000003 gives r = 3000000002.
  EXPECT_EQ(detail::KeyByte(detail::ReversedDigits(2000000003), 1, 97), (3000000002 ^ 97) % 256);
}

// The key byte takes r up to 2^63 - 1 (r's low byte 0xFF xor 65); beyond, it fails.
TEST(KeyByte, UpToTheLargestInt64) {
  EXPECT_EQ(detail::KeyByte(9223372036854775807ull, 1, 65), 190);
  EXPECT_EQ(detail::KeyByte(9223372036854775807ull, 2, 65), (4611686018427387903 ^ 65) % 256);
  EXPECT_THROW(detail::KeyByte(9223372036854775808ull, 1, 65), OverflowError);
}

// A stored word of 0 is the encryption's 2^32 (x6 = 0) taken modulo 2^32: it
// decrypts from 0, not from 2^32.
TEST(Chain, ZeroCiphertextWordDecryptsAsTwoToThe32) {
  std::mt19937_64 rng(23);
  for (int n = 0; n < 200; ++n) {
    const auto key1 = static_cast<std::uint32_t>(rng()), key2 = static_cast<std::uint32_t>(rng());
    const auto k = static_cast<std::int32_t>(rng() % 256);
    const std::int64_t i = 4 * static_cast<std::int64_t>(rng() % 1000), j = 1 + (rng() % 40);
    const std::int32_t a = 1 + static_cast<std::int32_t>(rng() % 255);
    const detail::BlockContext ctx{double(key1), double(key2), k, i, j, a};
    const std::uint32_t w = detail::DecryptChainFast(0, key1, key2, k, i, j, a);
    ASSERT_EQ(detail::EncryptChain(w, ctx), 4294967296.0);
    ASSERT_EQ(detail::DecryptChain(0, ctx), w);
  }
}

// Only the key byte k has to be non-negative here; the mirror code a may be a negative double-byte
// code, and the fast chain must still agree.
TEST(Chain, FastEqualsReferenceForNonNegativeKeyBytes) {
  std::mt19937_64 rng(10);
  const std::int32_t mirrors[] = {1, 2, 31, 32, 65, 127, 177, 255, -32096, -1472};
  for (int n = 0; n < 100000; ++n) {
    const auto w = static_cast<std::uint32_t>(rng());
    const auto key1 = static_cast<std::uint32_t>(rng());
    const auto key2 = static_cast<std::uint32_t>(rng());
    const auto k = static_cast<std::int32_t>(rng() % 256);
    const auto i = static_cast<std::int64_t>(4 * (rng() % (1ull << 40)));
    const auto j = static_cast<std::int64_t>(1 + rng() % 300);
    const std::int32_t a = mirrors[rng() % 10];
    const detail::BlockContext ctx{double(key1), double(key2), k, i, j, a};

    const std::uint32_t fast = detail::EncryptChainFast(w, key1, key2, k, i, j, a);
    const double y = detail::EncryptChain(w, ctx);
    ASSERT_GT(y, 0);
    ASSERT_LE(y, 4294967296.0);
    // The reference chain works in doubles and may end at exactly 2^32, which the 32-bit result
    // holds as 0. The fmod maps that one value to 0 and leaves the smaller ones as they are.
    ASSERT_EQ(std::fmod(y, 4294967296.0), fast);

    const std::uint32_t back = detail::DecryptChainFast(fast, key1, key2, k, i, j, a);
    ASSERT_EQ(back, w);
    ASSERT_EQ(detail::DecryptChain(fast, ctx), back);
    // The random word is also decrypted directly as ciphertext, so the two decryptions are
    // compared on more than the output of the encryption above.
    ASSERT_EQ(detail::DecryptChain(w, ctx), detail::DecryptChainFast(w, key1, key2, k, i, j, a));
  }
}

// Every key byte against every one-byte mirror code (the fast modulo).
TEST(Chain, FastEqualsReferenceForEveryKeyByteAndMirrorCode) {
  std::mt19937_64 rng(17);
  // The loop covers 1 to 255 and -300 to -256, which makes 300 codes with 256 key bytes each. Zero
  // is skipped because both chains throw on it.
  for (std::int32_t a = -300; a <= 255; ++a) {
    if (a == 0 || (a < 0 && a > -256)) continue;  // no code lies there
    for (std::int32_t k = 0; k <= 255; ++k) {
      const auto w = static_cast<std::uint32_t>(rng());
      const auto key1 = static_cast<std::uint32_t>(rng()), key2 = static_cast<std::uint32_t>(rng());
      const std::int64_t i = 4 * static_cast<std::int64_t>(rng() % 1000), j = 1 + (rng() % 40);
      const detail::BlockContext ctx{double(key1), double(key2), k, i, j, a};
      ASSERT_EQ(std::fmod(detail::EncryptChain(w, ctx), 4294967296.0),
                detail::EncryptChainFast(w, key1, key2, k, i, j, a))
          << k << " " << a;
      ASSERT_EQ(detail::DecryptChain(w, ctx), detail::DecryptChainFast(w, key1, key2, k, i, j, a));
    }
  }
}

// The last field of the context is the mirror code. Integer division by zero is undefined in C++
// and raises no exception of its own, so the fast functions have to detect the zero and throw the
// same type as the reference.
TEST(Chain, ZeroMirrorCodeIsADivisionByZeroOnBothPaths) {
  const detail::BlockContext ctx{1, 2, 5, 0, 1, 0};
  EXPECT_THROW(detail::EncryptChain(7, ctx), DivisionByZeroError);
  EXPECT_THROW(detail::DecryptChain(7, ctx), DivisionByZeroError);
  EXPECT_THROW(detail::EncryptChainFast(7, 1, 2, 5, 0, 1, 0), DivisionByZeroError);
  EXPECT_THROW(detail::DecryptChainFast(7, 1, 2, 5, 0, 1, 0), DivisionByZeroError);
}

// Whole transforms on both paths: same bytes, same refusals, same failure
// types, same reports. Kanji give negative key bytes, so the reference chain
// and its failures come in; U+0000 gives a division by zero.
TEST(Chain, WholeTransformsAgreeOnBothPaths) {
  std::mt19937_64 rng(11);
  int enc_ok = 0, enc_overflow = 0, enc_div0 = 0, dec_ok = 0, dec_refused = 0, dec_failed = 0;
  for (int n = 0; n < 3000; ++n) {
    const Kind kind = static_cast<Kind>(n % 6);
    const std::u16string pw = RandomPassword(rng, kind);
    const Keys keys = DeriveKeys(pw);
    const std::size_t len = 1 + (n % 10 == 0 ? rng() % 5000 : rng() % 64);
    const auto plain = RandomBytes(rng, len);

    // Index 0 holds the automatic path and index 1 the reference path, for the results and for the
    // offsets reported.
    std::vector<std::int64_t> seen[2];
    std::string enc[2];
    for (int p = 0; p < 2; ++p) {
      const auto path = p ? ChainPath::kReference : ChainPath::kAuto;
      const BlockReport report = [&seen, p](std::int64_t i, std::int64_t) { seen[p].push_back(i); };
      enc[p] = Outcome([&] { return Encrypt(plain, pw, keys, report, path); });
    }
    ASSERT_EQ(enc[0], enc[1]) << n;
    // The reports are compared even when encryption fails, so both paths must also stop after the
    // same block.
    ASSERT_EQ(seen[0], seen[1]) << n;
    enc_ok += enc[0].rfind("ok:", 0) == 0;
    enc_overflow += enc[0] == "OverflowError";
    enc_div0 += enc[0] == "DivisionByZeroError";

    // Decrypt the image, or random ciphertext with a valid check word; now
    // and then a damaged copy.
    std::vector<std::uint8_t> file;
    if (enc[0].rfind("ok:", 0) == 0) {
      file.assign(enc[0].begin() + 3, enc[0].end());
    } else {
      // When encryption failed there is no image to decrypt. A valid check word over 1 to 16
      // random blocks lets the decryption get as far as the chain instead of being refused.
      file = WithCheckWord(RandomBytes(rng, 4 * (1 + rng() % 16)), keys);
    }
    if (n % 7 == 0) file[rng() % file.size()] ^= 1;
    std::string dec[2];
    for (int p = 0; p < 2; ++p) {
      const auto path = p ? ChainPath::kReference : ChainPath::kAuto;
      dec[p] =
          Outcome([&] { return PlainOrRefused(Decrypt(file, pw, keys, {}, path)); });
    }
    ASSERT_EQ(dec[0], dec[1]) << n;
    dec_ok += dec[0] == "ok:" + std::string(plain.begin(), plain.end());
    dec_refused += dec[0] == "ok:REF";
    // A refusal is returned as a value and starts with "ok:", so only exceptions are counted here.
    dec_failed += dec[0].rfind("ok:", 0) != 0;
  }
  // Every kind of outcome occurred.
  for (int c : {enc_ok, enc_overflow, enc_div0, dec_ok, dec_refused, dec_failed}) EXPECT_GT(c, 10);
}

}  // namespace
}  // namespace lumenwick::cipher

namespace lumenwick::cipher {
namespace {

using namespace testing;

// Threads with tiny chunks against the caller's thread alone: same bytes, same
// reports in the same order, same failure after the same reports, and a
// report's own exception stops the transform where it was thrown.
TEST(Pieces, SameOutcomeAsOneThread) {
  std::mt19937_64 rng(19);
  int stopped = 0, failed = 0, decrypted = 0;
  for (int n = 0; n < 400; ++n) {
    const int many = 2 + static_cast<int>(rng() % 6);
    // Chunks are whole blocks of 4 bytes, from 4 to 36 bytes, so even short inputs are divided
    // among the threads.
    const std::size_t chunk = 4 * (1 + rng() % 9);
    const Kind kind = static_cast<Kind>(n % 6);
    const std::u16string pw = RandomPassword(rng, kind, 20);
    const Keys keys = DeriveKeys(pw);
    const auto plain = RandomBytes(rng, 1 + rng() % 2000);
    // Every fourth round picks a block offset from 0 to 396 at which the report throws. It may lie
    // past the end of a short input, and then nothing stops the run; -1 matches no offset.
    const std::int64_t stop_at = n % 4 == 0 ? 4 * static_cast<std::int64_t>(rng() % 100) : -1;

    std::string enc[2], dec[2];
    std::vector<std::int64_t> enc_seen[2], dec_seen[2];
    for (int p = 0; p < 2; ++p) {
      const BlockReport report = StoppingReport(enc_seen[p], stop_at);
      enc[p] = OutcomeOrStopped([&] {
        return Encrypt(plain, pw, keys, report, detail::ChainPath::kAuto, p ? many : 1,
                       p ? chunk : 0);
      });
    }
    ASSERT_EQ(enc[0], enc[1]) << n;
    ASSERT_EQ(enc_seen[0], enc_seen[1]) << n;

    // A stopped or failed encryption leaves no file, so random blocks with a valid check word take
    // its place and the decryption is still compared.
    const auto file = enc[0].rfind("ok:", 0) == 0
                          ? std::vector<std::uint8_t>(enc[0].begin() + 3, enc[0].end())
                          : WithCheckWord(RandomBytes(rng, 4 * (1 + rng() % 400)), keys);
    for (int p = 0; p < 2; ++p) {
      const BlockReport report = StoppingReport(dec_seen[p], stop_at);
      dec[p] = OutcomeOrStopped([&] {
        return PlainOrRefused(Decrypt(file, pw, keys, report, detail::ChainPath::kAuto,
                                      p ? many : 1, p ? chunk : 0));
      });
    }
    ASSERT_EQ(dec[0], dec[1]) << n;
    ASSERT_EQ(dec_seen[0], dec_seen[1]) << n;
    // Counting the single-threaded result is enough, because the assertions above have already
    // shown the other one equal.
    stopped += enc[0] == "stopped";
    failed += enc[0] != "stopped" && enc[0].rfind("ok:", 0) != 0;
    decrypted += dec[0] == "ok:" + std::string(plain.begin(), plain.end());
  }
  EXPECT_GT(stopped, 10);
  EXPECT_GT(failed, 10);
  EXPECT_GT(decrypted, 10);
}

}  // namespace
}  // namespace lumenwick::cipher
