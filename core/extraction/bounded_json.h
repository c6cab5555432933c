// Depth-bounded JSON parsing for outside input (tool arguments in session
// logs, model service replies). Internal to core/extraction: it pulls in
// nlohmann/json. Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/util/json_parse.h"

namespace quorvane::extraction {

// Deepest nesting of arrays and objects accepted. The parser itself is
// iterative; the bound keeps later recursive walks of the tree (dumping,
// comparing, copying) far from the stack's limit.
inline constexpr std::size_t kMaxJsonDepth = 128;

// Parses `text` as exactly one JSON value with only JSON white space around
// it. An object that names a member twice keeps the last value. Returns
// nullopt for anything else: a syntax error, trailing text, a leading
// byte-order mark, or nesting deeper than `max_depth`.
inline std::optional<nlohmann::json> parse_json_bounded(std::string_view text,
                                                      std::size_t max_depth = kMaxJsonDepth) {
  auto parsed = parse_json_exact(text, {.max_depth = max_depth, .duplicates = JsonDuplicates::kKeepLast});
  if (!parsed.ok()) return std::nullopt;
  return std::move(parsed).value();
}

}  // namespace quorvane::extraction
