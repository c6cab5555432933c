/*
 * Formats values for report text: cuts strings on UTF-8 boundaries, renders byte counts with
 * binary units, and turns Unix seconds into a UTC timestamp by splitting off whole days and
 * converting the day count to a civil date. Each function stands alone and keeps no state between
 * calls.
 */
#include "cli/commands/report_text.h"

#include <fmt/format.h>

namespace quorvane::cli {

std::string_view cut_at_bytes(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // text[end] is the first byte left out, and if it is a continuation byte the prefix would split
  // a character; for example, "a缓b" cut at 3 steps back from 3 to 1 and returns "a".
  std::size_t end = max_bytes;
  // Step back over continuation bytes (10xxxxxx) to the start of a character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string size_text(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  // The unit < 2 test stops the division at GiB. 1048575 bytes is 1023.999 KiB, so it stays in KiB
  // and prints as "1024.0 KiB" after rounding.
  while (value >= 1024.0 && unit < 2) {
    value /= 1024.0;
    ++unit;
  }
  return fmt::format("{:.1f} {}", value, kUnits[unit]);
}

namespace {

// Civil date of a day count since 1970-01-01 (proleptic Gregorian).
struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Counts days in a March-based year so the leap day comes last. mp 0 is March, and mp 10 and 11
// (January and February) belong to the next civil year, hence the +1 in the returned year.
CivilDate civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<std::uint64_t>(z - era * 146097);
  const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::uint64_t mp = (5 * doy + 2) / 153;
  const auto d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return {y + (m <= 2 ? 1 : 0), m, d};
}

}  // namespace

std::string utc_time_text(std::int64_t unix_seconds) {
  constexpr std::int64_t kMaxYear = 262143;
  // Division truncates toward zero, so a negative time gets a negative remainder. For -1, days 0
  // and secs -1 are corrected to day -1 at 86399 seconds, which gives 1969-12-31 23:59:59.
  std::int64_t days = unix_seconds / 86400;
  std::int64_t secs = unix_seconds % 86400;
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  // Day counts this large lie far outside the representable years anyway.
  if (days > kMaxYear * 366 || days < -kMaxYear * 366) return fmt::format("{}", unix_seconds);
  const CivilDate date = civil_from_days(days);
  if (date.year > kMaxYear || date.year < -kMaxYear) return fmt::format("{}", unix_seconds);
  std::string year;
  // Years 0 to 9999 are zero-padded to four digits. Year 10000 prints as "+10000" and year -1 as
  // "-0001".
  if (date.year > 9999) {
    year = fmt::format("+{}", date.year);
  } else if (date.year < 0) {
    year = fmt::format("-{:04}", -date.year);
  } else {
    year = fmt::format("{:04}", date.year);
  }
  return fmt::format("{}-{:02}-{:02} {:02}:{:02}:{:02} UTC", year, date.month, date.day, secs / 3600, secs / 60 % 60,
                     secs % 60);
}

}  // namespace quorvane::cli
