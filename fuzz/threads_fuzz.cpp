// Buffers above the threading thresholds, with thread starts failing where
// the input says: the threaded transforms and checksum give what the
// caller's thread alone gives, and the data comes back.
#include <cstdlib>
#include <vector>

#include "fuzz_input.h"
#include "lumenwick/cipher/codec.h"
#include "lumenwick/cipher/detail/chain.h"
#include "lumenwick/cipher/detail/crc_detail.h"
#include "lumenwick/cipher/errors.h"
#include "lumenwick/cipher/keys.h"
#include "lumenwick/cipher/worker.h"
#include "outcome.h"

using namespace lumenwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Input in = fuzz::Split(data, size);
  if (in.rest.empty()) return 0;
  const cipher::Keys keys = cipher::DeriveKeys(in.password);
  // 4 MiB and a little more, the input repeated: past the transforms'
  // threshold.
  std::vector<std::uint8_t> plain((std::size_t{4} << 20) + in.flags % 8);
  for (std::size_t k = 0; k < plain.size(); ++k) plain[k] = in.rest[k % in.rest.size()] ^ (k >> 12);

  const int starts = (in.flags >> 3) % 6 - 1;  // -1: never fail
  namespace d = cipher::detail;
  d::SetThreadStartFailureForTesting(static_cast<d::StartFailure>((in.flags >> 6) % 3));
  const auto arm = [&](bool on) { d::FailThreadStartsInEachJobAfterForTesting(on ? starts : -1); };
  const d::Parallel one{1};
  const d::Parallel many{4};

  const std::string alone =
      fuzz::Outcome([&] { return d::EncryptImage(plain, in.password, keys, {}, {}, one); });
  arm(true);
  const std::string threaded =
      fuzz::Outcome([&] { return d::EncryptImage(plain, in.password, keys, {}, {}, many); });
  std::vector<std::uint8_t> data_in_place = plain;
  const std::string in_place = fuzz::Outcome([&] {
    d::EncryptImageInPlace(data_in_place, in.password, keys, {}, {}, many);
    return data_in_place;
  });
  arm(false);
  if (threaded != alone || in_place != alone) std::abort();
  if (fuzz::IsFailure(alone)) return 0;

  // Plain data and image together pass the checksum's threshold (8 MiB).
  std::vector<std::uint8_t> both = plain;
  both.insert(both.end(), data_in_place.begin(), data_in_place.end());
  arm(true);
  const std::uint32_t crc = d::Crc32Parallel(both, 4);
  const std::string back =
      fuzz::Outcome([&] { return d::DecryptWith(data_in_place, in.password, keys, {}, {}, many); });
  arm(false);
  if (crc != d::Crc32Sliced(both)) std::abort();
  // Without a negative code the chains are each other's inverse; with one,
  // the caller's thread alone says what comes back.
  if (!d::HasNegativeCode(in.password)) {
    if (back != fuzz::Text(plain)) std::abort();
  } else if (back != fuzz::Outcome([&] {
               return d::DecryptWith(data_in_place, in.password, keys, {}, {}, one);
             })) {
    std::abort();
  }
  return 0;
}
