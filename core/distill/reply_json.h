// Reading of model replies as JSON for the distillation parser: the reply
// parsed by the one bounded parser (core/util/json_parse.h), and a reader for
// one item object. Internal to core/distill (pulls in nlohmann/json);
// thread-safe (no shared state).
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvane::distill {

// Parses `text` as exactly one JSON document (JSON white space around it
// allowed); a member named twice keeps its last value. Returns nullopt for
// anything else: a syntax error, invalid UTF-8, a leading byte-order mark, or
// nesting deeper than kJsonMaxDepth.
std::optional<nlohmann::json> parse_reply_document(std::string_view text);

// As parse_reply_document for a text that must be one item object, except
// that an item field named twice in it (as itself or by an alias, see
// read_raw_item) makes it unreadable; other members may repeat.
std::optional<nlohmann::json> parse_item_object(std::string_view text);

// The fields of one item object as the model wrote them. Pointers refer into
// the value it was read from.
struct RawItem {
  std::string_view kind;                       // "" when absent
  std::string_view text;                       // "" when absent
  const nlohmann::json* date = nullptr;        // null when absent or JSON null
  const nlohmann::json* supersedes = nullptr;  // likewise
  std::optional<std::string_view> causal_relation;
  std::optional<std::string_view> decision;
};

// Reads an item object: "kind" (alias "type") and "text" (aliases "content",
// "description") must be strings, "causal_relation" and "decision" strings
// or null, "date" and "supersedes" anything; other members are ignored.
// Returns nullopt when `v` is not an object, a field has the wrong type, or
// a field is given under two of its names.
std::optional<RawItem> read_raw_item(const nlohmann::json& v);

// Reads `v` as an array whose every element is a readable item object.
std::optional<std::vector<RawItem>> read_raw_item_array(const nlohmann::json& v);

}  // namespace quorvane::distill
