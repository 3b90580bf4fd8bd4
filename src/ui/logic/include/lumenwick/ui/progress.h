#pragma once
// The per-block progress display and the completion display of a cipher run,
// and the label texts the window paints from the values they store.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "lumenwick/ui/form_view.h"

namespace lumenwick::ui {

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

// pct of the per-block display for block start i of a transform whose last
// block starts at `last`: divide first, then multiply (0.29 * 100 is
// 28.999999999999996, whose whole percent is 28); 100 for a single block.
inline double BlockPercent(std::int64_t i, std::int64_t last) {
  return last == 0 ? 100.0 : (static_cast<double>(i) / static_cast<double>(last)) * 100.0;
}

// Label2's per-block value, read by the window whenever it repaints. The
// transform stores it (any thread) at the blocks where it would stop for an
// event pass, at least every kEventStride blocks and at the last one, so what the
// window shows is never more than a fraction of a screen refresh behind and,
// at the end, is that of the last block. Computing and formatting pct is left
// to the reader.
class ProgressFeed {
 public:
  // Blocks reported up to the latest stored one: how often Label2 has been
  // set. Block starts run 0, 4, 8, ... in every transform.
  std::int64_t Reports() const {
    const std::int64_t i = position_.load(std::memory_order_acquire);
    return i < 0 ? 0 : i / 4 + 1;
  }
  // pct of the latest block stored; 0 before the first.
  double Percent() const {
    const std::int64_t i = position_.load(std::memory_order_acquire);
    return i < 0 ? 0 : BlockPercent(i, last_.load(std::memory_order_relaxed));
  }
  // Label2's text: Percent() as "00.00 %"; empty before the first block.
  std::u16string Label(char16_t decimal_separator) const;

 private:
  friend class ProgressReporter;

  // One writer, the transform's thread. `last` (the same for every block of
  // a transform) is stored before each position (release).
  std::atomic<std::int64_t> position_{-1};
  std::atomic<std::int64_t> last_{0};
};

// One per run. The option (mDebug) and the full width are read once here:
// the busy state keeps them from changing during the run. With the option
// on, the feed is attached to the view from here until Complete (or
// destruction). `stop` (any thread) is true once the run is to end.
class ProgressReporter {
 public:
  ProgressReporter(FormView& view, std::function<bool()> stop);
  ~ProgressReporter();
  ProgressReporter(const ProgressReporter&) = delete;
  ProgressReporter& operator=(const ProgressReporter&) = delete;

  // Blocks between two event passes at most: a few microseconds of
  // transform, far below a screen refresh, so no pass that anyone could
  // see is skipped.
  static constexpr std::int64_t kEventStride = 4096;

  // After a piece of `count` blocks starting at byte `first` of a transform
  // whose last block starts at `last`; pieces come in order without a gap.
  // Shows what a report after every block would show, at the same stops (the
  // first block, every new whole percent, every kEventStride blocks since
  // the previous stop, the last block): the stops are computed, so a piece
  // costs a comparison per stop inside it, never one per block. A close seen
  // at a stop's event pass ends the run there; otherwise at the piece's end.
  void ReportPiece(std::int64_t first, std::int64_t count, std::int64_t last) {
    const std::int64_t end = first + 4 * count;
    // next_stop_ lies on the block grid and never behind `first`: the blocks
    // before it were all reported, so it is the first stop of this piece.
    while (next_stop_ < end) {  // never with the option off
      Stop(next_stop_, last);
      if (stop_()) throw RunCancelled();
    }
    if (stop_()) throw RunCancelled();
  }

  // Full bar and the elapsed time; for every run whose transform completed.
  void Complete(double seconds);

  const ProgressFeed& Feed() const { return feed_; }
  // The progress option, as read at the start.
  bool On() const { return on_; }

  // Takes the feed back from the window (once; also done by Complete and
  // the destructor).
  void Detach();

 private:
  void Stop(std::int64_t i, std::int64_t last);
  void MoveBar(std::int64_t i, std::int64_t last);

  FormView& view_;
  const std::function<bool()> stop_;
  const bool on_;
  const double full_width_;
  bool attached_ = false;
  double last_width_ = 0;
  std::int64_t next_bar_block_ = 0;  // first block start whose width may differ
  std::int64_t next_stop_;           // the first block, or never with the option off
  ProgressFeed feed_;
};

}  // namespace lumenwick::ui
