// A large file read on threads whose starts fail part-way comes back whole.
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "gtest/gtest.h"
#include "lumenwick/cipher/worker.h"
#include "lumenwick/run/file_io.h"

namespace lumenwick::run {
namespace {

namespace fs = std::filesystem;
using cipher::detail::StartFailure;

TEST(ReadTargetThreads, WholeFileWhateverThreadStartsFail) {
  const fs::path dir = fs::path(::testing::TempDir()) /
                       ("lw_read_threads_" + std::to_string(std::random_device{}()));
  ASSERT_TRUE(fs::create_directory(dir));
  // 9 MiB and 7 bytes, 9437191 in all, so the size is no multiple of a power-of-two block and the
  // read has an odd tail.
  std::vector<std::uint8_t> want((std::size_t{9} << 20) + 7);
  for (std::size_t k = 0; k < want.size(); ++k)
    want[k] = static_cast<std::uint8_t>(k * 2654435761u >> 13);
  {
    // The enclosing braces close the stream, which flushes it, before the first read.
    std::ofstream out(dir / "in", std::ios::binary);
    out.write(reinterpret_cast<const char*>(want.data()),
              static_cast<std::streamsize>(want.size()));
  }
  struct Seam {
    int global, per_job;
    StartFailure kind;
  };
  // Each row sets one of the two limits and leaves the other at -1, the value both go back to
  // after the read.
  for (const Seam s :
       {Seam{0, -1, StartFailure::kSystemError}, Seam{1, -1, StartFailure::kBadAlloc},
        Seam{-1, 1, StartFailure::kOther}, Seam{-1, 3, StartFailure::kSystemError}}) {
    SCOPED_TRACE(std::to_string(s.global) + " " + std::to_string(s.per_job));
    cipher::detail::FailThreadStartsAfterForTesting(s.global);
    cipher::detail::FailThreadStartsInEachJobAfterForTesting(s.per_job);
    cipher::detail::SetThreadStartFailureForTesting(s.kind);
    const auto got = ReadTarget(dir / "in");
    // The settings outlast the call, so both are reset before an assertion can leave the test.
    cipher::detail::FailThreadStartsAfterForTesting(-1);
    cipher::detail::FailThreadStartsInEachJobAfterForTesting(-1);
    ASSERT_EQ(got.size(), want.size());
    // Compared as a bool, so a mismatch does not print millions of bytes.
    EXPECT_TRUE(got == want);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace lumenwick::run
