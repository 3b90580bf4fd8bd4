#include "lumenwick/ui/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace lumenwick::ui {
namespace {

std::u16string Widen(const char* ascii) {
  std::u16string out;
  for (; *ascii != '\0'; ++ascii) out.push_back(static_cast<char16_t>(*ascii));
  return out;
}

// Values this large have no fraction left to round; print them as they are.
std::u16string FormatPlain(double value, char16_t separator) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.2f", value);
  std::u16string out = Widen(buf);
  for (char16_t& c : out) {
    if (c == u'.') c = separator;
  }
  return out;
}

}  // namespace

std::u16string FormatFixed2(double value, int min_int_digits, char16_t decimal_separator) {
  if (!std::isfinite(value)) return FormatPlain(value, decimal_separator);
  const bool negative = value < 0;
  const double magnitude = std::fabs(value);

  // value in hundredths, rounded half away from zero on the decimal form
  std::uint64_t cents = 0;
  if (magnitude != 0) {
    // 15 significant digits: "d.dddddddddddddde+XX"
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.14e", magnitude);
    std::uint64_t mantissa = 0;
    const char* p = buf;
    for (; *p != 'e'; ++p) {
      if (*p != '.') mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
    }
    const int exponent = std::atoi(p + 1);
    // magnitude * 100 = mantissa * 10^(exponent - 12)
    const int shift = exponent - 12;
    if (shift > 4) return FormatPlain(value, decimal_separator);  // beyond 10^17
    if (shift >= 0) {
      cents = mantissa;
      for (int k = 0; k < shift; ++k) cents *= 10;
    } else if (shift >= -15) {
      std::uint64_t divisor = 1;
      for (int k = 0; k < -shift; ++k) divisor *= 10;
      cents = mantissa / divisor;
      if ((mantissa % divisor) * 2 >= divisor) ++cents;
    }  // below that, mantissa < divisor / 2: rounds to 0
  }

  std::u16string out;
  if (negative && cents != 0) out.push_back(u'-');
  std::u16string whole = Widen(std::to_string(cents / 100).c_str());
  if (static_cast<int>(whole.size()) < min_int_digits) {
    out.append(static_cast<std::size_t>(min_int_digits) - whole.size(), u'0');
  }
  out += whole;
  out.push_back(decimal_separator);
  out.push_back(static_cast<char16_t>(u'0' + cents % 100 / 10));
  out.push_back(static_cast<char16_t>(u'0' + cents % 10));
  return out;
}

std::u16string FormatPercentLabel(double pct, char16_t decimal_separator) {
  return FormatFixed2(pct, 2, decimal_separator) + u" %";
}

std::u16string FormatCompletionLabel(double seconds, char16_t decimal_separator) {
  // The leading "100.00 % " is fixed text; only the seconds follow the locale.
  return u"100.00 % " + FormatFixed2(seconds, 1, decimal_separator) + u" Sec";
}

std::u16string ProgressFeed::Label(char16_t decimal_separator) const {
  if (Reports() == 0) return {};
  return FormatPercentLabel(Percent(), decimal_separator);
}

ProgressReporter::ProgressReporter(FormView& view, std::function<bool()> stop)
    : view_(view),
      stop_(std::move(stop)),
      on_(view.MDebugChecked()),
      full_width_(view.Shape2Width()),
      next_stop_(on_ ? 0 : INT64_MAX) {
  if (on_) {
    view_.AttachProgress(&feed_);
    attached_ = true;
  }
}

ProgressReporter::~ProgressReporter() {
  try {
    Detach();
  } catch (...) {
    // Unwinding from a failed run: the run's own failure path reports it.
  }
}

void ProgressReporter::Detach() {
  if (!attached_) return;
  attached_ = false;
  view_.AttachProgress(nullptr);
}

void ProgressReporter::Stop(std::int64_t i, std::int64_t last) {
  if (i >= next_bar_block_) MoveBar(i, last);
  feed_.last_.store(last, std::memory_order_relaxed);
  feed_.position_.store(i, std::memory_order_release);
  view_.PumpEvents();

  const std::int64_t last_block = i + (last - i) / 4 * 4;
  next_stop_ = INT64_MAX;
  if (last_block > i) {
    next_stop_ = std::min({next_bar_block_, i + 4 * kEventStride, last_block});
  }
}

void ProgressReporter::MoveBar(std::int64_t i, std::int64_t last) {
  const double whole = std::floor(BlockPercent(i, last));
  const double width = (whole / 100.0) * full_width_;
  if (width != last_width_) view_.SetShape1Width(static_cast<float>(width));
  last_width_ = width;

  // Until the whole percent changes the width stays equal and nothing is
  // set. It never falls as i grows (each correctly rounded step is
  // monotonic), so bisect the remaining blocks for the first that raises it.
  next_bar_block_ = INT64_MAX;
  std::int64_t lo = 0;               // blocks ahead known to keep `whole`
  std::int64_t hi = (last - i) / 4;  // blocks ahead, up to the last one
  if (hi <= 0 || std::floor(BlockPercent(i + 4 * hi, last)) <= whole) return;
  while (hi - lo > 1) {
    const std::int64_t mid = lo + (hi - lo) / 2;
    if (std::floor(BlockPercent(i + 4 * mid, last)) > whole) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  next_bar_block_ = i + 4 * hi;
}

void ProgressReporter::Complete(double seconds) {
  Detach();
  view_.SetShape1Width(static_cast<float>(full_width_));
  view_.SetLabel2Text(FormatCompletionLabel(seconds, view_.DecimalSeparator()));
  view_.PumpEvents();
}

}  // namespace lumenwick::ui
