#pragma once
// The progress bar lumenwick-cli draws on standard error while it is a terminal.
#include <chrono>
#include <cstdint>
#include <string>

namespace lumenwick::cli {

// One line: percentage, bar, rate and time left. `bytes_per_second` <= 0
// means not known yet.
std::string FormatProgress(double fraction, double bytes_per_second, double seconds_left);

// Fed from the cipher's per-block report, which comes once per 4 bytes: the
// clock is read only every few thousand blocks and the line redrawn at most
// ten times a second.
class ProgressBar {
 public:
  explicit ProgressBar(int fd) : fd_(fd) {}
  ~ProgressBar() { Finish(); }

  void Report(std::int64_t i, std::int64_t last) {
    if (calls_++ == 0) {
      // Timed from the first block, so set-up before it does not skew the rate.
      start_ = last_draw_ = Clock::now();
      return;
    }
    if ((calls_ & 4095) != 0) return;
    Tick(i, last);
  }
  // Erases the line, if one was drawn.
  void Finish();

 private:
  using Clock = std::chrono::steady_clock;
  void Tick(std::int64_t i, std::int64_t last);

  int fd_;
  std::uint64_t calls_ = 0;
  Clock::time_point start_;
  Clock::time_point last_draw_;
  bool drawn_ = false;
};

}  // namespace lumenwick::cli
