// A 16 MiB transform with the progress option on and off, reporting to a host
// whose per-block calls are the atomic stores a window makes (it paints later
// from the stored values). The option-on runs may take at most 10% longer.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "../../tests/support/stream_bytes.h"
#include "lumenwick/cipher/keys.h"
#include "lumenwick/run/progress.h"

namespace {

using lumenwick::run::MessageIcon;
using lumenwick::run::ProgressReporter;

class AtomicHost : public lumenwick::run::RunHost {
 public:
  explicit AtomicHost(bool option) : option_(option) {}
  std::u16string PasswordBoxText() override { return u"password"; }
  void GrayForm(int) override {}
  void Reform() override {}
  bool ProgressOption() override { return option_; }
  double BarFullWidth() override { return 1695; }
  char16_t DecimalSeparator() override { return u'.'; }
  void SetBarWidth(float width) override { width_.store(width, std::memory_order_relaxed); }
  // The transform runs off the window thread: an event pass is only noted.
  void PumpEvents() override {
    pumps_.store(pumps_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }
  void SetLabelText(const std::u16string&) override {}
  void ShowMessage(const std::u16string&, MessageIcon) override {}
  std::string AskSavePath(const std::string&, const std::string&) override { return {}; }
  bool CancelRequested() override { return cancel_.load(std::memory_order_relaxed); }

 private:
  const bool option_;
  std::atomic<float> width_{0};
  std::atomic<long> pumps_{0};
  std::atomic<bool> cancel_{false};
};

constexpr std::size_t kSize = 16u << 20;
const std::u16string kPassword = u"password";

const std::vector<std::uint8_t>& Plain() {
  static const std::vector<std::uint8_t> data = [] {
    std::vector<std::uint8_t> d(kSize);
    std::mt19937 rng(7);
    for (auto& b : d) b = static_cast<std::uint8_t>(rng());
    return d;
  }();
  return data;
}

void BM_Encrypt(benchmark::State& state) {
  const auto& plain = Plain();
  const auto keys = lumenwick::cipher::DeriveKeys(kPassword);
  for (auto _ : state) {
    AtomicHost host(state.range(0) != 0);
    ProgressReporter reporter(host);
    lumenwick::run::StreamOptions o;
    o.report = [&](std::int64_t i, std::int64_t last) { reporter.Report(i, last); };
    auto out = lumenwick::test::EncryptBytes(plain, kPassword, keys, o);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_Encrypt)->ArgName("progress")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Decrypt(benchmark::State& state) {
  const auto keys = lumenwick::cipher::DeriveKeys(kPassword);
  static const auto file = lumenwick::test::EncryptBytes(Plain(), kPassword, keys);
  for (auto _ : state) {
    AtomicHost host(state.range(0) != 0);
    ProgressReporter reporter(host);
    lumenwick::run::StreamOptions o;
    o.report = [&](std::int64_t i, std::int64_t last) { reporter.Report(i, last); };
    auto result = lumenwick::test::DecryptBytes(file, kPassword, keys, o);
    benchmark::DoNotOptimize(result.plain.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_Decrypt)->ArgName("progress")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Off and on back to back, in alternating order, so that drift in the
// machine's load hits both alike: the counter on_over_off must stay <= 1.10.
template <bool kDecrypt>
void BM_OnOverOff(benchmark::State& state) {
  const auto keys = lumenwick::cipher::DeriveKeys(kPassword);
  static const auto file = lumenwick::test::EncryptBytes(Plain(), kPassword, keys);
  double seconds[2] = {0, 0};
  long round = 0;
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      const bool on = (k + round) % 2 == 1;
      AtomicHost host(on);
      ProgressReporter reporter(host);
      lumenwick::run::StreamOptions report;
      report.report = [&](std::int64_t i, std::int64_t last) { reporter.Report(i, last); };
      const auto start = std::chrono::steady_clock::now();
      if constexpr (kDecrypt) {
        auto result = lumenwick::test::DecryptBytes(file, kPassword, keys, report);
        benchmark::DoNotOptimize(result.plain.data());
      } else {
        auto out = lumenwick::test::EncryptBytes(Plain(), kPassword, keys, report);
        benchmark::DoNotOptimize(out.data());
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
