#include "cli/mcp/tool_args.h"

#include <fmt/format.h>

#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace quorvane::mcp {
namespace {

using Json = nlohmann::json;

std::string float_text(double v) {
  std::string s = fmt::format("{}", v);
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";  // "5" -> "5.0"; inf and nan stay
  return s;
}

// How a value that does not fit is named in an error: "string \"5\"",
// "integer `-1`", "floating point `1.5`", "boolean `true`", "null",
// "sequence", "map".
std::string unexpected(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", float_text(v.get<double>()));
    case Json::value_t::string: return fmt::format("string {}", v.dump(-1, ' ', false, Json::error_handler_t::replace));
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "unknown value";
  }
}

Error invalid_type(const Json& v, std::string_view expected) {
  return Error(fmt::format("invalid type: {}, expected {}", unexpected(v), expected));
}
Error invalid_value(const Json& v, std::string_view expected) {
  return Error(fmt::format("invalid value: {}, expected {}", unexpected(v), expected));
}

Result<std::int64_t> read_i64(const Json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return invalid_value(v, "i64");
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return invalid_type(v, "i64");
}

// Reads one present, non-null member of kind `kind`.
template <class Value>
Result<Value> read_member(const Json& v, FieldKind kind) {
  switch (kind) {
    case FieldKind::kText:
    case FieldKind::kOptionalText:
      if (!v.is_string()) return invalid_type(v, "a string");
      return Value(v.get<std::string>());
    case FieldKind::kOptionalCount:
      if (v.is_number_unsigned()) return Value(v.get<std::uint64_t>());
      if (v.is_number_integer()) return invalid_value(v, "u64");
      return invalid_type(v, "u64");
    case FieldKind::kEdgeId: {
      auto id = read_i64(v);
      if (!id.ok()) return std::move(id).error();
      return Value(*id);
    }
    case FieldKind::kOptionalNumber:
      if (!v.is_number()) return invalid_type(v, "f64");
      return Value(v.get<double>());
    case FieldKind::kOptionalFlag:
      if (!v.is_boolean()) return invalid_type(v, "a boolean");
      return Value(v.get<bool>());
    case FieldKind::kOptionalIdList: {
      if (!v.is_array()) return invalid_type(v, "a sequence");
      std::vector<std::int64_t> ids;
      ids.reserve(v.size());
      for (const Json& item : v) {
        auto id = read_i64(item);
        if (!id.ok()) return std::move(id).error();
        ids.push_back(*id);
      }
      return Value(std::move(ids));
    }
  }
  return Error("unknown field kind");
}

[[noreturn]] void misuse(std::string_view record, std::string_view field) {
  throw std::logic_error(fmt::format("{} has no field `{}` of the kind asked for", record, field));
}

}  // namespace

Result<ToolArgs> ToolArgs::read(const RecordSpec& record, const nlohmann::json* arguments) {
  ToolArgs args;
  args.record_ = &record;
  args.values_.resize(record.fields.size());
  if (arguments != nullptr && !arguments->is_null()) {
    if (!arguments->is_object()) return invalid_type(*arguments, fmt::format("struct {}", record.name));
    // Members are visited in the order of their names (the object's own order).
    for (const auto& [name, v] : arguments->items()) {
      for (std::size_t i = 0; i < record.fields.size(); ++i) {
        const FieldSpec& field = record.fields[i];
        if (field.name != name) continue;
        if (v.is_null() && !is_required(field.kind)) break;  // null: not given
        auto value = read_member<Value>(v, field.kind);
        if (!value.ok()) return std::move(value).error();
        args.values_[i] = std::move(value).value();
        break;
      }
    }
  }
  for (std::size_t i = 0; i < record.fields.size(); ++i) {
    if (is_required(record.fields[i].kind) && std::holds_alternative<std::monostate>(args.values_[i])) {
      return Error(fmt::format("missing field `{}`", record.fields[i].name));
    }
  }
  return args;
}

const ToolArgs::Value& ToolArgs::value(std::string_view field, FieldKind kind) const {
  for (std::size_t i = 0; i < record_->fields.size(); ++i) {
    if (record_->fields[i].name == field) {
      if (record_->fields[i].kind != kind) misuse(record_->name, field);
      return values_[i];
    }
  }
  misuse(record_ ? record_->name : "record", field);
}

std::string_view ToolArgs::text(std::string_view field) const {
  return std::get<std::string>(value(field, FieldKind::kText));
}

std::optional<std::string_view> ToolArgs::optional_text(std::string_view field) const {
  const Value& v = value(field, FieldKind::kOptionalText);
  if (const auto* s = std::get_if<std::string>(&v)) return std::string_view(*s);
  return std::nullopt;
}

std::optional<std::uint64_t> ToolArgs::count(std::string_view field) const {
  const Value& v = value(field, FieldKind::kOptionalCount);
  if (const auto* n = std::get_if<std::uint64_t>(&v)) return *n;
  return std::nullopt;
}

std::int64_t ToolArgs::edge_id(std::string_view field) const {
  return std::get<std::int64_t>(value(field, FieldKind::kEdgeId));
}

std::optional<double> ToolArgs::number(std::string_view field) const {
  const Value& v = value(field, FieldKind::kOptionalNumber);
  if (const auto* d = std::get_if<double>(&v)) return *d;
  return std::nullopt;
}

std::optional<bool> ToolArgs::flag(std::string_view field) const {
  const Value& v = value(field, FieldKind::kOptionalFlag);
  if (const auto* b = std::get_if<bool>(&v)) return *b;
  return std::nullopt;
}

std::optional<std::vector<std::int64_t>> ToolArgs::id_list(std::string_view field) const {
  const Value& v = value(field, FieldKind::kOptionalIdList);
  if (const auto* ids = std::get_if<std::vector<std::int64_t>>(&v)) return *ids;
  return std::nullopt;
}

}  // namespace quorvane::mcp
