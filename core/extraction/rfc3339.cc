/*
 * Parses one RFC 3339 timestamp by a single forward scan: a shared cursor moves through
 * fixed-width digit fields and separators, and any mismatch returns nullopt at once. Field ranges
 * are checked only after the whole text matched. The date is then checked and counted in days with
 * std::chrono, and the zone offset is subtracted to reach UTC seconds.
 */
#include "core/extraction/rfc3339.h"

#include <algorithm>
#include <chrono>

namespace quorvane::extraction {
namespace {

// Reads exactly `n` ASCII digits at `pos`, advancing it.
std::optional<int> digits(std::string_view s, std::size_t& pos, std::size_t n) {
  // The cursor never passes the end, so this subtraction cannot wrap; fewer than n characters left
  // fails.
  if (s.size() - pos < n) return std::nullopt;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    // At most four digits are read, so the value fits in an int.
    v = v * 10 + (c - '0');
  }
  pos += n;
  return v;
}

bool expect(std::string_view s, std::size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

std::optional<std::int64_t> parse_rfc3339_utc(std::string_view s) {
  std::size_t pos = 0;
  auto year = digits(s, pos, 4);
  if (!year || !expect(s, pos, '-')) return std::nullopt;
  auto month = digits(s, pos, 2);
  if (!month || !expect(s, pos, '-')) return std::nullopt;
  auto day = digits(s, pos, 2);
  if (!day || pos >= s.size()) return std::nullopt;
  if (char sep = s[pos++]; sep != 'T' && sep != 't' && sep != ' ') return std::nullopt;
  auto hour = digits(s, pos, 2);
  if (!hour || !expect(s, pos, ':')) return std::nullopt;
  auto minute = digits(s, pos, 2);
  if (!minute || !expect(s, pos, ':')) return std::nullopt;
  auto second = digits(s, pos, 2);
  if (!second) return std::nullopt;
  // Any number of fraction digits is skipped, e.g. twelve; at least one must follow the dot.
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    if (pos == start) return std::nullopt;
  }
  if (pos >= s.size()) return std::nullopt;
  int offset_secs = 0;
  const char zone = s[pos++];
  if (zone == '+' || zone == '-') {
    auto off_h = digits(s, pos, 2);
    if (!off_h || !expect(s, pos, ':')) return std::nullopt;
    auto off_m = digits(s, pos, 2);
    if (!off_m || *off_h > 23 || *off_m > 59) return std::nullopt;
    // Example: "-04:30" gives -16200, and subtracting it turns 03:30 local into 08:00 UTC.
    offset_secs = (*off_h * 60 + *off_m) * 60;
    if (zone == '-') offset_secs = -offset_secs;
  } else if (zone != 'Z' && zone != 'z') {
    return std::nullopt;
  }
  // Anything after the zone, even one blank, rejects the text.
  if (pos != s.size()) return std::nullopt;
  if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;

  using namespace std::chrono;
  const year_month_day date{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                            std::chrono::day{static_cast<unsigned>(*day)}};
  // ok() rejects days that do not exist, such as 2025-02-29, 2025-04-31, month 0 or 13, or day 0.
  if (!date.ok()) return std::nullopt;
  // Days since 1970-01-01, negative before it.
  const std::int64_t days = sys_days{date}.time_since_epoch().count();
  const int secs = std::min(*second, 59);  // a leap second reads as the second before it
  // Example: "1969-12-31T23:59:59.5Z" gives -1 * 86400 + 86399 = -1; the fraction is dropped, not
  // rounded.
  return days * 86400 + *hour * 3600 + *minute * 60 + secs - offset_secs;
}

}  // namespace quorvane::extraction
