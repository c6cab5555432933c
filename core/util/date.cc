/*
 * Converts between Unix seconds and "%Y-%m-%d" text using std::chrono's proleptic Gregorian
 * calendar. utc_date floors the seconds to a day count, checks that the day lies in the years
 * std::chrono::year can hold, and formats the split fields. parse_ymd_days scans the fields with a
 * bounded digit reader and leaves the calendar check to year_month_day::ok().
 */
#include "core/util/date.h"

#include <fmt/format.h>

#include <chrono>

namespace quorvane {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Days since the epoch of a valid proleptic Gregorian date.
std::optional<std::int64_t> days_of(int y, unsigned m, unsigned d) {
  const std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
  if (!ymd.ok()) return std::nullopt;
  return std::chrono::sys_days(ymd).time_since_epoch().count();
}

// Reads 1 to `max` digits at `pos`; nullopt when there are none or more.
std::optional<int> read_number(std::string_view s, std::size_t& pos, std::size_t max) {
  std::size_t start = pos;
  int value = 0;
  while (pos < s.size() && is_digit(s[pos]) && pos - start < max) value = value * 10 + (s[pos++] - '0');
  // The loop stops after `max` digits, so one more digit means the number is too long: "12024"
  // with max 4 fails rather than reading 2024.
  if (pos == start || (pos < s.size() && is_digit(s[pos]))) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> utc_date(std::int64_t unix_seconds) {
  using namespace std::chrono;
  constexpr std::int64_t kSecondsPerDay = 86'400;
  std::int64_t day = unix_seconds / kSecondsPerDay;
  // Division truncates toward zero: -86401 gives -1 with remainder -1, so the day drops to -2,
  // which is 1969-12-30.
  if (unix_seconds % kSecondsPerDay < 0) --day;  // floor, not truncation
  // These are the day counts of the first and last dates std::chrono::year can name (years -32767
  // and 32767), computed once.
  static const std::int64_t kFirst = sys_days{year::min() / January / 1}.time_since_epoch().count();
  static const std::int64_t kLast = sys_days{year::max() / December / 31}.time_since_epoch().count();
  if (day < kFirst || day > kLast) return std::nullopt;
  const year_month_day ymd{sys_days{days{day}}};
  const int y = static_cast<int>(ymd.year());
  const unsigned m = static_cast<unsigned>(ymd.month());
  const unsigned d = static_cast<unsigned>(ymd.day());
  // Years outside 0..9999 carry their sign, as "%Y" writes them.
  if (y < 0) return fmt::format("-{:04}-{:02}-{:02}", -y, m, d);
  if (y > 9999) return fmt::format("+{}-{:02}-{:02}", y, m, d);
  return fmt::format("{:04}-{:02}-{:02}", y, m, d);
}

std::optional<std::int64_t> parse_ymd_days(std::string_view text) {
  std::size_t pos = 0;
  auto y = read_number(text, pos, 4);
  if (!y || pos >= text.size() || text[pos++] != '-') return std::nullopt;
  auto m = read_number(text, pos, 2);
  if (!m || pos >= text.size() || text[pos++] != '-') return std::nullopt;
  auto d = read_number(text, pos, 2);
  if (!d || pos != text.size()) return std::nullopt;
  // Month 0, 30 February and the like pass the digit reader and are rejected here.
  return days_of(*y, static_cast<unsigned>(*m), static_cast<unsigned>(*d));
}

}  // namespace quorvane
