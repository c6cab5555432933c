// Reading of model replies as JSON for the distillation parser: a document
// model that keeps every object member as written (repeated names included),
// and a reader for one item object. Internal to core/distill; thread-safe
// (no shared state).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::distill {

// One JSON value. Numbers and booleans keep only their type.
struct JsonValue {
  enum class Type : unsigned char { kNull, kBool, kNumber, kString, kArray, kObject };
  Type type = Type::kNull;
  std::string str;                // kString: the decoded text
  std::vector<JsonValue> values;  // kArray: the elements; kObject: the member values
  std::vector<std::string> keys;  // kObject: the member names, parallel to `values`

  bool is(Type t) const { return type == t; }
};

// Parses `text` as exactly one JSON document (JSON white space around it
// allowed). Returns nullopt for anything else: a syntax error, invalid UTF-8,
// a leading byte-order mark, or nesting deeper than kJsonMaxDepth (core/util/json_parse.h).
std::optional<JsonValue> parse_json_document(std::string_view text);

// How an object that names one field twice is read.
enum class RepeatedKeys {
  kReject,    // the object is unreadable
  kLastWins,  // a name repeated verbatim keeps its last value
};

// The fields of one item object as the model wrote them. Pointers refer into
// the JsonValue it was read from.
struct RawItem {
  std::string_view kind;                     // "" when absent
  std::string_view text;                     // "" when absent
  const JsonValue* date = nullptr;           // null when absent or JSON null
  const JsonValue* supersedes = nullptr;     // likewise
  std::optional<std::string_view> causal_relation;
  std::optional<std::string_view> decision;
};

// Reads an item object: "kind" (alias "type") and "text" (aliases "content",
// "description") must be strings, "causal_relation" and "decision" strings
// or null, "date" and "supersedes" anything; other members are ignored.
// Returns nullopt when `v` is not an object, a field has the wrong type, or
// a field is named twice (two aliases of one field always count as twice).
std::optional<RawItem> read_raw_item(const JsonValue& v, RepeatedKeys repeats);

// Reads `v` as an array whose every element is a readable item object.
std::optional<std::vector<RawItem>> read_raw_item_array(const JsonValue& v, RepeatedKeys repeats);

}  // namespace quorvane::distill
