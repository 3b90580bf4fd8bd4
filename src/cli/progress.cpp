#include "lumenwick/cli/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace lumenwick::cli {
namespace {

std::string FormatRate(double bps) {
  if (!(bps > 0)) return "-- B/s";
  static const char* const kUnits[] = {"B/s", "KiB/s", "MiB/s", "GiB/s", "TiB/s"};
  int u = 0;
  while (bps >= 1024 && u < 4) bps /= 1024, ++u;
  char buf[32];
  std::snprintf(buf, sizeof buf, u == 0 ? "%.0f %s" : "%.1f %s", bps, kUnits[u]);
  return buf;
}

std::string FormatDuration(double seconds) {
  if (!(seconds >= 0) || seconds > 359999) return "--:--";
  const long s = std::lround(seconds);
  char buf[32];
  if (s >= 3600) {
    std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  }
  return buf;
}

}  // namespace

std::string FormatProgress(double fraction, double bytes_per_second, double seconds_left) {
  fraction = std::clamp(fraction, 0.0, 1.0);
  constexpr int kWidth = 30;
  const int filled = static_cast<int>(fraction * kWidth);
  char pct[8];
  std::snprintf(pct, sizeof pct, "%3d%%", static_cast<int>(fraction * 100));
  std::string line = pct;
  line += " [";
  line.append(static_cast<std::size_t>(filled), '#');
  line.append(static_cast<std::size_t>(kWidth - filled), ' ');
  line += "] ";
  line += FormatRate(bytes_per_second);
  line += ", ";
  line += bytes_per_second > 0 ? FormatDuration(seconds_left) : "--:--";
  line += " left";
  return line;
}

void ProgressBar::Tick(std::int64_t i, std::int64_t last) {
  const auto now = Clock::now();
  if (now - last_draw_ < std::chrono::milliseconds(100)) return;
  last_draw_ = now;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  const double done = static_cast<double>(i) + 4;
  const double total = static_cast<double>(last) + 4;
  const double rate = elapsed > 0 ? done / elapsed : 0;
  const double left = rate > 0 ? (total - done) / rate : -1;
  // Pad with blanks so a shorter line covers the previous one.
  std::string line = "\r" + FormatProgress(done / total, rate, left) + "   ";
  (void)!::write(fd_, line.data(), line.size());
  drawn_ = true;
}

void ProgressBar::Finish() {
  if (!drawn_) return;
  drawn_ = false;
  std::string blank = "\r" + std::string(72, ' ') + "\r";
  (void)!::write(fd_, blank.data(), blank.size());
}

}  // namespace lumenwick::cli
