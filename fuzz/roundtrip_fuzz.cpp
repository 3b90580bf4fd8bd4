// Encryption then decryption through the programs' stream: the data back, or
// one of the cipher's own failures; the fast and the reference chains, a
// file and a pipe as the output, all give the same outcome.
#include <cstdlib>
#include <vector>

#include "fuzz_input.h"
#include "lumenwick/cipher/detail/chain.h"
#include "lumenwick/cipher/errors.h"
#include "lumenwick/cipher/keys.h"
#include "outcome.h"

using namespace lumenwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Input in = fuzz::Split(data, size);
  const cipher::Keys keys = cipher::DeriveKeys(in.password);
  const std::vector<std::uint8_t> plain(in.rest.begin(), in.rest.end());
  stream::StreamOptions reference;
  reference.path = cipher::detail::ChainPath::kReference;
  // Small pieces, so that short inputs span several.
  stream::StreamOptions pieces;
  pieces.chunk = 4096;
  pieces.threads = 1 + in.flags % 4;

  const std::string fast = fuzz::Outcome([&] { return test::EncryptBytes(plain, in.password, keys); });
  const std::string slow =
      fuzz::Outcome([&] { return test::EncryptBytes(plain, in.password, keys, reference); });
  const std::string piped = fuzz::Outcome([&] {
    return test::EncryptBytes(plain, in.password, keys, pieces, test::SinkKind::kSequential);
  });
  if (fast != slow || fast != piped) std::abort();
  if (fuzz::IsFailure(fast)) return 0;  // refused to encrypt: nothing to decrypt

  // What was encrypted must decrypt back, byte for byte; any failure here escapes.
  const std::vector<std::uint8_t> image = test::EncryptBytes(plain, in.password, keys);
  for (const test::SinkKind kind : {test::SinkKind::kPositional, test::SinkKind::kSequential}) {
    const test::Decrypted back = test::DecryptBytes(image, in.password, keys, pieces, kind);
    if (back.status != cipher::DecryptStatus::kOk || back.plain != plain) std::abort();
  }
  return 0;
}
