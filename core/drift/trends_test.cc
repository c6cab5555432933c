/*
 * Tests the trend section of the drift report: bucket counts, how compute_trends places rows into
 * per-tag buckets from a fixed start, the three alert kinds with their thresholds and ordering,
 * and trend_polarity. The helper `rows` stamps n identical rows at one day offset from kStart, and
 * `join` concatenates such groups so a single call can span several buckets and tags.
 */
#include "core/drift/trends.h"

#include <gtest/gtest.h>

namespace quorvane::drift {
namespace {

using store::Polarity;

constexpr std::int64_t kTrendDay = 86400;
constexpr std::int64_t kStart = 1'000'000'000;

// The first `positive` rows are positive, the next `negative` are negative, and the rest carry no
// polarity; e.g. n=5, positive=2, negative=3 gives two positive and three negative rows.
std::vector<TrendRow> rows(const std::string& tag, std::int64_t day, int n, double confidence = 0.5,
                           int positive = 0, int negative = 0) {
  std::vector<TrendRow> out;
  for (int i = 0; i < n; ++i) {
    std::optional<Polarity> p;
    if (i < positive) p = Polarity::kPositive;
    else if (i < positive + negative) p = Polarity::kNegative;
    out.push_back({tag, kStart + day * kTrendDay, confidence, p});
  }
  return out;
}

std::vector<TrendRow> join(std::initializer_list<std::vector<TrendRow>> parts) {
  std::vector<TrendRow> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(TrendsTest, Buckets) {
  const DriftConfig defaults;
  // The default config yields four buckets seven days apart, as the `from` values below show.
  EXPECT_EQ(bucket_count(defaults), 4u);
  // Only the newest week has edges: three empty buckets before it.
  Trends t = compute_trends(rows("deploy", 27, 2, 0.6, 1, 1), kStart, defaults);
  ASSERT_EQ(t.series.size(), 1u);
  // An empty bucket has nullopt in the third field and 0.0 confidence; the last bucket's one
  // positive and one negative row give 0.5, and both rows' 0.6 confidence gives a mean of 0.6.
  const std::vector<TrendBucket> expected = {{kStart, 0, std::nullopt, 0.0},
                                             {kStart + 7 * kTrendDay, 0, std::nullopt, 0.0},
                                             {kStart + 14 * kTrendDay, 0, std::nullopt, 0.0},
                                             {kStart + 21 * kTrendDay, 2, 0.5, 0.6}};
  EXPECT_EQ(t.series[0].buckets, expected);

  // The window's end (the newest edge) lies in the last bucket, its start in the first.
  t = compute_trends(join({rows("x", 28, 1), rows("x", 0, 1)}), kStart, defaults);
  // Day 28 is four whole bucket lengths from start, so its index 4 is capped to the last bucket,
  // 3; day 0 falls in bucket 0.
  EXPECT_EQ(t.series[0].buckets.front().edges, 1u);
  EXPECT_EQ(t.series[0].buckets.back().edges, 1u);

  // Ten days in weeks: a week, then the last three days.
  DriftConfig ten;
  ten.window_days = 10;
  // ceil(10 / 7) = 2 buckets; day 6 lands in bucket 0, while days 7 and 10 are both one whole week
  // from start and land in bucket 1.
  t = compute_trends(join({rows("x", 6, 1), rows("x", 7, 1), rows("x", 10, 1)}), kStart, ten);
  ASSERT_EQ(t.series[0].buckets.size(), 2u);
  EXPECT_EQ(t.series[0].buckets[1].from, kStart + 7 * kTrendDay);
  EXPECT_EQ(t.series[0].buckets[0].edges, 1u);
  EXPECT_EQ(t.series[0].buckets[1].edges, 2u);

  // A bucket of 0 days counts as one day.
  DriftConfig daily;
  daily.window_days = 3;
  daily.week_days = 0;
  // week_days 0 is taken as max(0, 1) = 1 day, so a 3-day window has ceil(3 / 1) = 3 buckets.
  EXPECT_EQ(bucket_count(daily), 3u);

  // A window of 0 days: no bucket, no series, no alert, no failure.
  DriftConfig none;
  none.window_days = 0;
  EXPECT_EQ(bucket_count(none), 0u);
  // With zero buckets the rows are ignored and both lists stay empty.
  t = compute_trends(rows("x", 0, 5), kStart, none);
  EXPECT_TRUE(t.series.empty());
  EXPECT_TRUE(t.alerts.empty());

  // Tags in byte order.
  t = compute_trends(join({rows("b", 1, 1), rows("B", 1, 1), rows("a", 1, 1)}), kStart, defaults);
  // 'B' (0x42) sorts before 'a' and 'b', so uppercase tags come first.
  ASSERT_EQ(t.series.size(), 3u);
  EXPECT_EQ(t.series[0].task_tag, "B");
  EXPECT_EQ(t.series[2].task_tag, "b");

  // The longest window stays within 64-bit arithmetic.
  DriftConfig longest;
  longest.window_days = kMaxWindowDays;
  longest.week_days = 1;
  // With one-day buckets the count equals window_days, so kMaxWindowDays is 36,500; its seconds,
  // 3,153,600,000, exceed the 32-bit signed range.
  EXPECT_EQ(bucket_count(longest), 36'500u);
}

TEST(TrendsTest, Alerts) {
  const DriftConfig config;
  // Alerts are compared whole, message text included; polarity and confidence magnitudes are
  // signed differences, while volume is the new/old ratio (5 → 10 gives 2.0). The case with four
  // edges in the earlier bucket raises nothing even though all three changes are large. With 5 →
  // 9, a ratio of 1.8, no spike is raised. In "all three" the order is 2.0, -1.0, -0.5, by
  // absolute size.
  struct Case {
    const char* name;
    std::vector<TrendRow> rows;
    std::vector<TrendAlert> expected;
  } cases[] = {
      {"polarity shift", join({rows("t", 0, 5, 0.5, 2, 3), rows("t", 7, 5, 0.5, 3, 2)}),
       {{"t", "polarity_shift", "positive share 40% → 60% week-over-week", 0.6 - 0.4}}},
      {"four edges: no alert at all", join({rows("t", 0, 4, 0.9, 1, 3), rows("t", 7, 10, 0.1, 10, 0)}), {}},
      {"volume spike", join({rows("t", 0, 5), rows("t", 7, 10)}),
       {{"t", "volume_spike", "new-edge rate 5 → 10 per week", 2.0}}},
      {"nine is no spike", join({rows("t", 0, 5), rows("t", 7, 9)}), {}},
      {"confidence shift", join({rows("t", 0, 5, 0.75), rows("t", 7, 5, 0.25)}),
       {{"t", "confidence_shift", "mean confidence 0.75 → 0.25 week-over-week", -0.5}}},
      {"all three on one pair", join({rows("t", 0, 5, 0.75, 5, 0), rows("t", 7, 10, 0.25, 0, 10)}),
       {{"t", "volume_spike", "new-edge rate 5 → 10 per week", 2.0},
        {"t", "polarity_shift", "positive share 100% → 0% week-over-week", -1.0},
        {"t", "confidence_shift", "mean confidence 0.75 → 0.25 week-over-week", -0.5}}},
  };
  for (const Case& c : cases) EXPECT_EQ(compute_trends(c.rows, kStart, config).alerts, c.expected) << c.name;

  // A change exactly at its threshold raises the alert.
  DriftConfig exact;
  exact.polarity_shift = 0.25;
  exact.confidence_shift = 0.125;
  exact.volume_ratio = 1.5;
  // 4/8 = 50% → 9/12 = 75% is a 0.25 shift, 0.5 → 0.625 is 0.125, and 8 → 12 is 1.5; all are exact
  // in binary, so each lands exactly on its threshold.
  const auto at = compute_trends(join({rows("t", 0, 8, 0.5, 4, 4), rows("t", 7, 12, 0.625, 9, 3)}), kStart, exact);
  ASSERT_EQ(at.alerts.size(), 3u);
}

TEST(TrendsTest, AlertsByDescendingMagnitude) {
  // Tag c's buckets 2 and 3 give 5 → 15 = 3.0, b's confidence 1.0 → 0.5 gives -0.5, and a's
  // polarity 2/5 → 3/5 gives +0.2.
  const auto t = compute_trends(join({rows("a", 0, 5, 0.5, 2, 3), rows("a", 7, 5, 0.5, 3, 2),  // +0.2
                                      rows("b", 0, 5, 1.0), rows("b", 7, 5, 0.5),              // -0.5
                                      rows("c", 14, 5), rows("c", 21, 15)}),                   // 3.0
                                kStart, DriftConfig{});
  ASSERT_EQ(t.alerts.size(), 3u);
  EXPECT_EQ(t.alerts[0].magnitude, 3.0);
  EXPECT_EQ(t.alerts[1].magnitude, -0.5);
  // 3/5 - 2/5 computed in doubles need not equal 0.2 exactly.
  EXPECT_NEAR(t.alerts[2].magnitude, 0.2, 1e-12);
}

TEST(TrendsTest, PolarityOfARow) {
  // A set stored value decides, whatever the outcome text says: "positive" overrides "failed", and
  // "mixed" gives none despite "passed". Without one, the outcome's words decide, so "build
  // failed" is negative and "noted" is neither.
  EXPECT_EQ(trend_polarity(std::string("positive"), "failed"), Polarity::kPositive);
  EXPECT_EQ(trend_polarity(std::string("mixed"), "passed"), std::nullopt);
  EXPECT_EQ(trend_polarity(std::nullopt, "build failed"), Polarity::kNegative);
  EXPECT_EQ(trend_polarity(std::nullopt, "noted"), std::nullopt);
}

}  // namespace
}  // namespace quorvane::drift
