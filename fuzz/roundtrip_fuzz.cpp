// Encryption then decryption: the data back, or one of the cipher's own
// failures; the fast and the reference chains give the same image.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "fuzz_input.h"
#include "lumenwick/cipher/codec.h"
#include "lumenwick/cipher/detail/chain.h"
#include "lumenwick/cipher/errors.h"
#include "lumenwick/cipher/keys.h"
#include "outcome.h"

using namespace lumenwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Input in = fuzz::Split(data, size);
  const cipher::Keys keys = cipher::DeriveKeys(in.password);
  const std::vector<std::uint8_t> plain(in.rest.begin(), in.rest.end());

  const std::string fast = fuzz::Outcome([&] {
    return cipher::detail::EncryptImage(plain, in.password, keys, {},
                                        cipher::detail::ChainPath::kAuto);
  });
  const std::string reference = fuzz::Outcome([&] {
    return cipher::detail::EncryptImage(plain, in.password, keys, {},
                                        cipher::detail::ChainPath::kReference);
  });
  if (fast != reference) std::abort();

  std::vector<std::uint8_t> image;
  try {
    image = cipher::Encrypt(plain, in.password, keys);
  } catch (const cipher::CipherError&) {
    return 0;  // refused to encrypt: nothing to decrypt
  }
  // What Encrypt gives is the image the chains agree on.
  if (fast != fuzz::Text(image)) std::abort();
  std::vector<std::uint8_t> in_place = plain;
  cipher::EncryptInPlace(in_place, in.password, keys);
  if (in_place != image) std::abort();

  // An image Encrypt gave must decrypt back, byte for byte; any failure here escapes.
  const cipher::DecryptResult back = cipher::Decrypt(image, in.password, keys);
  if (back.status != cipher::DecryptStatus::kOk || back.plain != plain) std::abort();
  if (cipher::DecryptInPlace(in_place, in.password, keys) != cipher::DecryptStatus::kOk ||
      in_place != plain) {
    std::abort();
  }
  return 0;
}
