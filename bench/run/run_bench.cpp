// A 16 MiB streamed transform with the progress option on and off, reporting
// per piece to a host whose calls are the atomic stores a window makes (it
// paints later from the stored values). The option-on runs may take at most
// 10% longer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "bench_view.h"
#include "lumenwick/cipher/keys.h"
#include "lumenwick/stream/memory_stream.h"
#include "lumenwick/stream/stream.h"
#include "lumenwick/ui/progress.h"

namespace {

using lumenwick::ui::ProgressReporter;

// The window's part: the bar's width stored, the event pass a no-op.
using AtomicHost = lumenwick::bench::BenchView;
const std::function<bool()> kNeverStop = [] { return false; };

const std::u16string kPassword = u"password";

// Takes the bytes where a file would, and keeps none.
class DiscardingSink : public lumenwick::stream::StreamSink {
 public:
  bool Positional() const override { return true; }
  void WriteAt(std::uint64_t, const std::uint8_t* p, std::size_t n) override {
    benchmark::DoNotOptimize(p + n);
  }
};

lumenwick::stream::StreamOptions Reporting(ProgressReporter& reporter) {
  lumenwick::stream::StreamOptions o;
  o.report = [&reporter](std::int64_t first, std::int64_t count, std::int64_t last) {
    reporter.ReportPiece(first, count, last);
  };
  return o;
}

std::uint64_t Encrypt(const std::vector<std::uint8_t>& plain, const lumenwick::cipher::Keys& keys,
                      const lumenwick::stream::StreamOptions& o) {
  lumenwick::stream::MemorySource source(plain);
  DiscardingSink sink;
  return lumenwick::stream::EncryptStream(source, sink, kPassword, keys, o);
}

std::uint64_t Decrypt(const std::vector<std::uint8_t>& file, const lumenwick::cipher::Keys& keys,
                      const lumenwick::stream::StreamOptions& o) {
  lumenwick::stream::MemorySource source(file);
  DiscardingSink sink;
  return lumenwick::stream::DecryptStream(source, sink, kPassword, keys, o).size;
}

// The encrypted file of Plain(), made by the stream itself.
const std::vector<std::uint8_t>& File();

constexpr std::size_t kSize = 16u << 20;

const std::vector<std::uint8_t>& Plain() {
  static const std::vector<std::uint8_t> data = [] {
    std::vector<std::uint8_t> d(kSize);
    std::mt19937 rng(7);
    for (auto& b : d) b = static_cast<std::uint8_t>(rng());
    return d;
  }();
  return data;
}

// A sink that keeps the bytes, for the file the decryptions read.
class KeepingSink : public lumenwick::stream::StreamSink {
 public:
  bool Positional() const override { return true; }
  void WriteAt(std::uint64_t offset, const std::uint8_t* p, std::size_t n) override {
    if (bytes.size() < offset + n) bytes.resize(offset + n);
    std::copy(p, p + n, bytes.begin() + static_cast<std::ptrdiff_t>(offset));
  }
  void Truncate(std::uint64_t size) override { bytes.resize(size); }
  std::vector<std::uint8_t> bytes;
};

const std::vector<std::uint8_t>& File() {
  static const std::vector<std::uint8_t> file = [] {
    lumenwick::stream::MemorySource source(Plain());
    KeepingSink sink;
    lumenwick::stream::StreamOptions o;
    o.threads = 1;  // WriteAt from one thread: the sink keeps no lock
    lumenwick::stream::EncryptStream(source, sink, kPassword, lumenwick::cipher::DeriveKeys(kPassword),
                                  o);
    return sink.bytes;
  }();
  return file;
}

void BM_Encrypt(benchmark::State& state) {
  const auto& plain = Plain();
  const auto keys = lumenwick::cipher::DeriveKeys(kPassword);
  for (auto _ : state) {
    AtomicHost host("", state.range(0) != 0);
    ProgressReporter reporter(host, kNeverStop);
    benchmark::DoNotOptimize(Encrypt(plain, keys, Reporting(reporter)));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_Encrypt)->ArgName("progress")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Decrypt(benchmark::State& state) {
  const auto keys = lumenwick::cipher::DeriveKeys(kPassword);
  const auto& file = File();
  for (auto _ : state) {
    AtomicHost host("", state.range(0) != 0);
    ProgressReporter reporter(host, kNeverStop);
    benchmark::DoNotOptimize(Decrypt(file, keys, Reporting(reporter)));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_Decrypt)->ArgName("progress")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Off and on back to back, in alternating order, so that drift in the
// machine's load hits both alike: the counter on_over_off must stay <= 1.10.
template <bool kDecrypt>
void BM_OnOverOff(benchmark::State& state) {
  const auto keys = lumenwick::cipher::DeriveKeys(kPassword);
  const auto& file = File();
  double seconds[2] = {0, 0};
  long round = 0;
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      const bool on = (k + round) % 2 == 1;
      AtomicHost host("", on);
      ProgressReporter reporter(host, kNeverStop);
      const lumenwick::stream::StreamOptions o = Reporting(reporter);
      const auto start = std::chrono::steady_clock::now();
      if constexpr (kDecrypt) {
        benchmark::DoNotOptimize(Decrypt(file, keys, o));
      } else {
        benchmark::DoNotOptimize(Encrypt(Plain(), keys, o));
      }
      seconds[on] +=
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    ++round;
  }
  state.counters["on_over_off"] = seconds[1] / seconds[0];
}
BENCHMARK(BM_OnOverOff<false>)
    ->Name("BM_OnOverOff/encrypt")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3);
BENCHMARK(BM_OnOverOff<true>)
    ->Name("BM_OnOverOff/decrypt")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3);

}  // namespace
