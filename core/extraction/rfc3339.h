// Parsing of RFC 3339 timestamps, as agent logs write the completion times of
// tool calls. Pure; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvane::extraction {

// The Unix time in whole seconds (UTC) of an RFC 3339 date-time:
// "YYYY-MM-DD", then "T", "t" or one blank, "hh:mm:ss", an optional fraction
// ("." and one or more digits, dropped), then "Z", "z" or an offset "+hh:mm"
// / "-hh:mm" of at most 23:59. The date must exist; a second of 60 (a leap
// second) counts as 59. Returns nullopt for anything else, including text
// before or after the timestamp.
std::optional<std::int64_t> parse_rfc3339_utc(std::string_view text);

}  // namespace quorvane::extraction
