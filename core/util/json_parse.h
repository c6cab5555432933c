// Exact, bounded JSON parsing for outside input (model replies, service
// responses, session-log lines, tool arguments): the one parser, and the
// named limits each kind of input is read with. Pulls in nlohmann/json:
// include it from .cc files only. Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/util/error.h"

namespace quorvane {

enum class JsonDuplicates {
  kReject,    // an object that names a member twice is an error
  kKeepLast,  // the later value replaces the earlier one
};

// Deepest nesting of arrays and objects accepted in outside JSON unless a
// preset says otherwise. The parser is iterative; the bound keeps later
// recursive walks of the tree (dumping, comparing, copying) far from the
// stack's limit, and hostile input from exhausting memory.
inline constexpr std::size_t kJsonMaxDepth = 128;

struct JsonLimits {
  std::size_t max_depth = kJsonMaxDepth;
  JsonDuplicates duplicates = JsonDuplicates::kReject;
  // With kKeepLast, a member named twice is still an error when this returns
  // true for its name and for the depth of the object that holds it (1 for
  // the outermost value): a reader that takes a few fields of one object as
  // written can refuse repeats of those alone.
  bool (*refuse_repeat)(std::size_t depth, std::string_view name) = nullptr;
};

// The presets, one per kind of outside JSON.
// Replies of model and embedding services: a member named twice is an error.
inline constexpr JsonLimits kStrictJson{};
// Tool-call arguments and extraction replies, read leniently: a member named
// twice keeps its last value.
inline constexpr JsonLimits kLenientJson{.duplicates = JsonDuplicates::kKeepLast};
// One line of a session log: logs nest deeper than replies; a member named
// twice is an error.
inline constexpr JsonLimits kSessionLineJson{.max_depth = 512};

// Parses `text` as exactly one JSON value with only JSON white space around
// it. Errors: the parser's message (without the library's tag), "duplicate
// field `{}`" (for a member named twice that the limits refuse), "nesting
// deeper than {} levels", or a leading byte-order mark (which the JSON
// grammar does not allow).
Result<nlohmann::json> parse_json_exact(std::string_view text, JsonLimits limits = kStrictJson);

// The value of parse_json_exact, or nullopt for any of its errors, for
// callers that only need to know whether the text is one acceptable value.
std::optional<nlohmann::json> parse_json_value(std::string_view text, JsonLimits limits);

// "null", "a boolean", "a string", "an integer", ... for messages about unexpected values.
std::string_view json_kind_name(const nlohmann::json& v);

}  // namespace quorvane
