// The phases of one whole-file run on a 256 MiB file in a temporary folder:
// reading the target, the transform, the safe write over an existing output.
// Set LUMENWICK_BENCH_MIB for another size.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "lumenwick/cipher/codec.h"
#include "lumenwick/cipher/keys.h"
#include "lumenwick/run/file_io.h"

namespace {

namespace fs = std::filesystem;
using lumenwick::cipher::DeriveKeys;

const std::u16string kPassword = u"bench-password";

std::size_t Mib() {
  const char* v = std::getenv("LUMENWICK_BENCH_MIB");
  return v ? std::strtoul(v, nullptr, 10) : 256;
}

// A folder with "plain" (random bytes) and "enc" (its encryption), removed at exit.
struct Files {
  fs::path dir;
  std::vector<std::uint8_t> plain, enc;
  Files() {
    dir = fs::temp_directory_path() / ("lumenwick-phases-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    plain.resize(Mib() << 20);
    std::mt19937_64 rng(1);
    for (std::size_t k = 0; k + 8 <= plain.size(); k += 8) {
      const std::uint64_t v = rng();
      for (int b = 0; b < 8; ++b) plain[k + b] = static_cast<std::uint8_t>(v >> (8 * b));
    }
    enc = lumenwick::cipher::Encrypt(plain, kPassword, DeriveKeys(kPassword));
    lumenwick::run::WriteAtomic(dir / "plain", plain);
    lumenwick::run::WriteAtomic(dir / "enc", enc);
  }
  ~Files() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Files& Get() {
  static Files files;
  return files;
}

void SetBytes(benchmark::State& state) {
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(Get().plain.size()));
}

void BM_ReadTarget(benchmark::State& state) {
  const fs::path path = Get().dir / "plain";
  for (auto _ : state) {
    auto data = lumenwick::run::ReadTarget(path);
    benchmark::DoNotOptimize(data.data());
  }
  SetBytes(state);
}

void BM_Encrypt(benchmark::State& state) {
  const auto keys = DeriveKeys(kPassword);
  for (auto _ : state) {
    auto out = lumenwick::cipher::Encrypt(Get().plain, kPassword, keys);
    benchmark::DoNotOptimize(out.data());
  }
  SetBytes(state);
}

void BM_Decrypt(benchmark::State& state) {
  const auto keys = DeriveKeys(kPassword);
  for (auto _ : state) {
    auto out = lumenwick::cipher::Decrypt(Get().enc, kPassword, keys);
    benchmark::DoNotOptimize(out.plain.data());
  }
  SetBytes(state);
}

// Replaces the output of the previous iteration, as a run with -f does.
void BM_WriteAtomic(benchmark::State& state) {
  const fs::path path = Get().dir / "out";
  for (auto _ : state) lumenwick::run::WriteAtomic(path, Get().enc);
  SetBytes(state);
}

BENCHMARK(BM_ReadTarget)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Encrypt)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Decrypt)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteAtomic)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
