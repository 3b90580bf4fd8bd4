#include "lumenwick/cipher/blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "lumenwick/cipher/check_word.h"
#include "lumenwick/cipher/detail/crc_detail.h"
#include "lumenwick/cipher/numeric.h"
#include "test_support.h"

namespace lumenwick::cipher {
namespace {

using namespace testing;
using Bytes = std::vector<std::uint8_t>;

// Piece sizes in blocks that add up to `blocks`: random, with single blocks
// often, so piece edges fall on every block and on the last one.
std::vector<std::int64_t> RandomSplit(std::mt19937_64& rng, std::int64_t blocks) {
  std::vector<std::int64_t> sizes;
  for (std::int64_t left = blocks; left > 0;) {
    // A third of the draws are forced to a single block, the rest give 1 to 9. Trimming to what is
    // left keeps the sum exact: with 5 blocks left, a draw of 9 pushes 5.
    const std::int64_t s = rng() % 3 == 0 ? 1 : 1 + static_cast<std::int64_t>(rng() % 9);
    sizes.push_back(std::min(s, left));
    left -= sizes.back();
  }
  return sizes;
}

// Each piece gets its own CRC, which Crc32Combine joins to the running one using the length of the
// later piece. The split counts blocks but length counts bytes: a length of 9 with 2 blocks leaves
// one byte for the tail step, and a length below 4 is all tail.
std::uint32_t CombinedCrc(const Bytes& bytes, const std::vector<std::int64_t>& split,
                          std::size_t length) {
  std::uint32_t crc = 0;
  std::size_t at = 0;
  for (const std::int64_t s : split) {
    const std::size_t n = std::min<std::size_t>(4 * s, length - at);
    const std::uint32_t piece = detail::Crc32Sliced(std::span(bytes).subspan(at, n));
    crc = at == 0 ? piece : detail::Crc32Combine(crc, piece, n);
    at += n;
  }
  if (at < length) {  // bytes after the last whole block
    const std::uint32_t piece = detail::Crc32Sliced(std::span(bytes).subspan(at, length - at));
    crc = at == 0 ? piece : detail::Crc32Combine(crc, piece, length - at);
  }
  return crc;
}

// Encryption piece by piece, each piece into a buffer of its own, as a
// stream would do it; the self-check of negative codes per piece.
Bytes EncryptInPieces(const Bytes& plain, std::u16string_view pw, const Keys& keys,
                      const std::vector<std::int64_t>& split, std::int64_t& done, bool verify) {
  const std::uint64_t padded = PaddedLength(plain.size());
  const BlockSetup setup(pw, keys, padded);
  Bytes image(padded + 4, 0);
  std::memcpy(image.data(), plain.data(), plain.size());
  // The last padded byte holds the pad count; the padding before it stays zero. 5 plain bytes
  // become 8 with a count of 3, and 4 also become 8, with a count of 4.
  image[padded - 1] = static_cast<std::uint8_t>(padded - plain.size());
  bool back = true;
  std::int64_t first = 0;
  done = 0;
  for (const std::int64_t s : split) {
    // The plain piece is copied out because the transform overwrites its place in the image, and
    // the self-check still needs the plain bytes.
    Bytes in(image.begin() + 4 * first, image.begin() + 4 * (first + s));
    std::int64_t piece_done = 0;
    try {
      // The pointers start at the piece, but first stays the block's index in the whole stream,
      // since a block's key byte depends on its position.
      TransformBlocks(Direction::kEncrypt, setup, first, s, in.data(), image.data() + 4 * first,
                      &piece_done);
    } catch (...) {
      // The blocks finished before the throw must be added here, because the caller compares the
      // total with the number of reports.
      done += piece_done;
      throw;
    }
    done += piece_done;
    Bytes scratch(4 * s);
    if (verify && !DecryptsBack(setup, first, s, image.data() + 4 * first, in.data(),
                                scratch.data(), plain.size())) {
      back = false;  // thrown at the end, so a later failure of the transform wins
    }
    first += s;
  }
  const auto check = CheckWordBytes(CombinedCrc(image, split, padded), keys);
  std::copy(check.begin(), check.end(), image.begin() + static_cast<std::ptrdiff_t>(padded));
  if (!back) throw VerifyError("would not decrypt back");
  return image;
}

// A file that is too short throws, and a wrong check word returns REF before any block is
// transformed. A ciphertext of 1 to 3 bytes has no whole block, so the output stays zero, the pad
// count reads 0 and all its bytes come back.
Bytes DecryptInPieces(const Bytes& file, std::u16string_view pw, const Keys& keys,
                      std::mt19937_64& rng) {
  if (file.size() <= 4) throw FormatError("no ciphertext");
  const std::uint64_t length = file.size() - 4;
  const BlockSetup setup(pw, keys, length);
  const std::int64_t blocks = setup.blocks();
  const auto split = RandomSplit(rng, blocks);
  if (!CheckWordMatches(CombinedCrc(file, split, length), file.data() + length, keys)) {
    return {'R', 'E', 'F'};
  }
  Bytes out(length, 0);
  std::int64_t first = 0;
  for (const std::int64_t s : split) {
    TransformBlocks(Direction::kDecrypt, setup, first, s, file.data() + 4 * first,
                    out.data() + 4 * first);
    first += s;
  }
  const std::uint64_t pad = out.back();
  if (pad >= length) throw FormatError("pad count leaves no plain data");
  out.resize(length - pad);
  return out;
}

// Pieces of every size and alignment give the bytes, the failures and the
// number of blocks done before a failure of the stream in one piece.
TEST(Blocks, PiecesMatchTheStream) {
  std::mt19937_64 rng(91);
  int failed = 0, refused = 0, verified = 0;
  for (int n = 0; n < 3000; ++n) {
    const std::u16string pw = RandomPassword(rng, static_cast<Kind>(n % 6), 8);
    const Keys keys = DeriveKeys(pw);
    const Bytes plain = RandomBytes(rng, 1 + (n % 40 == 0 ? rng() % 5000 : rng() % 70));
    const auto split = RandomSplit(rng, static_cast<std::int64_t>(PaddedLength(plain.size()) / 4));
    std::vector<std::int64_t> seen;
    const std::string whole =
        OutcomeOrStopped([&] { return Encrypt(plain, pw, keys, StoppingReport(seen, -1)); });
    std::int64_t done = 0;
    const std::string pieces = Outcome([&] {
      return EncryptInPieces(plain, pw, keys, split, done, detail::HasNegativeCode(pw));
    });
    ASSERT_EQ(pieces, whole) << n;
    if (whole.rfind("ok:", 0) != 0) {
      ++failed;
      verified += whole == "VerifyError";
      // A self-check failure has no comparable count, since the piecewise version runs on to the
      // last piece before throwing it.
      if (whole != "VerifyError") {
        ASSERT_EQ(done, static_cast<std::int64_t>(seen.size())) << n;
      }
    }

    Bytes file;
    if (whole.rfind("ok:", 0) == 0 && n % 4 != 0) {
      file.assign(whole.begin() + 3, whole.end());
      if (n % 9 == 0) file[rng() % file.size()] ^= 0x10;
    } else {
      // Random ciphertext under a valid check word gets past the refusal, so odd lengths and bad
      // pad counts are reached too.
      file = WithCheckWord(RandomBytes(rng, rng() % 40), keys);
    }
    const std::string dec_whole = Outcome([&] { return PlainOrRefused(Decrypt(file, pw, keys)); });
    const std::string dec_pieces = Outcome([&] { return DecryptInPieces(file, pw, keys, rng); });
    ASSERT_EQ(dec_pieces, dec_whole) << n;
    refused += dec_whole == "ok:REF";
  }
  EXPECT_GT(failed, 50);
  EXPECT_GT(verified, 5);
  EXPECT_GT(refused, 50);
}

// The reference path through the same entry point gives the same blocks as
// the fast one for codes 1..255, also in place.
TEST(Blocks, ReferencePathAndInPlaceAgree) {
  std::mt19937_64 rng(92);
  for (int n = 0; n < 200; ++n) {
    const std::u16string pw = RandomPassword(rng, static_cast<Kind>(n % 3), 30);
    const Keys keys = DeriveKeys(pw);
    const std::uint64_t length = 4 * (1 + rng() % 300);
    const BlockSetup fast(pw, keys, length);
    const BlockSetup reference(pw, keys, length, detail::ChainPath::kReference);
    const Bytes in = RandomBytes(rng, length);
    const std::int64_t first = static_cast<std::int64_t>(rng() % (length / 4));
    const std::int64_t count = static_cast<std::int64_t>(length / 4) - first;
    for (const Direction d : {Direction::kEncrypt, Direction::kDecrypt}) {
      Bytes a(4 * count), b(4 * count);
      // The in-place run needs its own copy, as the input must stay intact for the other
      // direction.
      Bytes c(in.begin() + 4 * first, in.end());
      TransformBlocks(d, fast, first, count, in.data() + 4 * first, a.data());
      TransformBlocks(d, reference, first, count, in.data() + 4 * first, b.data());
      TransformBlocks(d, fast, first, count, c.data(), c.data());
      ASSERT_EQ(a, b) << n;
      ASSERT_EQ(a, c) << n;
    }
  }
}

// Lengths from 10^18 on are refused before any block, on both paths: their
// reversed digits would pass int64. The last length below is taken.
TEST(Blocks, LengthsFromTenToThe18AreRefused) {
  const std::u16string pw = u"pass";
  const Keys keys = DeriveKeys(pw);
  for (const auto path : {detail::ChainPath::kAuto, detail::ChainPath::kReference}) {
    EXPECT_NO_THROW(BlockSetup(pw, keys, kMaxLength - 4, path));
    EXPECT_THROW(BlockSetup(pw, keys, kMaxLength, path), OverflowError);
  }
}

}  // namespace
}  // namespace lumenwick::cipher
