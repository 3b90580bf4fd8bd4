#include "lumenwick/cipher/codec.h"

#include <algorithm>
#include <cstring>

#include "lumenwick/cipher/blocks.h"
#include "lumenwick/cipher/buffer.h"
#include "lumenwick/cipher/check_word.h"
#include "lumenwick/cipher/cp932.h"
#include "lumenwick/cipher/detail/chain.h"
#include "lumenwick/cipher/detail/crc_detail.h"
#include "lumenwick/cipher/errors.h"
#include "parallel_blocks.h"

// The whole-buffer transforms in the file's layout: padding, blocks, check
// word. The blocks themselves are blocks.cpp, their threads parallel_blocks.cpp,
// the check word check_word.cpp.
namespace lumenwick::cipher {
namespace detail {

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
  const std::uint64_t padded = PaddedLength(length);
  const BlockSetup s(password, keys, padded, path);

  // Every block but the last is plain data; the last holds the padding.
  std::uint8_t tail[4] = {0, 0, 0, 0};
  const std::uint64_t tail_start = padded - 4;
  std::memcpy(tail, plain.data() + tail_start, length - tail_start);
  tail[3] = static_cast<std::uint8_t>(padded - length);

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
  std::uint32_t crc = 0;
  RunBlocks(Direction::kEncrypt, s, blocks, plain.data(), tail, out, report,
            static_cast<std::int64_t>(tail_start), parallel, &crc);
  const auto check = CheckWordBytes(crc, keys);
  std::copy(check.begin(), check.end(), out + padded);
  return image;
}

bool CheckMatches(std::span<const std::uint8_t> file, const Keys& keys) {
  if (file.size() <= 4) throw FormatError("no ciphertext");
  const std::size_t length = file.size() - 4;
  return CheckWordMatches(Crc32Parallel(file.first(length)), file.data() + length, keys);
}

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
  const BlockSetup s(password, keys, length, path);
  std::vector<std::uint8_t> fresh;
  std::vector<std::uint8_t>& out = in_place ? *in_place : fresh;
  if (!in_place) fresh = ZeroedBuffer(length);
  const std::int64_t blocks = s.blocks();
  RunBlocks(Direction::kDecrypt, s, blocks, file.data(), nullptr, out.data(), report,
            static_cast<std::int64_t>(length) - 4, parallel, nullptr);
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
