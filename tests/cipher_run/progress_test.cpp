#include "lumenwick/run/progress.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "fake_host.h"

namespace lumenwick::run {
namespace {

using testing::FakeHost;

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

// Reports every block of a transform of `blocks` blocks.
void ReportAll(ProgressReporter& reporter, std::int64_t blocks) {
  const std::int64_t last = (blocks - 1) * 4;
  for (std::int64_t i = 0; i <= last; i += 4) reporter.Report(i, last);
}

TEST(ProgressReporterTest, SingleBlockShowsFullPercentAndBar) {
  FakeHost host;
  host.option = true;
  ProgressReporter reporter(host);
  ReportAll(reporter, 1);
  ASSERT_EQ(host.percents.size(), 1u);
  EXPECT_EQ(host.percents[0], 100.0);
  ASSERT_EQ(host.widths.size(), 1u);
  EXPECT_EQ(host.widths[0], 1695.0f);
  EXPECT_EQ(host.pumps, 1);
}

TEST(ProgressReporterTest, FirstOfSeveralBlocksLeavesBarUntouched) {
  FakeHost host;
  host.option = true;
  ProgressReporter reporter(host);
  reporter.Report(0, 12);
  ASSERT_EQ(host.percents.size(), 1u);
  EXPECT_EQ(host.percents[0], 0.0);
  EXPECT_TRUE(host.widths.empty());
  EXPECT_EQ(host.pumps, 1);
}

TEST(ProgressReporterTest, BarMovesInWholePercentsOfTheFullWidth) {
  FakeHost host;
  host.option = true;
  host.full_width = 1000;
  ProgressReporter reporter(host);
  reporter.Report(116, 400);  // 116 / 400 = 0.29, times 100 floors to 28
  ASSERT_EQ(host.widths.size(), 1u);
  EXPECT_EQ(host.widths[0], 280.0f);
}

TEST(ProgressReporterTest, ThousandBlocksSetTheBarOncePerPercent) {
  FakeHost host;
  host.option = true;
  ProgressReporter reporter(host);
  ReportAll(reporter, 1000);
  EXPECT_EQ(host.percents.size(), 1000u);
  EXPECT_EQ(host.pumps, 1000);
  ASSERT_EQ(host.widths.size(), 100u);
  for (int k = 1; k <= 100; ++k) {
    EXPECT_EQ(host.widths[k - 1], static_cast<float>((k / 100.0) * 1695)) << k;
  }
}

TEST(ProgressReporterTest, OptionOffOnlyChecksForCancel) {
  FakeHost host;
  host.cancel_at = 3;
  ProgressReporter reporter(host);
  reporter.Report(0, 8);
  reporter.Report(4, 8);
  EXPECT_THROW(reporter.Report(8, 8), RunCancelled);
  EXPECT_TRUE(host.percents.empty());
  EXPECT_TRUE(host.widths.empty());
  EXPECT_EQ(host.pumps, 0);
}

TEST(ProgressReporterTest, CompletionFillsTheBarAndShowsSeconds) {
  FakeHost host;
  host.separator = u',';
  ProgressReporter reporter(host);
  reporter.Complete(1.5);
  ASSERT_EQ(host.widths.size(), 1u);
  EXPECT_EQ(host.widths[0], 1695.0f);
  ASSERT_EQ(host.labels.size(), 1u);
  EXPECT_EQ(host.labels[0], u"100.00 % 1,50 Sec");
  EXPECT_EQ(host.pumps, 1);
}

}  // namespace
}  // namespace lumenwick::run
