/*
 * Reads model replies as JSON for the distillation parser. Both entry points feed the shared
 * bounded parser with a JsonLimits value. Whole replies keep the last of any repeated member. Item
 * objects also refuse a recognised item field repeated at the first level. read_raw_item maps each
 * member name through field_of into a fixed slot per field, refuses two names landing in one slot,
 * and then type-checks each slot. The returned views point into the json value, which must outlive
 * them.
 */
#include "core/distill/reply_json.h"

#include <array>
#include <cstddef>
#include <string>

#include "core/util/json_parse.h"

namespace quorvane::distill {
namespace {

using nlohmann::json;

// kFieldCount is both the size of the slot array and the marker for an ignored member name.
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

// An item object names none of its own fields twice.
bool is_repeated_item_field(std::size_t depth, std::string_view name) {
  return depth == 1 && field_of(name) != kFieldCount;
}

constexpr JsonLimits kReplyJson{.duplicates = JsonDuplicates::kKeepLast};
constexpr JsonLimits kItemObjectJson{.duplicates = JsonDuplicates::kKeepLast,
                                     .refuse_repeat = is_repeated_item_field};

// Accepts only a JSON string; a number or null fails. `out` views the string held inside `v`.
bool read_string(const json& v, std::string_view& out) {
  const auto* s = v.get_ptr<const std::string*>();
  if (s == nullptr) return false;
  out = *s;
  return true;
}

// Null is accepted and leaves `out` as nullopt.
bool read_optional_string(const json& v, std::optional<std::string_view>& out) {
  if (v.is_null()) return true;
  const auto* s = v.get_ptr<const std::string*>();
  if (s == nullptr) return false;
  out = *s;
  return true;
}

const json* non_null(const json& v) { return v.is_null() ? nullptr : &v; }

}  // namespace

std::optional<json> parse_reply_document(std::string_view text) { return parse_json_value(text, kReplyJson); }

std::optional<json> parse_item_object(std::string_view text) { return parse_json_value(text, kItemObjectJson); }

std::optional<RawItem> read_raw_item(const json& v) {
  if (!v.is_object()) return std::nullopt;
  // For each field, the member that supplies it.
  std::array<const json*, kFieldCount> values{};
  for (const auto& [name, value] : v.get_ref<const json::object_t&>()) {
    const Field f = field_of(name);
    if (f == kFieldCount) continue;
    // Two members map to one field, for example "text" and "content".
    if (values[f] != nullptr) return std::nullopt;  // two names of one field
    values[f] = &value;
  }
  RawItem item;
  if (values[kKind] && !read_string(*values[kKind], item.kind)) return std::nullopt;
  if (values[kText] && !read_string(*values[kText], item.text)) return std::nullopt;
  if (values[kCausalRelation] && !read_optional_string(*values[kCausalRelation], item.causal_relation)) {
    return std::nullopt;
  }
  if (values[kDecision] && !read_optional_string(*values[kDecision], item.decision)) return std::nullopt;
  // date and supersedes accept any JSON type. JSON null is turned into nullptr, the same as an
  // absent member.
  if (values[kDate]) item.date = non_null(*values[kDate]);
  if (values[kSupersedes]) item.supersedes = non_null(*values[kSupersedes]);
  return item;
}

std::optional<std::vector<RawItem>> read_raw_item_array(const json& v) {
  if (!v.is_array()) return std::nullopt;
  std::vector<RawItem> items;
  items.reserve(v.size());
  for (const json& element : v) {
    auto item = read_raw_item(element);
    // One unreadable element rejects the whole array.
    if (!item) return std::nullopt;
    items.push_back(*item);
  }
  return items;
}

}  // namespace quorvane::distill
