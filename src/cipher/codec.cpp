#include "lumenwick/cipher/codec.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "fast.h"
#include "lumenwick/cipher/buffer.h"
#include "lumenwick/cipher/cp932.h"
#include "lumenwick/cipher/crc.h"
#include "lumenwick/cipher/detail/chain.h"
#include "lumenwick/cipher/detail/crc_detail.h"
#include "lumenwick/cipher/errors.h"
#include "lumenwick/cipher/numeric.h"
#include "lumenwick/cipher/secret.h"
#include "lumenwick/cipher/word.h"
#include "lumenwick/cipher/worker.h"

namespace lumenwick::cipher {
namespace detail {
namespace {

// Lengths from 10^18 on would give reversed digits beyond int64; no buffer
// gets near that.
constexpr std::uint64_t kMaxLength = 1000000000000000000ull;

bool IsWord(double x) { return x >= 0 && x <= 4294967295.0 && x == std::floor(x); }

// What every block of one transform shares.
struct Setup {
  // Taken from the password, so wiped when freed like its other copies.
  WipedVector<std::int32_t> codes;  // A(1) .. A(n)
  WipedVector<fast::Char> chars;    // for j = 1 .. n, when the fast path may serve
  std::int64_t n = 0;
  std::uint64_t last_index = 0;  // N - 1
  Keys keys;
  std::uint32_t key1 = 0, key2 = 0;
  bool fast = false;  // the fast chain may serve blocks with k >= 0
  bool reference_digits = false;

  Setup(std::u16string_view password, const Keys& k, std::uint64_t length, ChainPath path)
      : n(static_cast<std::int64_t>(password.size())), last_index(length - 1), keys(k) {
    if (password.empty()) throw FormatError("empty password");
    if (length >= kMaxLength) throw OverflowError("overflow");
    codes.reserve(password.size());
    for (char16_t u : password) codes.push_back(AnsiCode(u));
    reference_digits = path == ChainPath::kReference;
    fast = path == ChainPath::kAuto && IsWord(keys.key1) && IsWord(keys.key2) && n <= 2147483647;
    if (fast) {
      key1 = static_cast<std::uint32_t>(keys.key1);
      key2 = static_cast<std::uint32_t>(keys.key2);
      chars.reserve(codes.size());
      for (std::int64_t j = 1; j <= n; ++j) chars.emplace_back(j, codes[j - 1], codes[n - j]);
    }
  }
};

// Reversed digits of (N - 1) - i/2 for the blocks in order: the plain rule on
// the reference path, the cursor elsewhere.
class BlockDigits {
 public:
  BlockDigits(const Setup& s, std::int64_t first_block)
      : reference_(s.reference_digits),
        v_(s.last_index - 2 * static_cast<std::uint64_t>(first_block)),
        cursor_(reference_ ? 0 : v_) {}
  std::uint64_t value() const { return reference_ ? ReversedDigits(v_) : cursor_.value(); }
  void Step() {
    v_ -= 2;
    if (!reference_) cursor_.Step();
  }

 private:
  bool reference_;
  std::uint64_t v_;
  ReversedDigitsCursor cursor_;
};

// The stored form of the check word: the last eight characters of "0000000"
// followed by Hex32(T), T = Xor32(checksum, Key2).
std::string ExpectedTextOf(std::uint32_t crc, const Keys& keys) {
  const std::string h = "0000000" + Hex32(Xor32(static_cast<double>(crc), keys.key2));
  return h.substr(h.size() - 8);
}

std::string ExpectedText(std::span<const std::uint8_t> ciphertext, const Keys& keys) {
  return ExpectedTextOf(Crc32Parallel(ciphertext), keys);
}

// CRCs of the pieces a transform was run in, keyed by first byte, put
// together into the CRC of the whole by walking the tiling from 0.
class PieceCrcs {
 public:
  void Add(std::uint64_t first, std::span<const std::uint8_t> bytes) {
    const std::uint32_t crc = Crc32Sliced(bytes);
    const std::lock_guard lock(mutex_);
    pieces_[first] = {bytes.size(), crc};
  }
  std::uint32_t Whole(std::uint64_t length) const {
    std::uint32_t crc = 0;  // of no bytes
    for (std::uint64_t at = 0; at < length;) {
      const auto& [size, piece] = pieces_.at(at);
      crc = at == 0 ? piece : Crc32Combine(crc, piece, size);
      at += size;
    }
    return crc;
  }

 private:
  std::mutex mutex_;
  std::map<std::uint64_t, std::pair<std::uint64_t, std::uint32_t>> pieces_;
};

int HexDigit(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

// Stores a word least significant byte first by the steps of the format:
// four times c = floor(y / 256), byte ToByte(y - 256 c), y = c. order[m]
// is the offset of the m-th byte.
void StoreWord(double y, std::uint8_t* out, const int (&order)[4]) {
  for (int m = 0; m < 4; ++m) {
    const double c = std::floor(y / 256.0);
    out[order[m]] = static_cast<std::uint8_t>(ToByte(y - 256.0 * c));
    y = c;
  }
}

constexpr int kCipherOrder[4] = {0, 1, 2, 3};
constexpr int kPlainOrder[4] = {1, 3, 0, 2};

// The blocks first .. last-1 of a transform; after(i) follows every block.
// Block b starts at i = 4b and has the counter j = b mod n + 1.
template <typename After>
void EncryptBlocks(const Setup& s, const std::uint8_t* padded_tail,
                   std::span<const std::uint8_t> plain, std::uint8_t* out, std::int64_t first,
                   std::int64_t last, std::int64_t last_block, std::int64_t& done, After&& after) {
  BlockDigits digits(s, first);
  std::int64_t j = first % s.n + 1;
  for (std::int64_t b = first; b < last; ++b, digits.Step()) {
    const std::int64_t i = 4 * b;
    const std::uint64_t r = digits.value();
    const std::uint8_t* p = b == last_block ? padded_tail : plain.data() + i;
    std::uint8_t* o = out + i;
    const std::int32_t k =
        s.fast ? fast::KeyByte(r, j, s.chars[j - 1]) : KeyByte(r, j, s.codes[j - 1]);
    if (s.fast && k >= 0) {
      const std::uint32_t w = std::uint32_t{p[1]} | std::uint32_t{p[3]} << 8 |
                              std::uint32_t{p[0]} << 16 | std::uint32_t{p[2]} << 24;
      const int amount3 = fast::MirrorAmount(k, s.chars[j - 1]);
      const std::uint32_t y = fast::Encrypt(w, s.key1, s.key2, k, i, j, amount3);
      j = j == s.n ? 1 : j + 1;
      o[0] = static_cast<std::uint8_t>(y);
      o[1] = static_cast<std::uint8_t>(y >> 8);
      o[2] = static_cast<std::uint8_t>(y >> 16);
      o[3] = static_cast<std::uint8_t>(y >> 24);
    } else {
      const double w = p[1] + 256.0 * p[3] + 65536.0 * p[0] + 16777216.0 * p[2];
      const BlockContext ctx{s.keys.key1, s.keys.key2, k, i, j, s.codes[s.n - j]};
      const double y = EncryptChain(w, ctx);
      j = j == s.n ? 1 : j + 1;
      StoreWord(y, o, kCipherOrder);
    }
    ++done;
    after(i);
  }
}

template <typename After>
void DecryptBlocks(const Setup& s, const std::uint8_t* in, std::uint8_t* out, std::int64_t first,
                   std::int64_t last, std::int64_t& done, After&& after) {
  BlockDigits digits(s, first);
  std::int64_t j = first % s.n + 1;
  for (std::int64_t b = first; b < last; ++b, digits.Step()) {
    const std::int64_t i = 4 * b;
    const std::uint64_t r = digits.value();
    const std::uint8_t* c = in + i;
    std::uint8_t* o = out + i;
    const std::int32_t k =
        s.fast ? fast::KeyByte(r, j, s.chars[j - 1]) : KeyByte(r, j, s.codes[j - 1]);
    if (s.fast && k >= 0) {
      const std::uint32_t word = std::uint32_t{c[0]} | std::uint32_t{c[1]} << 8 |
                                 std::uint32_t{c[2]} << 16 | std::uint32_t{c[3]} << 24;
      const int amount5 = fast::MirrorAmount(k, s.chars[j - 1]);
      const std::uint32_t z = fast::Decrypt(word, s.key1, s.key2, k, i, j, amount5);
      j = j == s.n ? 1 : j + 1;
      o[1] = static_cast<std::uint8_t>(z);
      o[3] = static_cast<std::uint8_t>(z >> 8);
      o[0] = static_cast<std::uint8_t>(z >> 16);
      o[2] = static_cast<std::uint8_t>(z >> 24);
    } else {
      const double word = c[0] + 256.0 * c[1] + 65536.0 * c[2] + 16777216.0 * c[3];
      const BlockContext ctx{s.keys.key1, s.keys.key2, k, i, j, s.codes[s.n - j]};
      const double z = DecryptChain(word, ctx);
      j = j == s.n ? 1 : j + 1;
      StoreWord(z, o, kPlainOrder);
    }
    ++done;
    after(i);
  }
}

// Runs blocks(first, last, done) over all blocks, where blocks() transforms
// first .. last-1 and counts finished blocks in done, then calls report for
// every block in order on this thread. Blocks are independent given their
// index, so any split gives the same bytes; a failure is rethrown unchanged
// once the blocks before it have been reported. Each piece is transformed
// exactly once, which in place is what keeps the bytes right.
template <typename Blocks>
void RunBlocks(std::int64_t count, const BlockReport& report, std::int64_t last_start,
               const Parallel& parallel, Blocks&& blocks) {
  const std::int64_t chunk = std::max<std::int64_t>(1, parallel.chunk_blocks);
  const std::int64_t chunks = (count + chunk - 1) / chunk;
  if (parallel.threads == 1 || chunks <= 1 || count < parallel.min_blocks) {
    std::int64_t done = 0;
    if (report) {
      blocks(0, count, done, [&](std::int64_t i) { report(i, last_start); });
    } else {
      blocks(0, count, done, [](std::int64_t) {});
    }
    return;
  }

  const auto report_range = [&](std::int64_t from, std::int64_t to) {
    for (std::int64_t b = from; b < to; ++b) report(4 * b, last_start);
  };
  std::vector<std::int64_t> done(static_cast<std::size_t>(chunks), 0);
  std::atomic<std::int64_t> failed{chunks};  // the lowest piece whose blocks threw
  std::int64_t reported = 0;                 // pieces whose reports were all made
  PieceRun run;
  run.pieces = chunks;
  run.threads = parallel.threads;
  run.task = [&](std::int64_t c, int) {
    const std::int64_t first = c * chunk;
    try {
      blocks(first, std::min(count, first + chunk), done[static_cast<std::size_t>(c)],
             [](std::int64_t) {});
    } catch (...) {
      for (std::int64_t low = failed.load(); c < low && !failed.compare_exchange_weak(low, c);) {
      }
      throw;
    }
  };
  run.in_order = [&](std::int64_t c) {
    if (report) report_range(c * chunk, c * chunk + done[static_cast<std::size_t>(c)]);
    ++reported;
  };
  try {
    RunPieces(run);
  } catch (...) {
    // The blocks of the failing piece before its failing block are reported
    // too, as on one thread, unless a report failed first.
    const std::int64_t c = failed.load();
    if (report && c == reported && c < chunks) {
      report_range(c * chunk, c * chunk + done[static_cast<std::size_t>(c)]);
    }
    throw;
  }
}

}  // namespace

bool HasNegativeCode(std::u16string_view password) {
  return std::any_of(password.begin(), password.end(), [](char16_t u) { return AnsiCode(u) < 0; });
}

namespace {

// EncryptImage, or with `in_place` (whose bytes `plain` are) the image put in
// place of the plain data: every block reads its four bytes before it writes
// them. Nothing is changed before the transform begins.
std::vector<std::uint8_t> EncryptInto(std::span<const std::uint8_t> plain,
                                      std::vector<std::uint8_t>* in_place,
                                      std::u16string_view password, const Keys& keys,
                                      const BlockReport& report, ChainPath path,
                                      const Parallel& parallel) {
  if (plain.empty()) throw FormatError("empty plain data");
  const std::uint64_t length = plain.size();
  const std::uint64_t pad = 4 - length % 4;  // 1..4, never 0
  const std::uint64_t padded = length + pad;
  const Setup s(password, keys, padded, path);

  // Every block but the last is plain data; the last holds the padding.
  std::uint8_t tail[4] = {0, 0, 0, 0};
  const std::uint64_t tail_start = padded - 4;
  std::memcpy(tail, plain.data() + tail_start, length - tail_start);
  tail[3] = static_cast<std::uint8_t>(pad);

  std::vector<std::uint8_t> image;
  std::uint8_t* out = nullptr;
  if (in_place) {
    in_place->resize(padded + 4);
    plain = std::span(in_place->data(), length);
    out = in_place->data();
  } else {
    image = ZeroedBuffer(padded + 4);
    out = image.data();
  }
  const auto blocks = static_cast<std::int64_t>(padded / 4);
  const auto last = static_cast<std::int64_t>(tail_start);
  // Each piece's CRC is taken by the thread that wrote it, while it is still
  // in that core's cache, instead of in a pass of its own afterwards.
  PieceCrcs crcs;
  RunBlocks(blocks, report, last, parallel,
            [&](std::int64_t first, std::int64_t end, std::int64_t& done, auto&& after) {
              EncryptBlocks(s, tail, plain, out, first, end, blocks - 1, done, after);
              crcs.Add(4 * static_cast<std::uint64_t>(first),
                       std::span(out + 4 * first, 4 * static_cast<std::size_t>(end - first)));
            });

  const std::string h = ExpectedTextOf(crcs.Whole(padded), keys);
  for (int pair = 0; pair < 4; ++pair) {
    out[padded + 3 - pair] =
        static_cast<std::uint8_t>(HexDigit(h[2 * pair]) * 16 + HexDigit(h[2 * pair + 1]));
  }
  return image;
}

}  // namespace

std::vector<std::uint8_t> EncryptImage(std::span<const std::uint8_t> plain,
                                       std::u16string_view password, const Keys& keys,
                                       const BlockReport& report, ChainPath path,
                                       const Parallel& parallel) {
  return EncryptInto(plain, nullptr, password, keys, report, path, parallel);
}

void EncryptImageInPlace(std::vector<std::uint8_t>& data, std::u16string_view password,
                         const Keys& keys, const BlockReport& report, ChainPath path,
                         const Parallel& parallel) {
  EncryptInto(data, &data, password, keys, report, path, parallel);
}

namespace {

// Two upper-case hexadecimal digits per stored byte, the last byte first.
std::string CheckText(std::span<const std::uint8_t> file) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (std::size_t back = 1; back <= 4; ++back) {
    const std::uint8_t b = file[file.size() - back];
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

bool CheckMatches(std::span<const std::uint8_t> file, const Keys& keys) {
  if (file.size() <= 4) throw FormatError("no ciphertext");
  return ExpectedText(file.first(file.size() - 4), keys) == CheckText(file);
}

}  // namespace

namespace {

// DecryptWith, or with `in_place` (whose bytes `file` are) the plain data put
// in place of the file; unchanged when refused.
DecryptResult DecryptInto(std::span<const std::uint8_t> file, std::vector<std::uint8_t>* in_place,
                          std::u16string_view password, const Keys& keys, const BlockReport& report,
                          ChainPath path, const Parallel& parallel) {
  DecryptResult result;
  if (file.size() <= 4) throw FormatError("no ciphertext");
  // Refused or not, a transform without a password has no first character.
  if (password.empty()) throw FormatError("empty password");
  if (!CheckMatches(file, keys)) return result;  // refused

  const std::uint64_t length = file.size() - 4;
  const Setup s(password, keys, length, path);
  std::vector<std::uint8_t> fresh;
  std::vector<std::uint8_t>& out = in_place ? *in_place : fresh;
  if (!in_place) fresh = ZeroedBuffer(length);
  const auto blocks = static_cast<std::int64_t>(length / 4);
  const auto last = static_cast<std::int64_t>(length) - 4;
  RunBlocks(blocks, report, last, parallel,
            [&](std::int64_t first, std::int64_t end, std::int64_t& done, auto&& after) {
              DecryptBlocks(s, file.data(), out.data(), first, end, done, after);
            });
  // Bytes after the last whole block are no block's output: zero, as in a
  // fresh buffer.
  out.resize(length);
  std::fill(out.begin() + 4 * blocks, out.end(), std::uint8_t{0});

  const std::uint64_t pad = out.back();
  if (pad >= length) throw FormatError("pad count leaves no plain data");
  out.resize(length - pad);
  result.status = DecryptStatus::kOk;
  if (!in_place) result.plain = std::move(out);
  return result;
}

}  // namespace

DecryptResult DecryptWith(std::span<const std::uint8_t> file, std::u16string_view password,
                          const Keys& keys, const BlockReport& report, ChainPath path,
                          const Parallel& parallel) {
  return DecryptInto(file, nullptr, password, keys, report, path, parallel);
}

DecryptStatus DecryptWithInPlace(std::vector<std::uint8_t>& file, std::u16string_view password,
                                 const Keys& keys, const BlockReport& report, ChainPath path,
                                 const Parallel& parallel) {
  return DecryptInto(file, &file, password, keys, report, path, parallel).status;
}

}  // namespace detail

std::vector<std::uint8_t> Encrypt(std::span<const std::uint8_t> plain, std::u16string_view password,
                                  const Keys& keys, const BlockReport& report) {
  std::vector<std::uint8_t> image =
      detail::EncryptImage(plain, password, keys, report, detail::ChainPath::kAuto);
  // Blocks with a negative key byte may not invert: only such passwords pay
  // for a check that the image decrypts back to the plain data.
  if (detail::HasNegativeCode(password)) {
    bool same = false;
    try {
      const DecryptResult back =
          detail::DecryptWith(image, password, keys, {}, detail::ChainPath::kAuto);
      same = back.status == DecryptStatus::kOk &&
             std::equal(back.plain.begin(), back.plain.end(), plain.begin(), plain.end());
    } catch (const CipherError&) {
      same = false;  // an image that fails to decrypt does not decrypt back either
    }
    if (!same) throw VerifyError("the encrypted data would not decrypt back");
  }
  return image;
}

DecryptResult Decrypt(std::span<const std::uint8_t> file, std::u16string_view password,
                      const Keys& keys, const BlockReport& report) {
  return detail::DecryptWith(file, password, keys, report, detail::ChainPath::kAuto);
}

void EncryptInPlace(std::vector<std::uint8_t>& data, std::u16string_view password, const Keys& keys,
                    const BlockReport& report) {
  if (detail::HasNegativeCode(password)) {
    // The self-check needs the plain data next to the image.
    data = Encrypt(data, password, keys, report);
    return;
  }
  detail::EncryptImageInPlace(data, password, keys, report, detail::ChainPath::kAuto);
}

DecryptStatus DecryptInPlace(std::vector<std::uint8_t>& file, std::u16string_view password,
                             const Keys& keys, const BlockReport& report) {
  return detail::DecryptWithInPlace(file, password, keys, report, detail::ChainPath::kAuto);
}

bool CheckPassword(std::span<const std::uint8_t> file, const Keys& keys) {
  return detail::CheckMatches(file, keys);
}

}  // namespace lumenwick::cipher
