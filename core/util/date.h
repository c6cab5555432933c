// Calendar dates as the engine writes them: "%Y-%m-%d" of the UTC day that
// holds a Unix time, and the day count of such a date. Pure functions;
// thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

// "%Y-%m-%d" of the UTC day holding `unix_seconds` (times before 1970 fall
// on the earlier day). Years outside 0..9999 carry their sign, as "%Y"
// writes them ("-0001-12-31", "+10000-01-01"); nullopt when the year is
// beyond ±32767.
std::optional<std::string> utc_date(std::int64_t unix_seconds);

// Days since 1970-01-01 of a "%Y-%m-%d" date (four-digit year, one- or
// two-digit month and day), or nullopt when the text is not a valid date.
std::optional<std::int64_t> parse_ymd_days(std::string_view text);

}  // namespace quorvane
