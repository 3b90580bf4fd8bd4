#pragma once
// The progress bar lumenwick-cli draws on standard error while it is a
// terminal: one line for the whole run, fed through the run's PhaseReport
// (lumenwick/stream/phase_report.h, where its contract is written down).
#include <chrono>
#include <cstdint>
#include <string>

#include "lumenwick/cli/terminal.h"
#include "lumenwick/stream/phase_report.h"

namespace lumenwick::cli {

struct ProgressLine {
  stream::Phase phase = stream::Phase::kTransform;
  double fraction = -1;         // 0..1; < 0: the phase's size is not known
  double done = 0;              // bytes of the phase so far
  double bytes_per_second = 0;  // <= 0: not known yet
  double seconds_left = -1;
  std::string prefix;  // a run over many files: "3/20 files ", first while it fits
};

// The line for a terminal of `columns` columns: at most columns - 1
// characters, so the cursor never wraps. The phase's name first (none for
// the transform), then the percentage, a bar of at most 30 characters, the
// rate and the time left; the parts at the end go first when room is short,
// the percentage last. A prefix goes before all of it, or goes first when
// the line would not have its percentage.
std::string FormatProgressLine(const ProgressLine& line, int columns);

// The transform's line with room for everything.
std::string FormatProgress(double fraction, double bytes_per_second, double seconds_left);

// Draws the line on `fd` from the run's reports: at once when a phase
// begins or the terminal changed size (SIGWINCH), otherwise at most ten
// times a second. While a bar lives it owns SIGWINCH, and a signal that ends
// the program erases its line first (terminal.h). Only one at a time.
class ProgressBar {
 public:
  explicit ProgressBar(int fd) : ProgressBar(fd, TerminalTakesEscapes(fd)) {}
  // `escapes` false: drawn and erased with carriage returns and blanks only.
  ProgressBar(int fd, bool escapes);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // The run's PhaseReport. Between two looks at the clock the common call
  // is a comparison: per-block reports of 4 bytes each cost next to nothing.
  void Report(stream::Phase phase, std::uint64_t done, std::uint64_t total) {
    // A size change is noticed at the next look, a few microseconds later.
    if (done < next_look_ && done >= done_ && phase == phase_) return;
    Look(phase, done, total);
  }
  stream::PhaseReport Callback() {
    return [this](stream::Phase p, std::uint64_t d, std::uint64_t t) { Report(p, d, t); };
  }

  // Erases the line, if one is drawn; the next report draws it again. Call
  // it before anything else is written to the terminal.
  void Finish();

  // Drawn before the line from now on (ProgressLine::prefix).
  void SetPrefix(std::string prefix) { prefix_ = std::move(prefix); }

 private:
  using Clock = std::chrono::steady_clock;
  void Look(stream::Phase phase, std::uint64_t done, std::uint64_t total);
  void Draw(Clock::time_point now);
  int Columns() const;

  // Writes `text`, or what of it the terminal takes.
  void Put(const std::string& text);

  int fd_;
  bool escapes_;
  int columns_;
  std::size_t drawn_size_ = 0;  // the line on screen, for blanks to cover it
  bool drawn_ = false;
  bool started_ = false;  // a phase is under way (false again after Finish)
  stream::Phase phase_ = stream::Phase::kRead;
  std::uint64_t done_ = 0;  // at the last look
  std::uint64_t total_ = 0;
  std::uint64_t next_look_ = 0;  // no look at the clock before `done` gets here
  Clock::time_point phase_start_;
  Clock::time_point last_draw_;
  std::string prefix_;
};

}  // namespace lumenwick::cli
