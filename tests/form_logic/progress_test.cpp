#include "lumenwick/ui/progress.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "recording_view.h"

namespace lumenwick::ui {
namespace {

using ::testing::ElementsAre;
using testing::RecordingView;

// A stop that turns true from its call number `at` on (1-based; 0: never).
struct CountingStop {
  long at = 0;
  long calls = 0;
  std::function<bool()> Fn() {
    return [this] { return ++calls >= at && at > 0; };
  }
};

struct FixedCase {
  double value;
  int min_int_digits;
  const char16_t* expected;
};

TEST(FormatFixed2Test, PatternsAndRounding) {
  const FixedCase cases[] = {
      {0, 2, u"00.00"},
      {5.5, 2, u"05.50"},
      {100, 2, u"100.00"},
      {28.999999999999996, 2, u"29.00"},  // 0.29 * 100
      {12.345, 2, u"12.35"},              // stored just below the half
      {0.125, 2, u"00.13"},               // exact half goes up
      {99.995, 2, u"100.00"},             // carry into a third digit
      {0.004999, 2, u"00.00"},
      {1e-300, 2, u"00.00"},
      {33.333333333333336, 2, u"33.33"},
      {0, 1, u"0.00"},
      {1.5, 1, u"1.50"},
      {0.005, 1, u"0.01"},
      {123.456, 1, u"123.46"},
      {-0.125, 1, u"-0.13"},  // away from zero
      {-0.001, 1, u"0.00"},
  };
  for (const FixedCase& c : cases) {
    EXPECT_EQ(FormatFixed2(c.value, c.min_int_digits, u'.'), c.expected) << c.value;
  }
  EXPECT_EQ(FormatFixed2(5.5, 2, u','), u"05,50");
}

TEST(FormatLabelTest, PercentAndCompletion) {
  EXPECT_EQ(FormatPercentLabel(0, u'.'), u"00.00 %");
  EXPECT_EQ(FormatPercentLabel(100, u','), u"100,00 %");
  EXPECT_EQ(FormatCompletionLabel(1.5, u'.'), u"100.00 % 1.50 Sec");
  // The leading "100.00 % " is fixed text; only the seconds follow the locale.
  EXPECT_EQ(FormatCompletionLabel(12.345, u','), u"100.00 % 12,35 Sec");
}

// Reports a transform of `blocks` blocks in pieces of `piece` blocks.
void ReportAll(ProgressReporter& reporter, std::int64_t blocks, std::int64_t piece = 1) {
  const std::int64_t last = (blocks - 1) * 4;
  for (std::int64_t b = 0; b < blocks; b += piece) {
    reporter.ReportPiece(4 * b, std::min(piece, blocks - b), last);
  }
}

TEST(ProgressReporterTest, SingleBlockShowsFullPercentAndBar) {
  RecordingView host;
  CountingStop stop;
  host.mdebug = true;
  ProgressReporter reporter(host, stop.Fn());
  EXPECT_EQ(host.feed, &reporter.Feed());
  EXPECT_EQ(reporter.Feed().Label(u'.'), u"");  // nothing before the first block
  ReportAll(reporter, 1);
  EXPECT_EQ(reporter.Feed().Reports(), 1);
  EXPECT_EQ(reporter.Feed().Label(u'.'), u"100.00 %");
  EXPECT_THAT(host.percents, ElementsAre(100.0));
  EXPECT_THAT(host.widths, ElementsAre(1695.0f));
  EXPECT_EQ(host.pumps, 1);
}

TEST(ProgressReporterTest, FirstOfSeveralBlocksLeavesBarUntouched) {
  RecordingView host;
  CountingStop stop;
  host.mdebug = true;
  ProgressReporter reporter(host, stop.Fn());
  reporter.ReportPiece(0, 1, 12);
  EXPECT_EQ(reporter.Feed().Label(u','), u"00,00 %");
  EXPECT_THAT(host.percents, ElementsAre(0.0));
  EXPECT_TRUE(host.widths.empty());
  EXPECT_EQ(host.pumps, 1);
}

TEST(ProgressReporterTest, BarMovesInWholePercentsOfTheFullWidth) {
  RecordingView host;
  CountingStop stop;
  host.mdebug = true;
  host.shape2_width = 1000;
  ProgressReporter reporter(host, stop.Fn());
  reporter.ReportPiece(0, 30, 400);  // 116 / 400 = 0.29, times 100 floors to 28
  EXPECT_EQ(host.widths.back(), 280.0f);
}

TEST(ProgressReporterTest, ThousandBlocksSetTheBarOncePerPercent) {
  RecordingView host;
  CountingStop stop;
  host.mdebug = true;
  ProgressReporter reporter(host, stop.Fn());
  ReportAll(reporter, 1000, 7);
  EXPECT_EQ(reporter.Feed().Reports(), 1000);
  EXPECT_EQ(reporter.Feed().Label(u'.'), u"100.00 %");
  ASSERT_EQ(host.widths.size(), 100u);
  for (int k = 1; k <= 100; ++k) {
    EXPECT_EQ(host.widths[k - 1], static_cast<float>((k / 100.0) * 1695)) << k;
  }
  EXPECT_EQ(host.pumps, 101);  // the first block and each new width
}

TEST(ProgressReporterTest, EventPassesNeverFallFarApart) {
  RecordingView host;
  CountingStop stop;
  host.mdebug = true;
  ProgressReporter reporter(host, stop.Fn());
  const std::int64_t blocks = 1'000'000;  // 10000 blocks per whole percent
  ReportAll(reporter, blocks, 65536);
  ASSERT_FALSE(host.pass_reports.empty());
  EXPECT_EQ(host.pass_reports.front(), 1);
  EXPECT_EQ(host.pass_reports.back(), blocks);
  for (std::size_t k = 1; k < host.pass_reports.size(); ++k) {
    ASSERT_LE(host.pass_reports[k] - host.pass_reports[k - 1], ProgressReporter::kEventStride) << k;
  }
  EXPECT_EQ(host.widths.size(), 100u);
}

// What the window would see with a report after every block, by the rules
// themselves: an event pass at the first block, at each block whose whole
// percent is new, kEventStride blocks after the previous pass, and at the
// last block; at each, Label2's value and, where its width changed, the bar.
struct Shown {
  std::vector<float> widths;
  std::vector<double> percents;
  std::vector<std::int64_t> reports;
  bool operator==(const Shown&) const = default;
};

Shown PerBlockReference(std::int64_t last, double full) {
  Shown s;
  double previous_width = 0;
  std::int64_t previous_stop = 0;
  const std::int64_t last_block = last / 4 * 4;
  for (std::int64_t i = 0; i <= last; i += 4) {
    const double whole = std::floor(BlockPercent(i, last));
    const bool new_percent = i == 0 || whole > std::floor(BlockPercent(i - 4, last));
    if (!(new_percent || i - previous_stop >= 4 * ProgressReporter::kEventStride ||
          i == last_block)) {
      continue;
    }
    previous_stop = i;
    if (new_percent) {
      const double width = (whole / 100) * full;
      if (width != previous_width) s.widths.push_back(static_cast<float>(width));
      previous_width = width;
    }
    s.percents.push_back(BlockPercent(i, last));
    s.reports.push_back(i / 4 + 1);
  }
  return s;
}

// Per piece, the reporter computes the stops; it must show exactly what the
// rules give per block, whatever the sizes of the transform and its pieces.
TEST(ProgressReporterTest, PiecesShowWhatEveryBlockWouldShow) {
  std::mt19937_64 rng(16);
  std::vector<std::int64_t> lasts;
  for (std::int64_t last = 0; last <= 600; ++last) lasts.push_back(last);  // odd ones: decryption
  for (std::int64_t last : {39996, 40000, 400000 - 3, 1 << 20}) lasts.push_back(last);
  for (int k = 0; k < 20; ++k) lasts.push_back(static_cast<std::int64_t>(rng() % (4 << 20)));
  for (const double full : {1695.0, 333.3}) {
    for (const std::int64_t last : lasts) {
      const Shown want = PerBlockReference(last, full);
      const std::int64_t blocks = last / 4 + 1;
      for (const std::int64_t piece :
           {std::int64_t{1}, std::int64_t{1} + static_cast<std::int64_t>(rng() % 5000),
            std::int64_t{65536}}) {
        RecordingView host;
        CountingStop stop;
        host.mdebug = true;
        host.shape2_width = full;
        ProgressReporter reporter(host, stop.Fn());
        // Pieces of a random size around `piece`, as the stream's last one may differ.
        for (std::int64_t b = 0; b < blocks;) {
          const std::int64_t n =
              std::min<std::int64_t>(blocks - b, 1 + static_cast<std::int64_t>(rng() % piece));
          reporter.ReportPiece(4 * b, n, last);
          b += n;
        }
        const Shown got{host.widths, host.percents, host.pass_reports};
        ASSERT_EQ(got, want) << "last " << last << ", full " << full << ", piece " << piece;
        ASSERT_EQ(host.pumps, static_cast<long>(want.reports.size()));
        ASSERT_EQ(reporter.Feed().Reports(), blocks);
      }
    }
  }
}

// A close seen at an event pass stops the run there: no pass after it.
TEST(ProgressReporterTest, ACloseStopsAtTheEventPassThatSawIt) {
  RecordingView host;
  CountingStop stop;
  host.mdebug = true;
  stop.at = 5;
  ProgressReporter reporter(host, stop.Fn());
  EXPECT_THROW(ReportAll(reporter, 1000, 1000), RunCancelled);
  EXPECT_EQ(host.pumps, 5);
  EXPECT_EQ(host.pass_reports.back(), 41);  // block 0, then 1 %, 2 %, 3 %, 4 %
}

TEST(ProgressReporterTest, OptionOffOnlyChecksForCancel) {
  RecordingView host;
  CountingStop stop;
  stop.at = 3;
  ProgressReporter reporter(host, stop.Fn());
  reporter.ReportPiece(0, 1, 8);
  reporter.ReportPiece(4, 1, 8);
  EXPECT_THROW(reporter.ReportPiece(8, 1, 8), RunCancelled);
  EXPECT_TRUE(host.percents.empty());
  EXPECT_TRUE(host.widths.empty());
  EXPECT_EQ(host.pumps, 0);
}

TEST(ProgressReporterTest, CompletionFillsTheBarAndShowsSeconds) {
  RecordingView host;
  CountingStop stop;
  host.separator = u',';
  host.mdebug = true;
  ProgressReporter reporter(host, stop.Fn());
  reporter.Complete(1.5);
  EXPECT_EQ(host.feed, nullptr);  // the window stops painting the per-block value first
  EXPECT_EQ(host.calls, (std::vector<std::string>{"attach", "detach", "Shape1.width=1695",
                                                  "Label2.text=100.00 % 1,50 Sec", "pump"}));
  EXPECT_EQ(host.pumps, 1);
}

}  // namespace
}  // namespace lumenwick::ui
