/*
 * Encrypts or decrypts any run of four-byte blocks, given the number of its first block. A
 * BlockSetup checks the password and length once and holds what the blocks share. TransformBlocks
 * passes the run to a kernel row when the setup has a kernel, and otherwise to the Blocks loop,
 * which chooses integer or double arithmetic block by block. Digits and counter are both derived
 * from the first block number, so a run can start anywhere. DecryptsBack uses the same route to
 * compare an image with its padded plain data.
 */
#include "lumenwick/cipher/blocks.h"

#include <algorithm>
#include <cmath>

#include "fast_chain.h"
#include "lumenwick/cipher/cp932.h"
#include "lumenwick/cipher/errors.h"
#include "lumenwick/cipher/numeric.h"

namespace lumenwick::cipher {
namespace {

// Reversed digits of (N - 1) - i/2 for the blocks in order: the plain rule on
// the reference path, the cursor elsewhere.
class BlockDigits {
 public:
  // With i = 4b the term i/2 is 2b: for N = 16 the blocks 0..3 take 15, 13, 11, 9. The cursor is
  // constructed on the reference path too and throws from 10^18 on, so there it gets 0 instead of
  // the value.
  BlockDigits(const BlockSetup& s, std::int64_t first_block)
      : reference_(s.reference_digits),
        v_(s.last_index - 2 * static_cast<std::uint64_t>(first_block)),
        cursor_(reference_ ? 0 : v_) {}
  std::uint64_t value() const {
    return reference_ ? detail::ReversedDigits(v_) : cursor_.value();
  }
  void Step() {
    v_ -= 2;
    if (!reference_) cursor_.Step();
  }

 private:
  // The cursor's initializer reads the two members before it, so this declaration order must stay.
  bool reference_;
  std::uint64_t v_;
  detail::ReversedDigitsCursor cursor_;
};

// Stores a word least significant byte first by the steps of the format:
// four times c = floor(y / 256), byte ToByte(y - 256 c), y = c. order[m]
// is the offset of the m-th byte.
void StoreWord(double y, std::uint8_t* out, const int (&order)[4]) {
  // Rounding down keeps each remainder in 0..255. For y = 258, c is 1 and the byte 2, then the
  // byte 1, then zeros. What is left after four bytes is dropped, so 2^32 is stored as four zeros.
  for (int m = 0; m < 4; ++m) {
    const double c = std::floor(y / 256.0);
    out[order[m]] = static_cast<std::uint8_t>(ToByte(y - 256.0 * c));
    y = c;
  }
}

constexpr int kCipherOrder[4] = {0, 1, 2, 3};
// Must mirror the way encryption assembles its word: plain bytes 0A 0B 0C 0D make 0x0C0A0D0B,
// whose lowest byte 0B goes back to offset 1.
constexpr int kPlainOrder[4] = {1, 3, 0, 2};

// One loop for both directions. Block b starts at i = 4b and has the counter
// j = b mod n + 1; each block reads its four bytes before it writes, so `in`
// may be `out`.
template <Direction D>
void Blocks(const BlockSetup& s, std::int64_t first, std::int64_t count, const std::uint8_t* in,
            std::uint8_t* out, std::int64_t& done) {
  if (count <= 0) return;
  BlockDigits digits(s, first);
  // For n = 3, block 5 starts at j = 3 and the next block wraps to 1. The setup refuses an empty
  // password, so n is not zero here.
  std::int64_t j = first % s.n + 1;
  for (std::int64_t b = first, end = first + count; b < end; ++b) {
    if (b != first) digits.Step();
    const std::int64_t i = 4 * b;
    // Both buffers begin at block `first`, while i keeps the absolute position that the chain
    // needs.
    const std::uint8_t* p = in + 4 * (b - first);
    std::uint8_t* o = out + 4 * (b - first);
    const std::uint64_t r = digits.value();
    const std::int32_t k = s.fast ? detail::fast::KeyByte(r, j, s.chars[j - 1])
                                  : detail::KeyByte(r, j, s.codes[j - 1]);
    // The integer chain equals the reference only for k in 0..255. A negative code can make k
    // negative (quotient 0 and code -3 give -3), and just those blocks take the double arithmetic.
    if (s.fast && k >= 0) {
      const int mirror = detail::fast::MirrorAmount(k, s.chars[j - 1]);
      if constexpr (D == Direction::kEncrypt) {
        const std::uint32_t w = std::uint32_t{p[1]} | std::uint32_t{p[3]} << 8 |
                                std::uint32_t{p[0]} << 16 | std::uint32_t{p[2]} << 24;
        const std::uint32_t y = detail::fast::Encrypt(w, s.key1, s.key2, k, i, j, mirror);
        o[0] = static_cast<std::uint8_t>(y);
        o[1] = static_cast<std::uint8_t>(y >> 8);
        o[2] = static_cast<std::uint8_t>(y >> 16);
        o[3] = static_cast<std::uint8_t>(y >> 24);
      } else {
        const std::uint32_t c = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
        const std::uint32_t z = detail::fast::Decrypt(c, s.key1, s.key2, k, i, j, mirror);
        o[1] = static_cast<std::uint8_t>(z);
        o[3] = static_cast<std::uint8_t>(z >> 8);
        o[0] = static_cast<std::uint8_t>(z >> 16);
        o[2] = static_cast<std::uint8_t>(z >> 24);
      }
    } else {
      const detail::BlockContext ctx{s.keys.key1, s.keys.key2, k, i, j, s.codes[s.n - j]};
      if constexpr (D == Direction::kEncrypt) {
        const double w = p[1] + 256.0 * p[3] + 65536.0 * p[0] + 16777216.0 * p[2];
        StoreWord(detail::EncryptChain(w, ctx), o, kCipherOrder);
      } else {
        const double c = p[0] + 256.0 * p[1] + 65536.0 * p[2] + 16777216.0 * p[3];
        StoreWord(detail::DecryptChain(c, ctx), o, kPlainOrder);
      }
    }
    j = j == s.n ? 1 : j + 1;
    // Counted through a reference, so the number of finished blocks survives an exception from a
    // later one.
    ++done;
  }
}

}  // namespace

bool detail::HasNegativeCode(std::u16string_view password) {
  return std::any_of(password.begin(), password.end(), [](char16_t u) { return AnsiCode(u) < 0; });
}

BlockSetup::BlockSetup(std::u16string_view password, const Keys& k, std::uint64_t length,
                       detail::ChainPath path)
    : n(static_cast<std::int64_t>(password.size())), last_index(length - 1), keys(k) {
  if (password.empty()) throw FormatError("empty password");
  if (length >= kMaxLength) throw OverflowError("overflow");
  codes.reserve(password.size());
  for (char16_t u : password) codes.push_back(AnsiCode(u));
  reference_digits = path == detail::ChainPath::kReference;
  // The integer path needs keys that survive the casts below unchanged, and a password short
  // enough for every j to fit in a signed 32-bit integer.
  fast = path == detail::ChainPath::kAuto && IsWord(keys.key1) && IsWord(keys.key2) &&
         n <= 2147483647;
  if (fast) {
    key1 = static_cast<std::uint32_t>(keys.key1);
    key2 = static_cast<std::uint32_t>(keys.key2);
    chars.reserve(codes.size());
    // Pairs each code with its mirror from the other end: for n = 3, j = 1 takes codes 0 and 2,
    // and j = 2 takes code 1 twice.
    for (std::int64_t j = 1; j <= n; ++j) chars.emplace_back(j, codes[j - 1], codes[n - j]);
    kernel = detail::MakeKernelSetup(codes, keys.key1, keys.key2, length);
  }
}

BlockSetup::~BlockSetup() = default;

void TransformBlocks(Direction direction, const BlockSetup& setup, std::int64_t first_block,
                     std::int64_t count, const std::uint8_t* in, std::uint8_t* out,
                     std::int64_t* done) {
  // Codes 1..255: key bytes 0..255 and no block can fail; the rows are held
  // against the reference rules in their own tests.
  if (setup.kernel) {
    detail::BestTransformRow().run(*setup.kernel, direction, first_block, count, in, out);
    if (done) *done = std::max<std::int64_t>(count, 0);
    return;
  }
  std::int64_t finished = 0;
  try {
    if (direction == Direction::kEncrypt) {
      Blocks<Direction::kEncrypt>(setup, first_block, count, in, out, finished);
    } else {
      Blocks<Direction::kDecrypt>(setup, first_block, count, in, out, finished);
    }
  } catch (...) {
    // The caller learns how many blocks were completed before the failing one, and the exception
    // still goes on.
    if (done) *done = finished;
    throw;
  }
  if (done) *done = finished;
}

// A cipher failure counts as a mismatch, while other exceptions pass through. The scratch buffer
// must hold 4 * count bytes and is overwritten.
bool DecryptsBack(const BlockSetup& setup, std::int64_t first_block, std::int64_t count,
                  const std::uint8_t* image, const std::uint8_t* padded, std::uint8_t* scratch,
                  std::uint64_t plain_length) {
  try {
    TransformBlocks(Direction::kDecrypt, setup, first_block, count, image, scratch);
  } catch (const CipherError&) {
    return false;
  }
  const std::uint64_t first = 4 * static_cast<std::uint64_t>(first_block);
  const std::uint64_t end = first + 4 * static_cast<std::uint64_t>(count);
  // Padding zeros are not compared: decrypting never looks at them.
  const std::uint64_t plain_end = std::min(end, std::max(first, plain_length));
  // With 5 plain bytes padded to 8, a run over both blocks compares bytes 0..4 here, skips 5 and
  // 6, and leaves byte 7 to the check below.
  for (std::uint64_t x = first; x < plain_end; ++x) {
    if (scratch[x - first] != padded[x - first]) return false;
  }
  const std::uint64_t pad_at = setup.last_index;
  // The last byte is the pad count, which decryption uses to cut the data to length, so it must
  // match. Only the run containing it can check it.
  if (pad_at >= first && pad_at < end && scratch[pad_at - first] != padded[pad_at - first]) {
    return false;
  }
  return true;
}

}  // namespace lumenwick::cipher
