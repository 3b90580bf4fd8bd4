/*
 * Keeps one progress line on a terminal and wipes it before other text is written. Look records
 * the amounts reported and calls Draw when a phase begins, the window was resized or 100 ms have
 * passed. Draw works out the rate and the time left, and FormatProgressLine fits them into the
 * columns there are. Finish erases the line and resets the state, so the next look starts a new
 * phase and draws at once.
 */
#include "lumenwick/cli/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "lumenwick/cli/system.h"
#include "lumenwick/cli/terminal.h"

namespace lumenwick::cli {
namespace {

// Divides by 1024 up to TiB: 1536 gives "1.5 KiB", while plain bytes have no decimals.
std::string FormatBytes(double bytes, const char* per) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int u = 0;
  while (bytes >= 1024 && u < 4) bytes /= 1024, ++u;
  char buf[32];
  std::snprintf(buf, sizeof buf, u == 0 ? "%.0f %s%s" : "%.1f %s%s", bytes, kUnits[u], per);
  return buf;
}

std::string FormatRate(double bps) { return bps > 0 ? FormatBytes(bps, "/s") : "-- B/s"; }

std::string FormatDuration(double seconds) {
  // The negated test also catches NaN. 359999 seconds are 99:59:59, the longest time shown.
  if (!(seconds >= 0) || seconds > 359999) return "--:--";
  const long s = std::lround(seconds);
  char buf[32];
  // 3725 seconds give "1:02:05", 65 give "1:05".
  if (s >= 3600) {
    std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  }
  return buf;
}

const char* PhaseName(stream::Phase phase) {
  switch (phase) {
    case stream::Phase::kRead:
      return "reading";
    case stream::Phase::kCheck:
      return "checking";
    case stream::Phase::kTransform:
      return "";
    case stream::Phase::kWrite:
      return "writing";
    case stream::Phase::kFlush:
      return "flushing";
  }
  return "";
}

// A phase of unknown size: its name, what is done and the rate.
std::string UnsizedLine(const ProgressLine& l, std::size_t room) {
  // The forms run from longest to shortest and the first that fits is taken; if none does, the
  // shortest is cut.
  std::string name = PhaseName(l.phase);
  if (name.empty()) name = "working";
  std::vector<std::string> forms;
  if (l.done > 0) {
    const std::string done = name + " " + FormatBytes(l.done, "");
    if (l.bytes_per_second > 0) forms.push_back(done + ", " + FormatRate(l.bytes_per_second));
    forms.push_back(done);
  } else if (l.phase == stream::Phase::kFlush) {
    forms.push_back(name + " to disk...");
  }
  forms.push_back(name + "...");
  for (const std::string& f : forms) {
    if (f.size() <= room) return f;
  }
  return forms.back().substr(0, room);
}

// Drawn between two looks at the clock, at most; a comparison per report.
constexpr std::uint64_t kLookStride = 64 * 1024;
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

}  // namespace

std::string FormatProgressLine(const ProgressLine& l, int columns) {
  // The rest is laid out in the columns the prefix leaves. If it comes out shorter than the four
  // characters of a percentage, the prefix is dropped and the rest gets the full width. The
  // recursion ends after one level because the copy has no prefix.
  if (!l.prefix.empty()) {
    ProgressLine rest = l;
    rest.prefix.clear();
    const int left = columns - static_cast<int>(l.prefix.size());
    const std::string line = FormatProgressLine(rest, left);
    if (left > 1 && line.size() >= 4) return l.prefix + line;
    return FormatProgressLine(rest, columns);
  }
  // The last column stays free, so that the cursor does not wrap to the next row.
  const std::size_t room = columns > 1 ? static_cast<std::size_t>(columns - 1) : 0;
  if (l.fraction < 0) return UnsizedLine(l, room);
  const double fraction = std::clamp(l.fraction, 0.0, 1.0);
  char pct[8];
  // A fixed width of three digits keeps the bar from shifting. The value is cut, not rounded, so
  // 99.9% shows as 99% and 100% appears only at the end.
  std::snprintf(pct, sizeof pct, "%3d%%", static_cast<int>(fraction * 100));
  const std::string name = PhaseName(l.phase);
  const std::string head = name.empty() ? pct : name + " " + pct;
  const std::string left =
      (l.bytes_per_second > 0 ? FormatDuration(l.seconds_left) : std::string("--:--")) + " left";
  const std::string tails[] = {" " + FormatRate(l.bytes_per_second) + ", " + left, " " + left, ""};
  constexpr std::size_t kMaxBar = 30, kMinBar = 10;
  // The fullest tail that leaves a bar of at least 10 wins. With 40 columns, " 50%" and " 1.0
  // MiB/s, 0:10 left", room is 39 and fixed is 4 + 3 + 21 = 28, so the bar is 11 wide with 5
  // filled. With 38 columns only 9 would be left, and the rate is dropped.
  for (const std::string& tail : tails) {
    const std::size_t fixed = head.size() + 3 + tail.size();  // " [" and "]"
    const std::size_t least = tail.empty() ? 3 : kMinBar;
    if (room < fixed + least) continue;
    const std::size_t width = std::min(kMaxBar, room - fixed);
    const std::size_t filled = static_cast<std::size_t>(fraction * static_cast<double>(width));
    return head + " [" + std::string(filled, '#') + std::string(width - filled, ' ') + "]" + tail;
  }
  if (head.size() <= room) return head;
  return std::string(pct).substr(0, room);
}

std::string FormatProgress(double fraction, double bytes_per_second, double seconds_left) {
  // At 1000 columns nothing is shortened and the bar has its full 30 characters.
  return FormatProgressLine(
      {stream::Phase::kTransform, fraction, 0, bytes_per_second, seconds_left, ""}, 1000);
}

ProgressBar::ProgressBar(int fd, bool escapes) : fd_(fd), escapes_(escapes), columns_(Columns()) {
  StartWatching(fd);
}

ProgressBar::~ProgressBar() {
  Finish();
  StopWatching();
}

int ProgressBar::Columns() const {
  const int columns = TerminalColumns(fd_);
  return columns > 0 ? columns : 80;
}

void ProgressBar::Look(stream::Phase phase, std::uint64_t done, std::uint64_t total) {
  const auto now = Clock::now();
  const bool resized = TakeResize();
  if (resized) columns_ = Columns();
  // An amount smaller than the last one means the same phase started over, so its clock must
  // restart too or the rate would be wrong.
  const bool begins = !started_ || phase != phase_ || done < done_;
  if (begins) {
    started_ = true;
    phase_ = phase;
    phase_start_ = now;
  }
  done_ = done;
  total_ = total;
  next_look_ = done + kLookStride;
  if (begins || resized || now - last_draw_ >= kRedrawEvery) Draw(now);
}

void ProgressBar::Draw(Clock::time_point now) {
  ProgressLine l;
  l.prefix = prefix_;
  l.phase = phase_;
  l.done = static_cast<double>(done_);
  const double elapsed = std::chrono::duration<double>(now - phase_start_).count();
  // The first moments of a phase give no rate worth showing.
  if (elapsed >= 0.2) l.bytes_per_second = l.done / elapsed;
  if (total_ > 0) {
    l.fraction = l.done / static_cast<double>(total_);
    if (l.bytes_per_second > 0) {
      l.seconds_left = (static_cast<double>(total_) - l.done) / l.bytes_per_second;
    }
  }
  // The cursor rests at the line's start: a terminal that rewraps lines when
  // it narrows keeps it on the first row of the old line, so erasing to the
  // end of the screen takes every row of it (and on one that does not, just
  // the line).
  // Without escapes, blanks cover what a longer line before left.
  const std::string line = FormatProgressLine(l, columns_);
  if (escapes_) {
    Put("\r\033[J" + line + "\r");
  } else {
    Put("\r" + line + std::string(drawn_size_ > line.size() ? drawn_size_ - line.size() : 0, ' ') +
        "\r");
  }
  // Keeps the longest width drawn, so that Finish can blank all of it without escapes.
  drawn_size_ = std::max(drawn_size_, line.size());
  drawn_ = true;
  SetLineDrawn(true);
  last_draw_ = now;
}

// May be called again and again: nothing is written unless a line is on the screen.
void ProgressBar::Finish() {
  started_ = false;
  next_look_ = 0;
  if (!drawn_) return;
  drawn_ = false;
  SetLineDrawn(false);
  Put(escapes_ ? std::string("\r\033[J") : "\r" + std::string(drawn_size_, ' ') + "\r");
  drawn_size_ = 0;
}

void ProgressBar::Put(const std::string& text) {
  WriteText(fd_, text);
}

}  // namespace lumenwick::cli
