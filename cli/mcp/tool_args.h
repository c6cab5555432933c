// Reading a tool call's "arguments" into the fields of the tool's parameter
// record, with the checks an agent's arguments must pass. Thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cli/mcp/tool_catalogue.h"
#include "core/util/error.h"

namespace quorvane::mcp {

// The arguments of one call, field by field. Accessors name the field;
// asking for a field the record does not have, or as another kind, is a
// program fault and throws std::logic_error.
class ToolArgs {
 public:
  // Reads `arguments` (nullptr or null: an empty object) into `record`'s
  // fields. Members are matched by exact name; members matching no field
  // are ignored; an optional field that is absent or null is not given.
  // Texts must be strings; counts integers from 0 to 2^64-1; edge ids
  // integers within 64-bit signed range; numbers any JSON number; flags
  // booleans; the id list an array of such edge ids. The first problem is
  // the error: type and range problems first, in the order of the member
  // names, then the first missing required field in record order ("missing
  // field `decision`"); other texts read "invalid type: string \"5\",
  // expected u64" or "invalid value: integer `-1`, expected u64".
  static Result<ToolArgs> read(const RecordSpec& record, const nlohmann::json* arguments);

  std::string_view text(std::string_view field) const;
  std::optional<std::string_view> optional_text(std::string_view field) const;
  std::optional<std::uint64_t> count(std::string_view field) const;
  std::int64_t edge_id(std::string_view field) const;
  std::optional<double> number(std::string_view field) const;
  std::optional<bool> flag(std::string_view field) const;
  std::optional<std::vector<std::int64_t>> id_list(std::string_view field) const;

 private:
  using Value = std::variant<std::monostate, std::string, std::uint64_t, std::int64_t, double, bool,
                             std::vector<std::int64_t>>;
  const Value& value(std::string_view field, FieldKind kind) const;

  const RecordSpec* record_ = nullptr;
  std::vector<Value> values_;  // one per field, in record order; monostate: not given
};

}  // namespace quorvane::mcp
