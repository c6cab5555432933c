// Exact, bounded JSON parsing for outside input (model replies, service
// responses, session-log lines, tool arguments). Pulls in nlohmann/json:
// include it from .cc files only. Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/util/error.h"

namespace quorvane {

enum class JsonDuplicates {
  kReject,    // an object that names a member twice is an error
  kKeepLast,  // the later value replaces the earlier one
};

struct JsonLimits {
  // Deepest nesting of arrays and objects accepted. The parser is iterative;
  // the bound keeps later recursive walks of the tree (dumping, comparing)
  // far from the stack's limit.
  std::size_t max_depth = 128;
  JsonDuplicates duplicates = JsonDuplicates::kReject;
};

// Parses `text` as exactly one JSON value with only JSON white space around
// it. Errors: the parser's message (without the library's tag), "duplicate
// field `{}`", "nesting deeper than {} levels", or a leading byte-order mark
// (which the JSON grammar does not allow).
Result<nlohmann::json> parse_json_exact(std::string_view text, JsonLimits limits = {});

// "null", "a boolean", "a string", "an integer", ... for messages about unexpected values.
std::string_view json_kind_name(const nlohmann::json& v);

}  // namespace quorvane
