// The block transform per row and per thread count, in GB/s of data, on the
// kernels alone (a password whose codes are 1 to 255).
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "lumenwick/cipher/cp932.h"
#include "lumenwick/cipher/detail/transform_rows.h"
#include "lumenwick/cipher/keys.h"
#include "lumenwick/cipher/scheduler.h"

namespace {

using lumenwick::cipher::Direction;

// With 4-byte blocks this is 16,777,216 blocks, which kPieceBlocks cuts into 64 pieces.
constexpr std::size_t kBytes = std::size_t{64} << 20;
constexpr std::int64_t kPieceBlocks = std::int64_t{1} << 18;  // 1 MiB a piece

// Built on first use and shared by all rows and directions. The fixed seed gives every process the
// same starting bytes, but each run overwrites them in place and nothing restores them.
std::vector<std::uint8_t>& Buffer() {
  static std::vector<std::uint8_t> data = [] {
    std::vector<std::uint8_t> v(kBytes);
    std::mt19937_64 rng(3);
    for (auto& b : v) b = static_cast<std::uint8_t>(rng());
    return v;
  }();
  return data;
}

// The result is dereferenced without a test, so the password must stay one that MakeKernelSetup
// accepts.
const lumenwick::cipher::detail::KernelSetup& Setup() {
  static const auto setup = [] {
    const std::u16string password = u"bench-password";
    std::vector<std::int32_t> codes;
    for (char16_t u : password) codes.push_back(lumenwick::cipher::AnsiCode(u));
    const auto keys = lumenwick::cipher::DeriveKeys(password);
    return lumenwick::cipher::detail::MakeKernelSetup(codes, keys.key1, keys.key2, kBytes);
  }();
  return *setup;
}

void Transform(benchmark::State& state, const lumenwick::cipher::detail::TransformRow& row,
               Direction d) {
  // Both statics are fetched before the timing loop, so filling the buffer and deriving keys stay
  // out of the measurement.
  auto& data = Buffer();
  const auto& setup = Setup();
  const std::int64_t blocks = static_cast<std::int64_t>(kBytes / 4);
  lumenwick::cipher::PieceRun run;
  // Rounds up, so a size that is no multiple of the piece would still get a short last piece,
  // which the std::min below trims.
  run.pieces = (blocks + kPieceBlocks - 1) / kPieceBlocks;
  run.threads = static_cast<int>(state.range(0));
  run.task = [&](std::int64_t piece, int) {
    const std::int64_t first = piece * kPieceBlocks;
    const std::int64_t count = std::min(kPieceBlocks, blocks - first);
    // Source and destination are the same address; pieces cover disjoint ranges, so threads never
    // write each other's bytes.
    row.run(setup, d, first, count, data.data() + 4 * first, data.data() + 4 * first);
  };
  for (auto _ : state) {
    lumenwick::cipher::RunPieces(run);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBytes));
}

// The initializer registers the benchmarks during static initialization, since the rows are known
// only at run time.
const bool kRegistered = [] {
  for (const auto& row : lumenwick::cipher::detail::TransformRows()) {
    if (!row.available()) continue;
    for (Direction d : {Direction::kEncrypt, Direction::kDecrypt}) {
      const std::string name = std::string("BM_TransformRow/") + row.name +
                               (d == Direction::kEncrypt ? "/encrypt" : "/decrypt");
      // The lambda keeps a reference to the row, so the table must outlive the runs. Real time is
      // used because the work is spread over threads.
      benchmark::RegisterBenchmark(name.c_str(),
                                   [&row, d](benchmark::State& s) { Transform(s, row, d); })
          ->ArgName("threads")
          ->Arg(1)
          ->Arg(2)
          ->Arg(4)
          ->Arg(8)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  return true;
}();

}  // namespace
