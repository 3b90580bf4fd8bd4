#pragma once
// The block transform in pieces. Block b of a transform depends only on b,
// the length N that the key bytes are made from and the password, so pieces
// may run in any order, on any thread, and give the bytes of one pass.
#include <cstdint>
#include <string_view>
#include <vector>

#include "lumenwick/cipher/detail/chain.h"
#include "lumenwick/cipher/detail/transform_rows.h"
#include "lumenwick/cipher/keys.h"
#include "lumenwick/cipher/secret.h"

namespace lumenwick::cipher {

namespace detail::fast {
struct Char;  // per-character multipliers of the fast path (private to the core)
}

// What every block of one transform shares; made once per transform.
// `length` is N: the padded plaintext when encrypting, the ciphertext (the
// file less its check word) when decrypting. Throws FormatError for an empty
// password, OverflowError for a length beyond what the key bytes can take.
struct BlockSetup {
  BlockSetup(std::u16string_view password, const Keys& keys, std::uint64_t length,
             detail::ChainPath path = detail::ChainPath::kAuto);
  ~BlockSetup();
  BlockSetup(const BlockSetup&) = delete;
  BlockSetup& operator=(const BlockSetup&) = delete;

  // Taken from the password, so wiped when freed like its other copies.
  WipedVector<std::int32_t> codes;         // A(1) .. A(n)
  WipedVector<detail::fast::Char> chars;  // for j = 1 .. n, when `fast`
  std::int64_t n = 0;
  std::uint64_t last_index = 0;  // N - 1
  Keys keys;
  std::uint32_t key1 = 0, key2 = 0;  // the keys as words, when `fast`
  bool fast = false;                 // the fast chain may serve blocks with k >= 0
  bool reference_digits = false;     // the plain digit rule instead of the cursor
  // The best transform row's setup, when every code is 1..255 on the fast path.
  detail::KernelSetupPtr kernel;
  std::int64_t blocks() const { return static_cast<std::int64_t>((last_index + 1) / 4); }
};

// Blocks first_block .. first_block + count - 1: reads their 4 * count bytes
// at `in` (padded plaintext when encrypting, ciphertext when decrypting) and
// writes the results at `out`; `in` may equal `out`. A failing block throws
// its CipherError with *done (when given) the number of blocks finished before it.
void TransformBlocks(Direction direction, const BlockSetup& setup, std::int64_t first_block,
                     std::int64_t count, const std::uint8_t* in, std::uint8_t* out,
                     std::int64_t* done = nullptr);

// Whether the encrypted blocks `image` (first_block .. + count - 1) decrypt
// back to `padded`, the padded plaintext they were made from, as far as the
// decryption looks: the plain bytes (offsets below plain_length) and
// the pad count (offset N - 1). `scratch` takes 4 * count bytes. A decryption
// that fails counts as not decrypting back.
bool DecryptsBack(const BlockSetup& setup, std::int64_t first_block, std::int64_t count,
                  const std::uint8_t* image, const std::uint8_t* padded, std::uint8_t* scratch,
                  std::uint64_t plain_length);

namespace detail {
// True when some character of the password has a negative (double-byte)
// code: only such passwords have blocks that may not decrypt back.
bool HasNegativeCode(std::u16string_view password);
}  // namespace detail

}  // namespace lumenwick::cipher
