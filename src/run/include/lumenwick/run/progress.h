#pragma once
// The per-block progress display and the completion display of a cipher run,
// and the label texts the window paints from the values they store.
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "lumenwick/run/cipher_run.h"

namespace lumenwick::run {

// Thrown out of the transform when the window asked the run to stop. It is no
// failure of the run: RunCipher ends quietly, writing nothing.
class RunCancelled : public std::runtime_error {
 public:
  RunCancelled() : std::runtime_error("run cancelled") {}
};

// `value` rounded to two decimals, at least `min_int_digits` digits before the
// separator and exactly two after it: the patterns "00.00" (2) and "0.00" (1).
// Rounding is done on the value's 15-significant-digit decimal form, with exact
// halves going away from zero: 12.345 (stored as 12.34499...) gives "12.35",
// 0.125 gives "0.13", 99.995 gives "100.00". A user reading the number sees the
// decimal value, so binary representation noise must not tip a half down.
std::u16string FormatFixed2(double value, int min_int_digits, char16_t decimal_separator);

// Label2 during a run: pct as "00.00" then " %", e.g. "05.50 %", "100.00 %".
std::u16string FormatPercentLabel(double pct, char16_t decimal_separator);

// Label2 once the transform is over: the fixed text "100.00 % ", then seconds
// as "0.00" (locale separator), then " Sec".
std::u16string FormatCompletionLabel(double seconds, char16_t decimal_separator);

// One per run. The option and the full width are read once here: the busy
// state keeps them from changing during the run.
class ProgressReporter {
 public:
  explicit ProgressReporter(RunHost& host)
      : host_(host), on_(host.ProgressOption()), full_width_(host.BarFullWidth()) {}

  // After block i (start offset) of a transform whose last block starts at
  // `last`. Kept free of allocation, formatting and locks: it runs per 4 bytes.
  void Report(std::int64_t i, std::int64_t last) {
    if (on_) {
      // Divide first, then multiply: 0.29 * 100 is 28.999999999999996 and
      // must floor to 28.
      const double pct =
          last == 0 ? 100.0 : (static_cast<double>(i) / static_cast<double>(last)) * 100.0;
      host_.SetProgressPercent(pct);
      const double width = (std::floor(pct) / 100.0) * full_width_;
      if (width != last_width_) host_.SetBarWidth(static_cast<float>(width));
      host_.PumpEvents();
      last_width_ = width;
    }
    // After the event pass, so a close seen there stops the very next block.
    if (host_.CancelRequested()) throw RunCancelled();
  }

  // Full bar and the elapsed time; for every run whose transform completed.
  void Complete(double seconds);

 private:
  RunHost& host_;
  const bool on_;
  const double full_width_;
  double last_width_ = 0;
};

}  // namespace lumenwick::run
