// The window's run (RunCipher) on a file, timed from the click to the
// written file, with a host that works as the windows do: the transform on a
// thread beside the caller's, whose event passes cost nothing, and the Save
// dialog answered with OUT at once. bench/run/window_vs_cli.sh runs it beside
// lumenwick-cli on the same file.
//   window_run encrypt|decrypt FILE OUT [--progress]
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <string>
#include <mutex>

#include "lumenwick/cipher/worker.h"
#include "lumenwick/run/cipher_run.h"
#include "lumenwick/run/progress.h"

namespace {

using lumenwick::run::MessageIcon;

class BenchHost : public lumenwick::run::RunHost {
 public:
  BenchHost(std::string out, bool option) : out_(std::move(out)), option_(option) {}
  std::u16string PasswordBoxText() override { return u"bench-password"; }
  void GrayForm(int) override {}
  void Reform() override {}
  bool ProgressOption() override { return option_; }
  double BarFullWidth() override { return 1695; }
  char16_t DecimalSeparator() override { return u'.'; }
  // As the windows do: a value stored for the window thread to paint.
  void SetBarWidth(float width) override { width_.store(width, std::memory_order_relaxed); }
  void PumpEvents() override {}
  void SetLabelText(const std::u16string&) override {}
  void ShowMessage(const std::u16string& text, MessageIcon) override { last_ = text; }
  std::string AskSavePath(const std::string&, const std::string&) override { return out_; }
  // The caller sleeps until woken, as a window's thread waits for events.
  void RunOffThread(const std::function<void()>& work) override {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    lumenwick::cipher::RunBeside(
        work,
        [&] {
          std::unique_lock<std::mutex> lock(m);
          cv.wait(lock, [&] { return done; });
        },
        [&] {
          const std::lock_guard<std::mutex> lock(m);
          done = true;
          cv.notify_all();
        });
  }
  bool CancelRequested() override { return cancel_.load(std::memory_order_relaxed); }

 private:
  std::string out_;
  bool option_;
  std::u16string last_;
  std::atomic<float> width_{0};
  std::atomic<bool> cancel_{false};
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: window_run encrypt|decrypt FILE OUT [--progress]\n");
    return 2;
  }
  const bool option = argc > 4 && std::strcmp(argv[4], "--progress") == 0;
  BenchHost host(argv[3], option);
  lumenwick::run::FormState state;
  state.TargetPath = argv[2];
  const auto start = std::chrono::steady_clock::now();
  const auto ending =
      lumenwick::run::RunCipher(std::strcmp(argv[1], "decrypt") == 0 ? 1 : 0, state, host);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.4f\n", seconds);
  return ending == lumenwick::run::RunEnding::kWritten ? 0 : 1;
}
