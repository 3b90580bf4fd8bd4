// Transform speed against a plain copy of the same buffer. Sizes in MiB.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "../../tests/support/stream_bytes.h"
#include "lumenwick/cipher/crc.h"
#include "lumenwick/cipher/detail/chain.h"
#include "lumenwick/cipher/detail/crc_detail.h"
#include "lumenwick/cipher/keys.h"

namespace {

using lumenwick::cipher::DeriveKeys;
using lumenwick::cipher::detail::ChainPath;
using lumenwick::stream::StreamOptions;

// Through the stream the programs run, into memory.
StreamOptions Options(const benchmark::State& state) {
  StreamOptions o;
  // Reads the second and third arguments, so only benchmarks registered with three may call this;
  // BM_Encrypt and BM_Decrypt are.
  o.path = state.range(1) ? ChainPath::kReference : ChainPath::kAuto;
  o.threads = static_cast<int>(state.range(2));
  return o;
}

const std::u16string kPassword = u"bench-password";

const std::vector<std::uint8_t>& Data(std::size_t mib) {
  static std::vector<std::uint8_t> data;
  // One buffer serves every benchmark and is refilled only when the size changes: Data(64) after
  // Data(1) grows it to 64 << 20 = 67108864 bytes. The generator restarts from the same seed at
  // each refill, so equal sizes give equal bytes. An earlier reference sees the new contents too,
  // so take it again after asking for another size.
  if (data.size() != mib << 20) {
    data.resize(mib << 20);
    std::mt19937_64 rng(1);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  }
  return data;
}

void BM_Copy(benchmark::State& state) {
  const auto& in = Data(state.range(0));
  for (auto _ : state) {
    // The vector is zero-filled before the copy, so this baseline covers allocation, clearing and
    // copying, not memcpy alone.
    std::vector<std::uint8_t> out(in.size() + 4);  // the transforms allocate too
    std::memcpy(out.data(), in.data(), in.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(in.size()));
}

void BM_Encrypt(benchmark::State& state) {
  const auto& in = Data(state.range(0));
  // Derived before the loop, so the timing leaves key derivation out.
  const auto keys = DeriveKeys(kPassword);
  for (auto _ : state) {
    auto out = lumenwick::test::EncryptBytes(in, kPassword, keys, Options(state));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(in.size()));
}

void BM_EncryptWithReport(benchmark::State& state) {
  const auto& in = Data(state.range(0));
  const auto keys = DeriveKeys(kPassword);
  std::int64_t seen = 0;
  // Built here rather than by Options(), because this benchmark is registered with the size
  // argument alone.
  StreamOptions o;
  // The callback holds a reference to seen, which therefore has to outlive the loop; handing seen
  // to DoNotOptimize afterwards keeps the stores from being dropped.
  o.report = [&seen](std::int64_t first, std::int64_t, std::int64_t) { seen = first; };
  for (auto _ : state) {
    auto out = lumenwick::test::EncryptBytes(in, kPassword, keys, o);
    benchmark::DoNotOptimize(out.data());
  }
  benchmark::DoNotOptimize(seen);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(in.size()));
}

void BM_Decrypt(benchmark::State& state) {
  const auto& in = Data(state.range(0));
  const auto keys = DeriveKeys(kPassword);
  // Encrypted once outside the loop, so only decryption is timed.
  const auto file = lumenwick::test::EncryptBytes(in, kPassword, keys);
  for (auto _ : state) {
    auto out = lumenwick::test::DecryptBytes(file, kPassword, keys, Options(state));
    benchmark::DoNotOptimize(out.plain.data());
  }
  // Counts the plain bytes, not those of the encrypted file, so that the rate compares directly
  // with BM_Encrypt.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(in.size()));
}

void BM_Crc32(benchmark::State& state) {
  const auto& in = Data(state.range(0));
  for (auto _ : state) {
    using namespace lumenwick::cipher::detail;
    benchmark::DoNotOptimize(state.range(1) == 1 ? Crc32Plain(in) : Crc32Sliced(in));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(in.size()));
}

// Args: MiB, then 0 = fast path / sliced CRC, 1 = reference path / plain CRC;
// for the transforms then threads (0 = as the machine allows, 1 = the
// caller's thread only).
BENCHMARK(BM_Copy)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();
// The product gives 2 x 2 x 2 = 8 runs. Wall time is used because CPU time is by default that of
// the benchmark's own thread, which would leave out work done on other threads.
BENCHMARK(BM_Encrypt)
    ->ArgsProduct({{1, 64}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_EncryptWithReport)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Decrypt)
    ->ArgsProduct({{1, 64}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// The second argument picks the routine: 0 runs Crc32Sliced, 1 runs Crc32Plain.
BENCHMARK(BM_Crc32)
    ->Args({64, 0})
    ->Args({64, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
