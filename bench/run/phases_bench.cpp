// The phases of one whole-file run on a 256 MiB file in a temporary folder,
// each on its own: reading the target, the transform in memory, the safe
// write over an existing output.
// Set LUMENWICK_BENCH_MIB for another size.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "../../tests/support/stream_bytes.h"
#include "lumenwick/cipher/keys.h"
#include "lumenwick/stream/file_io.h"

namespace {

namespace fs = std::filesystem;
using lumenwick::cipher::DeriveKeys;

const std::u16string kPassword = u"bench-password";

std::size_t Mib() {
  const char* v = std::getenv("LUMENWICK_BENCH_MIB");
  return v ? std::strtoul(v, nullptr, 10) : 256;
}

void Write(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  lumenwick::stream::OutputFile out(path, /*replace=*/true);
  out.WriteAt(0, bytes.data(), bytes.size());
  out.Publish();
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
    enc = lumenwick::test::EncryptBytes(plain, kPassword, DeriveKeys(kPassword));
    Write(dir / "plain", plain);
    Write(dir / "enc", enc);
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

void BM_ReadSource(benchmark::State& state) {
  const fs::path path = Get().dir / "plain";
  for (auto _ : state) {
    // In the stream's largest pieces.
    const auto source = lumenwick::stream::OpenFileSource(path);
    std::vector<std::uint8_t> piece(std::size_t{256} << 10);
    for (std::uint64_t at = 0; at < source->Size(); at += piece.size()) {
      source->ReadAt(at, piece.data(), std::min<std::uint64_t>(piece.size(), source->Size() - at));
    }
    benchmark::DoNotOptimize(piece.data());
  }
  SetBytes(state);
}

void BM_Encrypt(benchmark::State& state) {
  const auto keys = DeriveKeys(kPassword);
  for (auto _ : state) {
    auto out = lumenwick::test::EncryptBytes(Get().plain, kPassword, keys);
    benchmark::DoNotOptimize(out.data());
  }
  SetBytes(state);
}

void BM_Decrypt(benchmark::State& state) {
  const auto keys = DeriveKeys(kPassword);
  for (auto _ : state) {
    auto out = lumenwick::test::DecryptBytes(Get().enc, kPassword, keys);
    benchmark::DoNotOptimize(out.plain.data());
  }
  SetBytes(state);
}

// Replaces the output of the previous iteration, as a run with -f does.
void BM_WriteOutput(benchmark::State& state) {
  const fs::path path = Get().dir / "out";
  for (auto _ : state) Write(path, Get().enc);
  SetBytes(state);
}

BENCHMARK(BM_ReadSource)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Encrypt)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Decrypt)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteOutput)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
