// A 64 MiB streamed encryption, as lumenwick-cli runs it, without a progress
// display and with its bar fed by the stream's phase reports (drawing into
// /dev/null). The bar should cost nothing measurable.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "lumenwick/cipher/keys.h"
#include "lumenwick/cli/progress.h"
#include "lumenwick/stream/memory_stream.h"
#include "lumenwick/stream/stream.h"

namespace {

constexpr std::size_t kSize = 64u << 20;
const std::u16string kPassword = u"password";

class NullSink : public lumenwick::stream::StreamSink {
 public:
  bool Positional() const override { return true; }
};

void BM_StreamWithBar(benchmark::State& state) {
  const std::vector<std::uint8_t> plain(kSize, 0x5A);
  const auto keys = lumenwick::cipher::DeriveKeys(kPassword);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  for (auto _ : state) {
    lumenwick::cli::ProgressBar bar(null);
    lumenwick::stream::StreamOptions options;
    if (state.range(0) != 0) options.phase = bar.Callback();
    lumenwick::stream::MemorySource source(plain);
    NullSink sink;
    benchmark::DoNotOptimize(
        lumenwick::stream::EncryptStream(source, sink, kPassword, keys, options));
  }
  ::close(null);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_StreamWithBar)->ArgName("bar")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
