#pragma once
// Whole-buffer encryption and decryption in the file format: padded ciphertext
// blocks followed by a 4-byte check word.
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "lumenwick/cipher/keys.h"

namespace lumenwick::cipher {

// Called after every block with the block's start offset i and the start of
// the last block. It may throw to abandon the transform (the exception passes
// through unchanged).
using BlockReport = std::function<void(std::int64_t i, std::int64_t last)>;

// The complete encrypted file image. Throws CipherError on failure (empty
// input or password, arithmetic failures, VerifyError when a password whose
// key bytes can go negative gives a result that would not decrypt back).
std::vector<std::uint8_t> Encrypt(std::span<const std::uint8_t> plain, std::u16string_view password,
                                  const Keys& keys, const BlockReport& report = {});

enum class DecryptStatus { kOk, kRefused };

struct DecryptResult {
  DecryptStatus status = DecryptStatus::kRefused;
  std::vector<std::uint8_t> plain;  // empty when refused
};

// Refused (wrong password or damaged file) is an outcome, not an exception.
// Throws CipherError on failure.
DecryptResult Decrypt(std::span<const std::uint8_t> file, std::u16string_view password,
                      const Keys& keys, const BlockReport& report = {});

// Encrypt and Decrypt with the result taking the place of the input, which
// spares a second buffer of the file's size. Reports and failures are those
// of Encrypt and Decrypt. A refused `file` is unchanged; after a failure the
// buffer's content is unspecified. `data` with kEncryptionSpare bytes of spare capacity (buffer.h)
// takes the padding and the check word without a new allocation.
void EncryptInPlace(std::vector<std::uint8_t>& data, std::u16string_view password, const Keys& keys,
                    const BlockReport& report = {});
DecryptStatus DecryptInPlace(std::vector<std::uint8_t>& file, std::u16string_view password,
                             const Keys& keys, const BlockReport& report = {});

// The password check alone: true when the stored check word matches.
// Throws FormatError for a file of 4 bytes or fewer.
bool CheckPassword(std::span<const std::uint8_t> file, const Keys& keys);

}  // namespace lumenwick::cipher
