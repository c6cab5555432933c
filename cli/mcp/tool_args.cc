/*
 * Checks a tool call's arguments object member by member against a list of field kinds, filling
 * one ArgumentValue slot per field, and formats error texts that name the offending value and the
 * expected type. read_arguments matches members to fields, read_member converts one member by its
 * kind, and read_i64 keeps edge ids in range. The slots the caller passes must start as monostate,
 * because an untouched slot means the field was not given.
 */
#include "cli/mcp/tool_args.h"

#include <fmt/format.h>

#include <limits>

#include <nlohmann/json.hpp>

namespace quorvane::mcp {
namespace {

using Json = nlohmann::json;
using memory::FieldKind;

std::string float_text(double v) {
  std::string s = fmt::format("{}", v);
  // Exponent forms such as 1e+20 already contain 'e' and stay as printed; the 'n' check covers inf
  // and nan.
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";  // "5" -> "5.0"; inf and nan stay
  return s;
}

// How a value that does not fit is named in an error: "string \"5\"",
// "integer `-1`", "floating point `1.5`", "boolean `true`", "null",
// "sequence", "map".
std::string unexpected(const Json& v) {
  // Parsed non-negative integers are stored unsigned and negative ones signed, and both are named
  // "integer". Strings are dumped with their quotes and escapes.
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

// invalid_type is for a value of the wrong JSON kind, invalid_value for the right kind out of
// range.
Error invalid_type(const Json& v, std::string_view expected) {
  return Error(fmt::format("invalid type: {}, expected {}", unexpected(v), expected));
}
Error invalid_value(const Json& v, std::string_view expected) {
  return Error(fmt::format("invalid value: {}, expected {}", unexpected(v), expected));
}

Result<std::int64_t> read_i64(const Json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    // For example, 9223372036854775808, one past the largest int64, is refused as a value error,
    // not a type error.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return invalid_value(v, "i64");
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return invalid_type(v, "i64");
}

// Reads one present, non-null member of kind `kind`. Texts are views into `v`.
Result<ArgumentValue> read_member(const Json& v, FieldKind kind) {
  switch (kind) {
    case FieldKind::kText:
    case FieldKind::kOptionalText:
      if (!v.is_string()) return invalid_type(v, "a string");
      // The view points into v's string, so it is valid only while the arguments document lives.
      return ArgumentValue(std::string_view(v.get_ref<const std::string&>()));
    case FieldKind::kOptionalCount:
      if (v.is_number_unsigned()) return ArgumentValue(v.get<std::uint64_t>());
      // Only a signed integer reaches this line, which for parsed text means a negative one such
      // as -1.
      if (v.is_number_integer()) return invalid_value(v, "u64");
      return invalid_type(v, "u64");
    case FieldKind::kEdgeId: {
      auto id = read_i64(v);
      if (!id.ok()) return std::move(id).error();
      return ArgumentValue(*id);
    }
    case FieldKind::kOptionalNumber:
      // Integers are accepted too and converted, so 1 reads as 1.0.
      if (!v.is_number()) return invalid_type(v, "f64");
      return ArgumentValue(v.get<double>());
    case FieldKind::kOptionalFlag:
      if (!v.is_boolean()) return invalid_type(v, "a boolean");
      return ArgumentValue(v.get<bool>());
    case FieldKind::kOptionalIdList: {
      if (!v.is_array()) return invalid_type(v, "a sequence");
      std::vector<std::int64_t> ids;
      ids.reserve(v.size());
      for (const Json& item : v) {
        auto id = read_i64(item);
        if (!id.ok()) return std::move(id).error();
        ids.push_back(*id);
      }
      return ArgumentValue(std::move(ids));
    }
  }
  // Reached only for a kind value outside the enumerators.
  return Error("unknown field kind");
}

}  // namespace

Status read_arguments(std::string_view record_name, std::span<const ArgumentField> fields,
                      const nlohmann::json* arguments, std::span<ArgumentValue> values) {
  if (arguments != nullptr && !arguments->is_null()) {
    // For example, [1] for the record SearchFactsParams gives "invalid type: sequence, expected
    // struct SearchFactsParams".
    if (!arguments->is_object()) return invalid_type(*arguments, fmt::format("struct {}", record_name));
    // Members are visited in the order of their names (the object's own order).
    for (const auto& [name, v] : arguments->items()) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        const ArgumentField& field = fields[i];
        if (field.name != name) continue;
        // A required field given as null falls through to read_member and fails as a type error,
        // such as "invalid type: null, expected a string".
        if (v.is_null() && !is_required(field.kind)) break;  // null: not given
        auto value = read_member(v, field.kind);
        if (!value.ok()) return std::move(value).error();
        values[i] = std::move(value).value();
        // Only the first field with this name is filled.
        break;
      }
    }
  }
  // Runs after every member has been read, so type and range errors are reported before missing
  // fields.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (is_required(fields[i].kind) && std::holds_alternative<std::monostate>(values[i])) {
      return Error(fmt::format("missing field `{}`", fields[i].name));
    }
  }
  return ok_status();
}

}  // namespace quorvane::mcp
