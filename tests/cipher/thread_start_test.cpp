// Streams whose thread starts fail part-way give, byte for byte, what the
// caller's thread alone gives.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "lumenwick/cipher/detail/chain.h"
#include "lumenwick/cipher/scheduler.h"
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
  // Many pieces, length not a multiple of 4.
  const auto plain = RandomBytes(rng, (std::size_t{3} << 20) + 3);
  const auto image = Encrypt(plain, pw, keys, {}, detail::ChainPath::kAuto, 1);
  ASSERT_EQ(Decrypt(image, pw, keys, {}, detail::ChainPath::kAuto, 1).plain, plain);

  stream::StreamOptions eight;
  eight.threads = 8;
  eight.chunk = std::size_t{64} << 10;
  stream::StreamOptions one_pass = eight;
  one_pass.decrypt = stream::DecryptMode::kOnePass;
  stream::StreamOptions check_first = eight;
  check_first.decrypt = stream::DecryptMode::kCheckFirst;
  using Op = std::function<std::vector<std::uint8_t>()>;
  const auto plain_of = [](const test::Decrypted& d) {
    EXPECT_EQ(d.status, DecryptStatus::kOk);
    return d.plain;
  };
  const std::pair<const char*, Op> ops[] = {
      {"encrypt", [&] { return test::EncryptBytes(plain, pw, keys, eight); }},
      {"encrypt to a pipe",
       [&] { return test::EncryptBytes(plain, pw, keys, eight, test::SinkKind::kSequential); }},
      {"encrypt, machine's threads", [&] { return test::EncryptBytes(plain, pw, keys); }},
      {"decrypt in one pass", [&] { return plain_of(test::DecryptBytes(image, pw, keys, one_pass)); }},
      {"decrypt checked first",
       [&] { return plain_of(test::DecryptBytes(image, pw, keys, check_first)); }},
      {"decrypt to a pipe",
       [&] {
         return plain_of(
             test::DecryptBytes(image, pw, keys, check_first, test::SinkKind::kSequential));
       }},
      {"decrypt, machine's threads", [&] { return plain_of(test::DecryptBytes(image, pw, keys)); }},
      {"check", [&] { return test::CheckBytes(image, keys, eight) ? image : plain; }},
  };
  for (const Seam& seam : kSeams) {
    for (const auto& [name, op] : ops) {
      SCOPED_TRACE(std::string(name) + ", " + Describe(seam));
      Arm(seam);
      const auto got = op();
      Arm({-1, -1, StartFailure::kSystemError});
      const std::string op_name = name;
      const auto& want = op_name.rfind("decrypt", 0) == 0 ? plain : image;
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

  for (const std::int64_t stop_at : {std::int64_t{-1}, std::int64_t{4} * 700001}) {
    std::vector<std::int64_t> want_seen;
    const std::string want = OutcomeOrStopped([&] {
      return Encrypt(plain, pw, keys, StoppingReport(want_seen, stop_at), detail::ChainPath::kAuto,
                     1);
    });
    for (const Seam& seam : kSeams) {
      SCOPED_TRACE(Describe(seam) + ", stop at " + std::to_string(stop_at));
      Arm(seam);
      std::vector<std::int64_t> seen;
      const std::string got = OutcomeOrStopped([&] {
        return Encrypt(plain, pw, keys, StoppingReport(seen, stop_at), detail::ChainPath::kAuto, 6,
                       std::size_t{16} << 10);
      });
      Arm({-1, -1, StartFailure::kSystemError});
      ASSERT_TRUE(got == want);
      ASSERT_TRUE(seen == want_seen);
    }
  }
}

}  // namespace
}  // namespace lumenwick::cipher
