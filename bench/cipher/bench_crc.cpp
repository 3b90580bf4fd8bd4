// CRC-32 in GB/s: every row this CPU runs, beside zlib's crc32, on one core.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "lumenwick/cipher/detail/crc_rows.h"

namespace {

const std::vector<std::uint8_t>& Buffer(std::size_t size) {
  static std::vector<std::uint8_t> data;
  // Refilled only on a change of size, from a fixed seed, so every row and zlib are measured on
  // the same bytes for a given size.
  if (data.size() != size) {
    data.resize(size);
    std::mt19937_64 rng(2);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  }
  return data;
}

void Report(benchmark::State& state, std::size_t size) {
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}

void BM_CrcZlib(benchmark::State& state) {
  const auto& in = Buffer(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // Zero is the starting value for a new CRC in zlib. The length has to fit uInt; the largest
    // size here, 64 << 20 = 67108864, does.
    benchmark::DoNotOptimize(crc32(0L, in.data(), static_cast<uInt>(in.size())));
  }
  Report(state, in.size());
}
// 4 KiB stays in the first-level cache, 1 MiB in the second, 64 MiB in memory.
BENCHMARK(BM_CrcZlib)->Arg(4 << 10)->Arg(1 << 20)->Arg(64 << 20);

// The constant exists for its initialiser, which registers the rows during static initialisation,
// before the benchmarks are run.
const bool kRegistered = [] {
  for (const auto& row : lumenwick::cipher::detail::CrcRows()) {
    if (!row.available()) continue;
    // The lambda runs long after this loop has ended and holds the row by reference, so the rows
    // have to stay in place until the benchmarks finish.
    benchmark::RegisterBenchmark(("BM_CrcRow/" + std::string(row.name)).c_str(),
                                 [&row](benchmark::State& state) {
                                   const auto& in =
                                       Buffer(static_cast<std::size_t>(state.range(0)));
                                   for (auto _ : state) {
                                     benchmark::DoNotOptimize(row.update(0, in.data(), in.size()));
                                   }
                                   Report(state, in.size());
                                 })
        ->Arg(4 << 10)
        ->Arg(1 << 20)
        ->Arg(64 << 20);
  }
  return true;
}();

}  // namespace
