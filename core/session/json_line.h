// Strict reading of one JSON value from one line of a session log.
// Internal to the session readers (pulls in nlohmann/json). Pure functions.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/util/json_parse.h"

namespace quorvane::session {

// Deepest nesting of arrays and objects a log line may have. Lines are
// outside input; the bound keeps every later recursive walk (serialisation,
// comparison) far from the stack's limit.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Parses `text` as exactly one JSON value, with only JSON whitespace around
// it. Returns nullopt when it is not one: a syntax error, trailing text, an
// object that names a member twice, nesting deeper than kMaxJsonDepth, or a
// leading byte-order mark. Objects come back ordered by key bytes.
inline std::optional<nlohmann::json> parse_json_line(std::string_view text) {
  auto parsed = parse_json_exact(text, {.max_depth = kMaxJsonDepth, .duplicates = JsonDuplicates::kReject});
  if (!parsed.ok()) return std::nullopt;
  return std::move(parsed).value();
}

}  // namespace quorvane::session
