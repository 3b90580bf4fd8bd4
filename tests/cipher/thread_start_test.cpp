// Transforms and checksums whose thread starts fail part-way give, byte for
// byte, what the caller's thread alone gives.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "lumenwick/cipher/codec.h"
#include "lumenwick/cipher/detail/chain.h"
#include "lumenwick/cipher/detail/crc_detail.h"
#include "lumenwick/cipher/worker.h"
#include "test_support.h"

namespace lumenwick::cipher {
namespace {

using namespace testing;
using detail::StartFailure;

struct Seam {
  int global;   // successful starts in the whole operation, -1: no limit
  int per_job;  // successful starts in each job, -1: no limit
  StartFailure kind;
};

class ThreadStart : public ::testing::Test {
 protected:
  void TearDown() override { Arm({-1, -1, StartFailure::kSystemError}); }
  static void Arm(const Seam& s) {
    detail::FailThreadStartsAfterForTesting(s.global);
    detail::FailThreadStartsInEachJobAfterForTesting(s.per_job);
    detail::SetThreadStartFailureForTesting(s.kind);
  }
};

// Failure after 0, 1 and k threads, of each kind, in the first job or in
// every job of an operation (a decryption runs its checksum first).
const Seam kSeams[] = {
    {0, -1, StartFailure::kSystemError}, {1, -1, StartFailure::kBadAlloc},
    {3, -1, StartFailure::kOther},       {-1, 0, StartFailure::kBadAlloc},
    {-1, 1, StartFailure::kSystemError}, {-1, 1, StartFailure::kOther},
    {-1, 3, StartFailure::kSystemError}, {-1, 5, StartFailure::kBadAlloc},
};

std::string Describe(const Seam& s) {
  return "global " + std::to_string(s.global) + ", per job " + std::to_string(s.per_job) +
         ", kind " + std::to_string(static_cast<int>(s.kind));
}

TEST_F(ThreadStart, TransformsAndChecksumsMatchOneThread) {
  std::mt19937_64 rng(71);
  const std::u16string pw = u"thread starts";
  const Keys keys = DeriveKeys(pw);
  // Above every threshold (8 MiB), many pieces, length not a multiple of 4.
  const auto plain = RandomBytes(rng, (std::size_t{9} << 20) + 3);
  const detail::Parallel one{1};
  const detail::Parallel eight{8};
  const auto image = detail::EncryptImage(plain, pw, keys, {}, detail::ChainPath::kAuto, one);
  ASSERT_EQ(detail::DecryptWith(image, pw, keys, {}, detail::ChainPath::kAuto, one).plain, plain);
  const std::uint32_t crc = detail::Crc32Sliced(image);

  using Op = std::function<std::vector<std::uint8_t>()>;
  const auto u32 = [](std::uint32_t v) { return std::vector<std::uint8_t>(&v, &v + 1); };
  const std::pair<const char*, Op> ops[] = {
      {"encrypt", [&] { return detail::EncryptImage(plain, pw, keys, {}, {}, eight); }},
      {"encrypt in place",
       [&] {
         auto data = plain;
         detail::EncryptImageInPlace(data, pw, keys, {}, {}, eight);
         return data;
       }},
      {"decrypt", [&] { return detail::DecryptWith(image, pw, keys, {}, {}, eight).plain; }},
      {"decrypt in place",
       [&] {
         auto data = image;
         EXPECT_EQ(detail::DecryptWithInPlace(data, pw, keys, {}, {}, eight), DecryptStatus::kOk);
         return data;
       }},
      {"encrypt in place, machine's threads",
       [&] {
         auto data = plain;
         EncryptInPlace(data, pw, keys);
         return data;
       }},
      {"decrypt in place, machine's threads",
       [&] {
         auto data = image;
         EXPECT_EQ(DecryptInPlace(data, pw, keys), DecryptStatus::kOk);
         return data;
       }},
      {"crc", [&] { return u32(detail::Crc32Parallel(image, 8)); }},
  };
  for (const Seam& seam : kSeams) {
    for (const auto& [name, op] : ops) {
      SCOPED_TRACE(std::string(name) + ", " + Describe(seam));
      Arm(seam);
      const auto got = op();
      Arm({-1, -1, StartFailure::kSystemError});
      const std::string op_name = name;
      const auto& want = op_name.rfind("encrypt", 0) == 0 ? image
                         : op_name == "crc"               ? u32(crc)
                                                          : plain;
      ASSERT_EQ(got.size(), want.size());
      ASSERT_TRUE(got == want) << "differs from one thread";
    }
  }
}

// Reports still come in block order on the caller's thread, all of them,
// when the thread starts fail part-way; a report that stops the transform
// stops it after the same reports as on one thread.
TEST_F(ThreadStart, ReportsMatchOneThread) {
  std::mt19937_64 rng(72);
  const std::u16string pw = u"reports";
  const Keys keys = DeriveKeys(pw);
  const auto plain = RandomBytes(rng, std::size_t{5} << 20);
  const detail::Parallel few{6, 1 << 12, 1 << 20};
  for (const std::int64_t stop_at : {std::int64_t{-1}, std::int64_t{4} * 700001}) {
    std::vector<std::int64_t> want_seen;
    const std::string want = OutcomeOrStopped([&] {
      return detail::EncryptImage(plain, pw, keys, StoppingReport(want_seen, stop_at), {},
                                  detail::Parallel{1});
    });
    for (const Seam& seam : kSeams) {
      SCOPED_TRACE(Describe(seam) + ", stop at " + std::to_string(stop_at));
      Arm(seam);
      std::vector<std::int64_t> seen;
      const std::string got = OutcomeOrStopped([&] {
        auto data = plain;
        detail::EncryptImageInPlace(data, pw, keys, StoppingReport(seen, stop_at), {}, few);
        return data;
      });
      Arm({-1, -1, StartFailure::kSystemError});
      ASSERT_TRUE(got == want);
      ASSERT_TRUE(seen == want_seen);
    }
  }
}

}  // namespace
}  // namespace lumenwick::cipher
