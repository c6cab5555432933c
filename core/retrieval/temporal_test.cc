/*
 * Table-driven tests for the time-phrase parser declared in temporal.h. Each case pairs a query
 * and a fixed `now` with the expected inclusive window, or none, and feeds them to the
 * two-argument overload so the real clock never matters. The `utc` and `days` helpers build
 * expected windows from calendar dates rather than raw seconds. Separate tests cover the clock
 * overload, `TimeWindow::contains`, the word parsers, extreme `now` values and very long queries.
 */
#include "core/retrieval/temporal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "core/util/clock.h"
#include "tests/support/fixed_now.h"

namespace quorvane::retrieval {
namespace {

using std::chrono::sys_days;
using std::chrono::year;

// Seconds in one UTC day, used both to build dates and as the length of the "day" unit.
constexpr std::int64_t kDay = 86'400;

// Unix seconds of a UTC date and time.
constexpr std::int64_t utc(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0) {
  // `sys_days` counts whole days since 1970-01-01, so multiplying by `kDay` gives the midnight of
  // that date in Unix seconds.
  const sys_days day{year{y} / static_cast<int>(m) / static_cast<int>(d)};
  return day.time_since_epoch().count() * kDay + hh * 3600 + mm * 60 + ss;
}
// Checks the helper on a leap day, so a wrong month or day conversion fails at compile time rather
// than in every expectation.
static_assert(utc(2024, 2, 29) == 1'709'164'800);

// Reference times around week, month and year boundaries.
constexpr std::int64_t kWed = utc(2025, 3, 12, 10, 30);       // Wednesday
// `this week` at this instant must give a zero-length window, because the week starts at this very
// second.
constexpr std::int64_t kMonMidnight = utc(2025, 3, 10);       // Monday, first second
// The last second of a week, so "last week" must still mean the week of 3 to 9 March and not the
// week ending at this instant.
constexpr std::int64_t kSunLast = utc(2025, 3, 16, 23, 59, 59);  // Sunday, last second
constexpr std::int64_t kMidMarch = utc(2025, 3, 15, 9);       // Saturday
// Checks that "last month" and "in february" give 29 February in a leap year.
constexpr std::int64_t kLeapMarch = utc(2024, 3, 15, 12);     // Friday, leap year
constexpr std::int64_t kMidJan = utc(2025, 1, 15, 8);         // Wednesday
// Crosses both a year and a month boundary at once, for "last week", "last month", "yesterday" and
// "on tuesday".
constexpr std::int64_t kNewYear = utc(2025, 1, 1);            // Wednesday, first second of the year
constexpr std::int64_t kMarch1 = utc(2025, 3, 1, 6);          // Saturday

// The whole UTC day(s) from `first` to `last`.
TimeWindow days(std::int64_t first, std::int64_t last) { return {first, last + kDay - 1}; }

// One row of a table; an empty `want` means the query must yield no window.
struct Case {
  std::string query;
  std::int64_t now;
  std::optional<TimeWindow> want;
};

// The day is 86,400 seconds, the week 7 days, the month 30 and the year 365. "N unit ago" gives a
// window one unit wide that ends N units back, so "twelve months ago" runs from 13 × 30 = 390 days
// back to 12 × 30 = 360 days back. Calendar rules use whole UTC days with weeks starting on
// Monday. Weekday names never give today: "this wednesday" on Wednesday 12 March gives 5 March,
// seven days back.
TEST(TemporalWindow, Rules) {
  // Near the end, 106,751,991,167,300 days times 86,400 still fits in 64 bits, 55,807 below the
  // maximum. One day more does not, and an "ago" window reaches N + 1 days back, so that case
  // overflows.
  const std::vector<Case> cases = {
      // ---- 1: past/last/in the last/over the last N unit
      {"what happened in the last 3 days", kWed, TimeWindow{kWed - 3 * kDay, kWed}},
      {"in the last three weeks", kWed, TimeWindow{kWed - 21 * kDay, kWed}},
      {"over the last twelve months", kWed, TimeWindow{kWed - 360 * kDay, kWed}},
      {"past 2 years", kWed, TimeWindow{kWed - 730 * kDay, kWed}},
      {"last 0 days", kWed, TimeWindow{kWed, kWed}},
      {"last 5 days ago", kWed, TimeWindow{kWed - 5 * kDay, kWed}},  // earlier rule wins over "ago"
      {"blast 2 weeks", kWed, TimeWindow{kWed - 14 * kDay, kWed}},   // no leading word boundary
      {"In The LAST 3 Days", kWed, TimeWindow{kWed - 3 * kDay, kWed}},
      {"last\u00a03\u3000days", kWed, TimeWindow{kWed - 3 * kDay, kWed}},  // Unicode spaces
      {"last 007 days", kWed, TimeWindow{kWed - 7 * kDay, kWed}},
      // ---- 2: past few unit
      {"over the past few months", kWed, TimeWindow{kWed - 90 * kDay, kWed}},
      {"past few days", kWed, TimeWindow{kWed - 3 * kDay, kWed}},
      // ---- 3: N unit ago
      {"2 days ago", kWed, TimeWindow{kWed - 3 * kDay, kWed - 2 * kDay}},
      {"a week ago", kWed, TimeWindow{kWed - 14 * kDay, kWed - 7 * kDay}},
      {"an year ago", kWed, TimeWindow{kWed - 730 * kDay, kWed - 365 * kDay}},
      {"twelve months ago", kWed, TimeWindow{kWed - 390 * kDay, kWed - 360 * kDay}},
      {"about 10  weeks   ago", kWed, TimeWindow{kWed - 77 * kDay, kWed - 70 * kDay}},
      {"an hour ago", kWed, std::nullopt},  // not a unit, and no later rule matches
      // ---- 4: last unit (calendar)
      {"last week", kWed, days(utc(2025, 3, 3), utc(2025, 3, 9))},
      {"last week", kMonMidnight, days(utc(2025, 3, 3), utc(2025, 3, 9))},
      {"last week", kSunLast, days(utc(2025, 3, 3), utc(2025, 3, 9))},
      {"last week", kNewYear, days(utc(2024, 12, 23), utc(2024, 12, 29))},
      {"last month", kMidMarch, days(utc(2025, 2, 1), utc(2025, 2, 28))},
      {"last month", kLeapMarch, days(utc(2024, 2, 1), utc(2024, 2, 29))},
      {"last month", kMidJan, days(utc(2024, 12, 1), utc(2024, 12, 31))},
      {"last month", kNewYear, days(utc(2024, 12, 1), utc(2024, 12, 31))},
      {"last month", kMarch1, days(utc(2025, 2, 1), utc(2025, 2, 28))},
      {"last year", kMidJan, days(utc(2024, 1, 1), utc(2024, 12, 31))},
      {"last day", kWed, std::nullopt},
      {"last day, yesterday", kWed, std::nullopt},  // the matching rule decides, even with no window
      {"last weeks", kWed, std::nullopt},           // no word boundary after the unit
      {"\u00e9last week", kWed, std::nullopt},       // a letter before: no Unicode word boundary
      {"-last week", kWed, days(utc(2025, 3, 3), utc(2025, 3, 9))},
      // ---- 5: past unit (rolling)
      {"the past week", kWed, TimeWindow{kWed - 7 * kDay, kWed}},
      {"past day", kWed, TimeWindow{kWed - kDay, kWed}},
      {"past month", kWed, TimeWindow{kWed - 30 * kDay, kWed}},
      // ---- 6: this unit
      {"this week", kWed, TimeWindow{utc(2025, 3, 10), kWed}},
      {"this week", kMonMidnight, TimeWindow{kMonMidnight, kMonMidnight}},
      {"this week", kSunLast, TimeWindow{utc(2025, 3, 10), kSunLast}},
      {"this month", kWed, TimeWindow{utc(2025, 3, 1), kWed}},
      {"this year", kWed, TimeWindow{utc(2025, 1, 1), kWed}},
      {"this year", kNewYear, TimeWindow{kNewYear, kNewYear}},
      {"this day", kWed, std::nullopt},
      // ---- 7: since the start of the year
      {"since the beginning of the year", kWed, TimeWindow{utc(2025, 1, 1), kWed}},
      {"since start of year", kLeapMarch, TimeWindow{utc(2024, 1, 1), kLeapMarch}},
      // ---- 8: since month (this year; a later month gives start after end)
      {"since march", kWed, TimeWindow{utc(2025, 3, 1), kWed}},
      {"since january", kNewYear, TimeWindow{kNewYear, kNewYear}},
      {"since november", kWed, TimeWindow{utc(2025, 11, 1), kWed}},
      // ---- 9: in/during month (this year, whole month)
      {"in march", kWed, days(utc(2025, 3, 1), utc(2025, 3, 31))},
      {"during july", kWed, days(utc(2025, 7, 1), utc(2025, 7, 31))},
      {"in april", kWed, days(utc(2025, 4, 1), utc(2025, 4, 30))},
      {"in february", kWed, days(utc(2025, 2, 1), utc(2025, 2, 28))},
      {"in february", kLeapMarch, days(utc(2024, 2, 1), utc(2024, 2, 29))},
      {"in december", kMidJan, days(utc(2025, 12, 1), utc(2025, 12, 31))},
      {"in marching", kWed, std::nullopt},
      // ---- 10: yesterday, anywhere
      {"what broke yesterday?", kWed, days(utc(2025, 3, 11), utc(2025, 3, 11))},
      {"YESTERDAY", kNewYear, days(utc(2024, 12, 31), utc(2024, 12, 31))},
      {"dayyesterdayish", kMarch1, days(utc(2025, 2, 28), utc(2025, 2, 28))},
      {"yesterday on friday", kWed, days(utc(2025, 3, 11), utc(2025, 3, 11))},
      // ---- 11: weekday, always in the past, 1 to 7 days back
      {"on friday", kWed, days(utc(2025, 3, 7), utc(2025, 3, 7))},
      {"last monday", kWed, days(utc(2025, 3, 10), utc(2025, 3, 10))},
      {"last tuesday", kWed, days(utc(2025, 3, 11), utc(2025, 3, 11))},
      {"this wednesday", kWed, days(utc(2025, 3, 5), utc(2025, 3, 5))},
      {"on thursday", kWed, days(utc(2025, 3, 6), utc(2025, 3, 6))},
      {"this monday", kMonMidnight, days(utc(2025, 3, 3), utc(2025, 3, 3))},
      {"on sunday", kSunLast, days(utc(2025, 3, 9), utc(2025, 3, 9))},
      {"on saturday", kSunLast, days(utc(2025, 3, 15), utc(2025, 3, 15))},
      {"on tuesday", kNewYear, days(utc(2024, 12, 31), utc(2024, 12, 31))},
      // ---- counts that match \d but are not ASCII, and counts out of range
      {"last \u0663 days", kWed, std::nullopt},  // Arabic-Indic three
      {"last \u0663 days, yesterday", kWed, std::nullopt},
      {"\uff12 days ago", kWed, std::nullopt},  // full-width two
      {"last 99999999999999999999 days", kWed, std::nullopt},
      {"last 9223372036854775807 days", kWed, std::nullopt},
      {"106751991167300 days ago", kWed, std::nullopt},
      {"9223372036854775807 days ago", kWed, std::nullopt},
      // ---- nothing to match
      {"", kWed, std::nullopt},
      {"why did the deploy fail", kWed, std::nullopt},
      {"last", kWed, std::nullopt},
      {"days ago", kWed, std::nullopt},
  };
  // The failure message names both the query and `now`, because the same query appears with
  // several reference times.
  for (const auto& c : cases) {
    EXPECT_EQ(query_time_window(c.query, c.now), c.want) << '"' << c.query << "\" at " << c.now;
  }
}

// Calendar rules need a real date for `now`, and the extremes of a 64-bit second count lie far
// outside the dates `std::chrono` can represent, so each must give no window.
TEST(TemporalWindow, CalendarRulesOutsideRepresentableDatesGiveNoWindow) {
  // The largest and smallest representable second counts.
  constexpr std::int64_t kFar = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kPast = std::numeric_limits<std::int64_t>::min();
  for (const char* q : {"last week", "this month", "in march", "yesterday", "on friday", "since june"}) {
    EXPECT_EQ(query_time_window(q, kFar), std::nullopt) << q;
    EXPECT_EQ(query_time_window(q, kPast), std::nullopt) << q;
  }
  // Relative rules only need the arithmetic to fit.
  EXPECT_EQ(query_time_window("last 2 days", kFar), (TimeWindow{kFar - 2 * kDay, kFar}));
  // Subtracting two days from the smallest value would underflow, so the rule gives no window
  // instead of wrapping around.
  EXPECT_EQ(query_time_window("last 2 days", kPast), std::nullopt);
  // Subtracting zero days cannot underflow, so the same rule at the same `now` still gives a
  // window.
  EXPECT_EQ(query_time_window("last 0 days", kPast), (TimeWindow{kPast, kPast}));
}

// `FixedNow` lives only inside the lambda, so it is gone before the check. The window for
// "yesterday" must match 11 March, the day before `kWed`, which shows the one-argument overload
// read the time `FixedNow` provides.
TEST(TemporalWindow, ClockOverloadUsesUnixNow) {
  const auto w = [] {
    test::FixedNow now(kWed);
    return query_time_window("yesterday");
  }();
  EXPECT_EQ(w, days(utc(2025, 3, 11), utc(2025, 3, 11)));
}

// Both ends of a window count as inside it.
TEST(TemporalWindow, BoundsAreInclusiveAndInvertedWindowsHoldNothing) {
  const TimeWindow w{100, 200};
  EXPECT_TRUE(w.contains(100));
  EXPECT_TRUE(w.contains(200));
  EXPECT_FALSE(w.contains(99));
  EXPECT_FALSE(w.contains(201));
  // "since november" on 12 March starts on 1 November, after its end at `kWed`. So no instant
  // falls inside it: not 1 January or `kWed`, which come before the start, and not 2 November,
  // which comes after the end.
  const auto since_november = query_time_window("since november", kWed);
  ASSERT_TRUE(since_november);
  for (std::int64_t t : {utc(2025, 1, 1), kWed, utc(2025, 11, 2)}) EXPECT_FALSE(since_november->contains(t));
}

// `parse_count` takes the whole string or nothing. It allows no spaces, fractions, non-ASCII
// digits or sign without digits. Both 64-bit limits are accepted and 2^63 is rejected. Number
// words must be lower case.
TEST(TemporalWindow, WordParsers) {
  using I = std::optional<std::int64_t>;
  const std::pair<const char*, I> counts[] = {
      {"3", 3},
      {"+7", 7},
      {"-2", -2},
      {"007", 7},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"one", 1},
      {"twelve", 12},
      {"Twelve", std::nullopt},
      {"thirteen", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"", std::nullopt},
      {" 3", std::nullopt},
      {"3 ", std::nullopt},
      {"1.5", std::nullopt},
      {"\u0663", std::nullopt},
  };
  // Structured binding over the table; the text is printed on failure.
  for (const auto& [text, want] : counts) EXPECT_EQ(parse_count(text), want) << text;

  EXPECT_EQ(parse_time_unit("day"), (TimeUnit{"day", kDay}));
  // Plural input still returns the singular name, which `TimeUnit` equality compares too.
  EXPECT_EQ(parse_time_unit("weeks"), (TimeUnit{"week", 7 * kDay}));
  EXPECT_EQ(parse_time_unit("months"), (TimeUnit{"month", 30 * kDay}));
  EXPECT_EQ(parse_time_unit("year"), (TimeUnit{"year", 365 * kDay}));
  // Unit words must be exact and lower case; a doubled plural suffix is rejected.
  for (const char* bad : {"Day", "hour", "dayss", ""}) EXPECT_EQ(parse_time_unit(bad), std::nullopt) << bad;

  // Months are numbered from 1.
  EXPECT_EQ(parse_month_name("january"), 1u);
  EXPECT_EQ(parse_month_name("may"), 5u);
  EXPECT_EQ(parse_month_name("december"), 12u);
  EXPECT_EQ(parse_month_name("March"), std::nullopt);
  // Abbreviations are rejected; only full lower-case names match.
  EXPECT_EQ(parse_month_name("sept"), std::nullopt);

  // Weekdays are numbered from 0, starting with Monday.
  EXPECT_EQ(parse_weekday_name("monday"), 0u);
  EXPECT_EQ(parse_weekday_name("sunday"), 6u);
  EXPECT_EQ(parse_weekday_name("Friday"), std::nullopt);
}

// Queries come from outside. None of these may take long or trip a match
// limit on the way to the phrase at their end.
TEST(TemporalWindow, LongHostileQueriesStayCheap) {
  // Builds `n` copies of `piece`. The reserve sizes the string once, so even 100,000 copies do not
  // keep regrowing it.
  auto repeat = [](std::string_view piece, std::size_t n) {
    std::string out;
    out.reserve(piece.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
  };
  // The window for "2 days ago" at `kWed`, shared by the cases that hide that phrase behind long
  // noise.
  const TimeWindow two_days_ago{kWed - 3 * kDay, kWed - 2 * kDay};
  // Where many counts come before the unit, only the last one counts: 100,000 "1 " pieces before
  // "weeks ago" give one week ago. "a" likewise counts as one. A long run of "since " still lets
  // "june" be read as the month.
  const std::vector<Case> cases = {
      {std::string(200'000, '1'), kWed, std::nullopt},
      {std::string(200'000, '1') + " 2 days ago", kWed, two_days_ago},
      {repeat("\u0663", 100'000) + " 2 days ago", kWed, two_days_ago},
      {"last " + std::string(200'000, ' ') + "x", kWed, std::nullopt},
      {"last " + std::string(100'000, ' ') + std::string(100'000, '7') + std::string(100'000, ' '), kWed,
       std::nullopt},
      {repeat("last 1 ", 50'000), kWed, std::nullopt},
      {repeat("in the last ", 30'000), kWed, std::nullopt},
      {repeat("a ", 100'000) + "day ago", kWed, TimeWindow{kWed - 2 * kDay, kWed - kDay}},
      {repeat("1 ", 100'000) + "weeks ago", kWed, TimeWindow{kWed - 14 * kDay, kWed - 7 * kDay}},
      {repeat("\u3000", 100'000) + "3 days ago", kWed, TimeWindow{kWed - 4 * kDay, kWed - 3 * kDay}},
      {repeat("\xff", 100'000) + " 2 days ago", kWed, two_days_ago},  // invalid UTF-8
      {repeat("since ", 50'000) + "june", kWed, TimeWindow{utc(2025, 6, 1), kWed}},
  };
  // Only the first 40 bytes and the size are printed, so a failure on a 200,000-byte query stays
  // readable.
  for (const auto& c : cases) {
    EXPECT_EQ(query_time_window(c.query, c.now), c.want) << c.query.substr(0, 40) << "... (" << c.query.size()
                                                         << " bytes)";
  }
}

}  // namespace
}  // namespace quorvane::retrieval
