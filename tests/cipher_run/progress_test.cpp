/*
 * Checks the texts and bar widths shown while a transform runs, and how often the window gets to
 * handle events. The formatting tests call free functions. The others build a ProgressReporter on
 * a FakeHost whose settings are already in place, report block offsets in steps of 4, and compare
 * what the host recorded. Report takes the current offset and the last one, so progress is a ratio
 * of offsets, not of block counts.
 */
#include "lumenwick/run/progress.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "fake_host.h"

namespace lumenwick::run {
namespace {

using ::testing::ElementsAre;
using testing::FakeHost;

struct FixedCase {
  double value;
  // A minimum that pads with zeros and never cuts: with 2, 5.5 gives 05.50 and 100 still gives
  // 100.00.
  int min_int_digits;
  const char16_t* expected;
};

TEST(FormatFixed2Test, PatternsAndRounding) {
  // The sign goes when the rounded digits are all zero: -0.001 gives 0.00, while -0.125 keeps its
  // minus.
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

// Reports every block of a transform of `blocks` blocks.
void ReportAll(ProgressReporter& reporter, std::int64_t blocks) {
  // The offset of the last block, not the length: 1 block gives 0, 1000 blocks give 3996.
  const std::int64_t last = (blocks - 1) * 4;
  for (std::int64_t i = 0; i <= last; i += 4) reporter.Report(i, last);
}

TEST(ProgressReporterTest, SingleBlockShowsFullPercentAndBar) {
  FakeHost host;
  host.option = true;
  ProgressReporter reporter(host);
  // FakeHost keeps the bare pointer and reads through it in PumpEvents, so the reporter must stay
  // alive while its feed is attached.
  EXPECT_EQ(host.feed, &reporter.Feed());
  EXPECT_EQ(reporter.Feed().Label(u'.'), u"");  // nothing before the first block
  // One block means offset 0 of 0; this must count as 100 percent rather than divide zero by zero.
  ReportAll(reporter, 1);
  EXPECT_EQ(reporter.Feed().Reports(), 1);
  EXPECT_EQ(reporter.Feed().Label(u'.'), u"100.00 %");
  EXPECT_THAT(host.percents, ElementsAre(100.0));
  EXPECT_THAT(host.widths, ElementsAre(1695.0f));
  EXPECT_EQ(host.pumps, 1);
}

TEST(ProgressReporterTest, FirstOfSeveralBlocksLeavesBarUntouched) {
  FakeHost host;
  host.option = true;
  ProgressReporter reporter(host);
  reporter.Report(0, 12);
  EXPECT_EQ(reporter.Feed().Label(u','), u"00,00 %");
  EXPECT_THAT(host.percents, ElementsAre(0.0));
  // Zero percent gives width 0, which the bar is taken to have already, so nothing is set; the
  // event pass still happens.
  EXPECT_TRUE(host.widths.empty());
  EXPECT_EQ(host.pumps, 1);
}

TEST(ProgressReporterTest, BarMovesInWholePercentsOfTheFullWidth) {
  FakeHost host;
  host.option = true;
  host.full_width = 1000;
  ProgressReporter reporter(host);
  reporter.Report(116, 400);  // 116 / 400 = 0.29, times 100 floors to 28
  EXPECT_THAT(host.widths, ElementsAre(280.0f));
}

TEST(ProgressReporterTest, ThousandBlocksSetTheBarOncePerPercent) {
  FakeHost host;
  host.option = true;
  ProgressReporter reporter(host);
  ReportAll(reporter, 1000);
  EXPECT_EQ(reporter.Feed().Reports(), 1000);
  EXPECT_EQ(reporter.Feed().Label(u'.'), u"100.00 %");
  // 100 and not 101, because the zero width of the first blocks is not sent.
  ASSERT_EQ(host.widths.size(), 100u);
  for (int k = 1; k <= 100; ++k) {
    EXPECT_EQ(host.widths[k - 1], static_cast<float>((k / 100.0) * 1695)) << k;
  }
  EXPECT_EQ(host.pumps, 101);  // the first block and each new width
}

TEST(ProgressReporterTest, EventPassesNeverFallFarApart) {
  FakeHost host;
  host.option = true;
  ProgressReporter reporter(host);
  const std::int64_t blocks = 1'000'000;  // 10000 blocks per whole percent
  ReportAll(reporter, blocks);
  ASSERT_FALSE(host.pass_reports.empty());
  EXPECT_EQ(host.pass_reports.front(), 1);
  EXPECT_EQ(host.pass_reports.back(), blocks);
  for (std::size_t k = 1; k < host.pass_reports.size(); ++k) {
    // Each difference is the number of blocks reported without an event pass between them; it is
    // bounded even where the bar stands still.
    ASSERT_LE(host.pass_reports[k] - host.pass_reports[k - 1], ProgressReporter::kEventStride) << k;
  }
  EXPECT_EQ(host.widths.size(), 100u);
}

// The bar is recomputed only where its whole percent can change; it must
// set exactly the widths that recomputing at every block would set.
TEST(ProgressReporterTest, BarMatchesTheRuleAppliedAtEveryBlock) {
  std::vector<std::int64_t> lasts;
  for (std::int64_t last = 0; last <= 1200; ++last) lasts.push_back(last);  // odd ones: decryption
  for (std::int64_t last : {39996, 40000, 400000 - 3, 1 << 20}) lasts.push_back(last);
  for (const double full : {1695.0, 333.3}) {
    for (const std::int64_t last : lasts) {
      std::vector<float> expected;
      double previous = 0;
      for (std::int64_t i = 0; i <= last; i += 4) {
        // Keep this order of operations: the widths are compared exactly, and scaling before
        // dividing could change the last bit.
        const double width = (std::floor(BlockPercent(i, last)) / 100) * full;
        if (width != previous) expected.push_back(static_cast<float>(width));
        previous = width;
      }
      // Widths and report counts add up over a run, so each pair of last and full needs a fresh
      // host and reporter.
      FakeHost host;
      host.option = true;
      host.full_width = full;
      ProgressReporter reporter(host);
      for (std::int64_t i = 0; i <= last; i += 4) reporter.Report(i, last);
      ASSERT_EQ(host.widths, expected) << "last " << last << ", full " << full;
      // the label ends on the last block
      ASSERT_EQ(reporter.Feed().Reports(), last / 4 + 1);
      // Integer division finds the last block's offset: last 10 gives 8, the third block, so the
      // run ends below 100 percent.
      ASSERT_EQ(reporter.Feed().Percent(), BlockPercent(last / 4 * 4, last));
    }
  }
}

TEST(ProgressReporterTest, OptionOffOnlyChecksForCancel) {
  FakeHost host;
  host.cancel_at = 3;
  ProgressReporter reporter(host);
  reporter.Report(0, 8);
  reporter.Report(4, 8);
  // The host answers true from its third check on, which this report reaches: a cancel still
  // counts at the final block.
  EXPECT_THROW(reporter.Report(8, 8), RunCancelled);
  EXPECT_TRUE(host.percents.empty());
  EXPECT_TRUE(host.widths.empty());
  EXPECT_EQ(host.pumps, 0);
}

TEST(ProgressReporterTest, CompletionFillsTheBarAndShowsSeconds) {
  FakeHost host;
  host.separator = u',';
  host.option = true;
  ProgressReporter reporter(host);
  reporter.Complete(1.5);
  EXPECT_EQ(host.feed, nullptr);  // the window stops painting the per-block value first
  // SetBarWidth and PumpEvents add nothing to events, so this order covers only the feed and the
  // label.
  EXPECT_THAT(host.events, ElementsAre("Attach", "Detach", "Label"));
  EXPECT_THAT(host.widths, ElementsAre(1695.0f));
  EXPECT_THAT(host.labels, ElementsAre(u"100.00 % 1,50 Sec"));
  EXPECT_EQ(host.pumps, 1);
}

}  // namespace
}  // namespace lumenwick::run
