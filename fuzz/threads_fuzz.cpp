// Inputs of many pieces, with thread starts failing where the input says:
// the stream on several threads gives what the caller's thread alone gives,
// and the data comes back.
#include <cstdlib>
#include <vector>

#include "fuzz_input.h"
#include "lumenwick/cipher/errors.h"
#include "lumenwick/cipher/keys.h"
#include "lumenwick/cipher/scheduler.h"
#include "outcome.h"

using namespace lumenwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Input in = fuzz::Split(data, size);
  if (in.rest.empty()) return 0;
  const cipher::Keys keys = cipher::DeriveKeys(in.password);
  // 16 pieces of 64 KiB and a little more, the input repeated.
  std::vector<std::uint8_t> plain((std::size_t{1} << 20) + in.flags % 8);
  // The shift changes the mask every 4096 bytes, so a short repeated input still gives differing
  // stretches of data. The modulo relies on the early return for an empty rest.
  for (std::size_t k = 0; k < plain.size(); ++k) plain[k] = in.rest[k % in.rest.size()] ^ (k >> 12);

  // The remainder is 0..5, so the result is -1..4. Flags of 40, for example, give 5 % 6 - 1 = 4.
  const int starts = (in.flags >> 3) % 6 - 1;  // -1: never fail
  namespace d = cipher::detail;
  d::SetThreadStartFailureForTesting(static_cast<d::StartFailure>((in.flags >> 6) % 3));
  const auto arm = [&](bool on) { d::FailThreadStartsInEachJobAfterForTesting(on ? starts : -1); };
  stream::StreamOptions one;
  one.threads = 1;
  one.chunk = std::size_t{64} << 10;
  stream::StreamOptions many = one;
  many.threads = 4;

  // The one-thread result is taken before any failure is armed, so it is the reference for both
  // runs below.
  const std::string alone =
      fuzz::Outcome([&] { return test::EncryptBytes(plain, in.password, keys, one); });
  arm(true);
  const std::string threaded =
      fuzz::Outcome([&] { return test::EncryptBytes(plain, in.password, keys, many); });
  const std::string piped = fuzz::Outcome([&] {
    return test::EncryptBytes(plain, in.password, keys, many, test::SinkKind::kSequential);
  });
  arm(false);
  // Failures are compared as outcomes too: the threaded runs must fail exactly as the single
  // thread does, not merely fail.
  if (threaded != alone || piped != alone) std::abort();
  if (fuzz::IsFailure(alone)) return 0;

  // Encrypted again because the later calls need the bytes themselves, not an outcome string.
  // Failures are disarmed here, and the same call has just succeeded.
  const std::vector<std::uint8_t> image = test::EncryptBytes(plain, in.password, keys, one);
  arm(true);
  const bool matches = test::CheckBytes(image, keys, many);
  const std::string back =
      fuzz::Outcome([&] { return test::DecryptBytes(image, in.password, keys, many); });
  const std::string back_piped = fuzz::Outcome([&] {
    return test::DecryptBytes(image, in.password, keys, many, test::SinkKind::kSequential);
  });
  arm(false);
  if (!matches || back != fuzz::Text(plain) || back_piped != back) std::abort();
  return 0;
}
