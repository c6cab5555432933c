#include "core/distill/reply_json.h"

#include <nlohmann/json.hpp>

#include <array>
#include <utility>

#include "core/util/json_parse.h"

namespace quorvane::distill {
namespace {

using nlohmann::json;

// Builds a JsonValue from nlohmann's event stream (an iterative parser, so
// nesting costs heap, not stack) and gives up beyond kJsonMaxDepth.
class DocumentBuilder {
 public:
  explicit DocumentBuilder(JsonValue& root) : root_(root) {}

  bool null() { return scalar(JsonValue::Type::kNull); }
  bool boolean(bool) { return scalar(JsonValue::Type::kBool); }
  bool number_integer(json::number_integer_t) { return scalar(JsonValue::Type::kNumber); }
  bool number_unsigned(json::number_unsigned_t) { return scalar(JsonValue::Type::kNumber); }
  bool number_float(json::number_float_t, const json::string_t&) { return scalar(JsonValue::Type::kNumber); }
  bool string(json::string_t& s) {
    JsonValue& v = place();
    v.type = JsonValue::Type::kString;
    v.str = std::move(s);
    return true;
  }
  bool binary(json::binary_t&) { return false; }  // not produced by the JSON reader

  bool start_object(std::size_t) { return open(JsonValue::Type::kObject); }
  bool key(json::string_t& name) {
    stack_.back()->keys.push_back(std::move(name));
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(JsonValue::Type::kArray); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  // The slot of the next value: the root, the next array element, or the
  // value of the member whose name key() just recorded.
  JsonValue& place() {
    if (stack_.empty()) return root_;
    return stack_.back()->values.emplace_back();
  }
  bool scalar(JsonValue::Type t) {
    place().type = t;
    return true;
  }
  bool open(JsonValue::Type t) {
    if (stack_.size() >= kJsonMaxDepth) return false;
    JsonValue& v = place();
    v.type = t;
    // A parent never grows while a child is open, so this pointer stays valid.
    stack_.push_back(&v);
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  JsonValue& root_;
  std::vector<JsonValue*> stack_;
};

enum Field : std::size_t { kKind, kText, kDate, kSupersedes, kCausalRelation, kDecision, kFieldCount };

// The field a member name stands for, or kFieldCount for an ignored member.
Field field_of(std::string_view name) {
  if (name == "kind" || name == "type") return kKind;
  if (name == "text" || name == "content" || name == "description") return kText;
  if (name == "date") return kDate;
  if (name == "supersedes") return kSupersedes;
  if (name == "causal_relation") return kCausalRelation;
  if (name == "decision") return kDecision;
  return kFieldCount;
}

bool read_string(const JsonValue& v, std::string_view& out) {
  if (!v.is(JsonValue::Type::kString)) return false;
  out = v.str;
  return true;
}

bool read_optional_string(const JsonValue& v, std::optional<std::string_view>& out) {
  if (v.is(JsonValue::Type::kNull)) return true;
  if (!v.is(JsonValue::Type::kString)) return false;
  out = v.str;
  return true;
}

const JsonValue* non_null(const JsonValue& v) { return v.is(JsonValue::Type::kNull) ? nullptr : &v; }

}  // namespace

std::optional<JsonValue> parse_json_document(std::string_view text) {
  // The JSON reader would skip a byte-order mark; a reply that starts with
  // one is not a JSON document.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  JsonValue root;
  DocumentBuilder builder(root);
  const bool ok = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json,
                                  /*strict=*/true);
  if (!ok) return std::nullopt;
  return root;
}

std::optional<RawItem> read_raw_item(const JsonValue& v, RepeatedKeys repeats) {
  if (!v.is(JsonValue::Type::kObject)) return std::nullopt;
  // For each field, the member that supplies it.
  std::array<const std::string*, kFieldCount> names{};
  std::array<const JsonValue*, kFieldCount> values{};
  for (std::size_t i = 0; i < v.keys.size(); ++i) {
    const Field f = field_of(v.keys[i]);
    if (f == kFieldCount) continue;
    if (names[f] != nullptr) {
      const bool same_name = *names[f] == v.keys[i];
      if (repeats == RepeatedKeys::kReject || !same_name) return std::nullopt;
    }
    names[f] = &v.keys[i];
    values[f] = &v.values[i];
  }
  RawItem item;
  if (values[kKind] && !read_string(*values[kKind], item.kind)) return std::nullopt;
  if (values[kText] && !read_string(*values[kText], item.text)) return std::nullopt;
  if (values[kCausalRelation] && !read_optional_string(*values[kCausalRelation], item.causal_relation)) {
    return std::nullopt;
  }
  if (values[kDecision] && !read_optional_string(*values[kDecision], item.decision)) return std::nullopt;
  if (values[kDate]) item.date = non_null(*values[kDate]);
  if (values[kSupersedes]) item.supersedes = non_null(*values[kSupersedes]);
  return item;
}

std::optional<std::vector<RawItem>> read_raw_item_array(const JsonValue& v, RepeatedKeys repeats) {
  if (!v.is(JsonValue::Type::kArray)) return std::nullopt;
  std::vector<RawItem> items;
  items.reserve(v.values.size());
  for (const JsonValue& element : v.values) {
    auto item = read_raw_item(element, repeats);
    if (!item) return std::nullopt;
    items.push_back(*item);
  }
  return items;
}

}  // namespace quorvane::distill
