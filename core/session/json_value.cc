/*
 * Implements JsonValue as a handle to one shared, immutable nlohmann tree, built by string(),
 * adopt() or parse(). Every null value, whether default-built or adopted, points at one
 * process-wide null node. Readers go through type(), as_string(), compact() or json(), and
 * result_value_text() flattens a value into tool-result text.
 */
#include "core/session/json_value.h"

#include <nlohmann/json.hpp>

#include "core/util/json_parse.h"

namespace quorvane::session {
namespace {

using Json = nlohmann::json;

// The pointer is allocated and never deleted, so the shared null stays valid even while other
// statics are being destroyed.
const std::shared_ptr<const Json>& shared_null() {
  static const auto* null = new std::shared_ptr<const Json>(std::make_shared<const Json>(nullptr));
  return *null;
}

}  // namespace

JsonValue::JsonValue() : value_(shared_null()) {}

JsonValue JsonValue::string(std::string text) {
  return JsonValue(std::make_shared<const Json>(std::move(text)));
}

JsonValue JsonValue::adopt(Json&& value) {
  // Collapses a null to the shared node instead of allocating a new one, so all nulls compare
  // equal by pointer.
  if (value.is_null()) return JsonValue();
  return JsonValue(std::make_shared<const Json>(std::move(value)));
}

Result<JsonValue> JsonValue::parse(std::string_view text) {
  auto parsed = parse_json_value(text, kSessionLineJson);
  if (!parsed) return Error("invalid JSON value");
  return adopt(std::move(*parsed));
}

JsonValue::Type JsonValue::type() const {
  switch (value_->type()) {
    case Json::value_t::null:
    // A discarded value (parse failure marker) reads as null.
    case Json::value_t::discarded:
      return Type::kNull;
    case Json::value_t::boolean:
      return Type::kBoolean;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return Type::kNumber;
    case Json::value_t::string:
      return Type::kString;
    case Json::value_t::array:
      return Type::kArray;
    case Json::value_t::object:
      return Type::kObject;
    case Json::value_t::binary:  // not produced by JSON text
      break;
  }
  return Type::kNull;
}

const std::string* JsonValue::as_string() const { return value_->get_ptr<const std::string*>(); }

std::string JsonValue::compact() const {
  try {
    return value_->dump();
  } catch (const Json::exception&) {
    return {};
  }
}

const Json& JsonValue::json() const { return *value_; }

bool operator==(const JsonValue& a, const JsonValue& b) {
  // Pointer identity answers copies of one value without walking the tree; otherwise the trees are
  // compared deeply.
  return a.value_ == b.value_ || *a.value_ == *b.value_;
}

std::string result_value_text(const JsonValue& value) {
  const Json& v = value.json();
  if (const auto* s = v.get_ptr<const std::string*>()) return *s;
  // Non-string elements are skipped and `first` keeps the blank only between kept strings, e.g.
  // ["a",1,"b"] gives "a b" and [1,2] gives "".
  if (v.is_array()) {
    std::string out;
    bool first = true;
    for (const Json& item : v) {
      const auto* s = item.get_ptr<const std::string*>();
      if (s == nullptr) continue;
      if (!first) out.push_back(' ');
      out += *s;
      first = false;
    }
    return out;
  }
  return value.compact();
}

}  // namespace quorvane::session
