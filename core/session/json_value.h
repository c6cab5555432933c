// JsonValue: an immutable JSON value of any type, as a session log held it
// (the result of a tool call). Copies share one immutable tree, so copying is
// cheap and a value may be read from several threads at once.
//
// Objects are ordered by key (byte order of the UTF-8 key). Code that needs
// the whole tree includes <nlohmann/json.hpp> and uses json().
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/util/error.h"

namespace quorvane::session {

class JsonValue {
 public:
  enum class Type { kNull, kBoolean, kNumber, kString, kArray, kObject };

  // The JSON null.
  JsonValue();

  // A JSON string holding `text` (valid UTF-8).
  static JsonValue string(std::string text);
  // Takes over a parsed value.
  static JsonValue adopt(nlohmann::json&& value);
  // Parses one JSON value with the strict rules of session-log lines
  // (kSessionLineJson in core/util/json_parse.h); error "invalid JSON value" otherwise.
  static Result<JsonValue> parse(std::string_view text);

  Type type() const;
  bool is_null() const { return type() == Type::kNull; }
  // The text of a JSON string; nullptr for any other type.
  const std::string* as_string() const;
  // Compact JSON text: no whitespace between tokens, object members ordered
  // by key, strings with their quotes. Empty when serialisation fails.
  std::string compact() const;
  // The underlying tree.
  const nlohmann::json& json() const;

  friend bool operator==(const JsonValue& a, const JsonValue& b);

 private:
  explicit JsonValue(std::shared_ptr<const nlohmann::json> value) : value_(std::move(value)) {}
  std::shared_ptr<const nlohmann::json> value_;  // never null
};

// The text form of a tool result: a JSON string unchanged; a JSON array as
// its elements that are strings, joined by one blank (other elements left
// out); any other value as its compact JSON text.
std::string result_value_text(const JsonValue& value);

}  // namespace quorvane::session
