// Time phrases in recall queries ("in the last 3 weeks", "yesterday",
// "last month", "on friday") turned into an inclusive window of Unix seconds.
//
// All functions are pure apart from `query_time_window(query)` reading the
// clock, and safe to call from any thread. Calendar arithmetic is in UTC and
// weeks start on Monday.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvane::retrieval {

// An inclusive range of Unix seconds. A window whose start lies after its end
// is kept as it is; no time falls in it.
struct TimeWindow {
  std::int64_t start = 0;
  std::int64_t end = 0;

  bool contains(std::int64_t t) const { return start <= t && t <= end; }
  bool operator==(const TimeWindow&) const = default;
};

// A unit of a relative time phrase: its singular name and its length
// (a month is 30 days, a year 365 days).
struct TimeUnit {
  std::string_view name;
  std::int64_t seconds = 0;

  bool operator==(const TimeUnit&) const = default;
};

// The window named by the first time phrase rule that matches the
// lower-cased query, evaluated at the current time. Nothing when no rule
// matches, or when the matching rule cannot turn its phrase into a window
// (unknown count, "last day", arithmetic out of range); later rules are then
// not tried.
std::optional<TimeWindow> query_time_window(std::string_view query);

// The same at a given `now` (Unix seconds).
std::optional<TimeWindow> query_time_window(std::string_view query, std::int64_t now);

// A whole signed decimal integer in ASCII digits (an optional leading "+" or
// "-", not a lone sign) that fits in 64 bits, else one of the words "one" to
// "twelve"; nothing for anything else.
std::optional<std::int64_t> parse_count(std::string_view text);

// "day", "week", "month", "year", singular or plural; nothing otherwise.
std::optional<TimeUnit> parse_time_unit(std::string_view text);

// "january" 1 to "december" 12; nothing otherwise.
std::optional<unsigned> parse_month_name(std::string_view text);

// "monday" 0 to "sunday" 6; nothing otherwise.
std::optional<unsigned> parse_weekday_name(std::string_view text);

}  // namespace quorvane::retrieval
