// Arbitrary bytes and an arbitrary password through the programs' stream:
// decryption in one pass, checked first, to a pipe and on the reference
// path agree with each other and with the password check, and nothing else
// fails.
#include <cstdlib>
#include <vector>

#include "fuzz_input.h"
#include "lumenwick/cipher/crc.h"
#include "lumenwick/cipher/detail/chain.h"
#include "lumenwick/cipher/keys.h"
#include "outcome.h"

using namespace lumenwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Input in = fuzz::Split(data, size);
  const cipher::Keys keys = cipher::DeriveKeys(in.password);
  std::vector<std::uint8_t> file(in.rest.begin(), in.rest.end());
  // Flag 1: store the check word this password expects, so that the fuzzer
  // reaches the transform instead of the refusal. The rule is the format's,
  // written out here on its own: T = CRC xor Key2, from FFFF0000 on only its
  // low half.
  if ((in.flags & 1) && file.size() > 4 && keys.key2 >= 0 && keys.key2 <= 4294967295.0) {
    std::uint32_t t = cipher::GetCRC(std::span(file).first(file.size() - 4)) ^
                      static_cast<std::uint32_t>(keys.key2);
    if (t >= 0xFFFF0000u) t &= 0xFFFFu;
    for (int b = 0; b < 4; ++b) file[file.size() - 4 + b] = static_cast<std::uint8_t>(t >> (8 * b));
  }
  stream::StreamOptions reference;
  reference.path = cipher::detail::ChainPath::kReference;
  stream::StreamOptions check_first;
  check_first.decrypt = stream::DecryptMode::kCheckFirst;
  check_first.chunk = 4096;
  check_first.threads = 1 + (in.flags >> 1) % 4;

  const std::string fast = fuzz::Outcome([&] { return test::DecryptBytes(file, in.password, keys); });
  const std::string slow =
      fuzz::Outcome([&] { return test::DecryptBytes(file, in.password, keys, reference); });
  const std::string checked =
      fuzz::Outcome([&] { return test::DecryptBytes(file, in.password, keys, check_first); });
  const std::string piped = fuzz::Outcome([&] {
    return test::DecryptBytes(file, in.password, keys, check_first, test::SinkKind::kSequential);
  });
  if (fast != slow || fast != checked || fast != piped) std::abort();

  const std::string check = fuzz::Outcome([&] {
    return std::vector<std::uint8_t>{test::CheckBytes(file, keys) ? std::uint8_t{1}
                                                                  : std::uint8_t{0}};
  });
  if (check == "FormatError") {
    if (fast != "FormatError") std::abort();  // no ciphertext: decryption fails too
  } else if (check == "ok:" + std::string(1, '\0')) {
    if (fast != "refused" && !(in.password.empty() && fast == "FormatError")) std::abort();
  } else if (check == "ok:" + std::string(1, '\1')) {
    if (fast == "refused") std::abort();
  } else {
    std::abort();  // the check fails only for a file without ciphertext
  }
  return 0;
}
