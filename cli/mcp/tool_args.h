// Reading a tool call's "arguments" into the request of the tool's
// operation, with the checks an agent's arguments must pass. Thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/memory/operation_table.h"
#include "core/util/error.h"

namespace quorvane::mcp {

// One argument as read: a text (a view into the arguments), a count, an edge
// id, a number, a flag or an id list; monostate when it was not given.
using ArgumentValue = std::variant<std::monostate, std::string_view, std::uint64_t, std::int64_t, double, bool,
                                   std::vector<std::int64_t>>;

struct ArgumentField {
  std::string_view name;
  memory::FieldKind kind;
};

// Reads `arguments` (nullptr or null: an empty object) into values[i], one
// per field of the record `record_name`. Members are matched by exact name;
// members matching no field are ignored; an optional field that is absent or
// null is not given. Texts must be strings; counts integers from 0 to
// 2^64-1; edge ids integers within 64-bit signed range; numbers any JSON
// number; flags booleans; the id list an array of such edge ids. The first
// problem is the error: type and range problems first, in the order of the
// member names, then the first missing required field in record order
// ("missing field `decision`"); other texts read "invalid type: string
// \"5\", expected u64" or "invalid value: integer `-1`, expected u64".
Status read_arguments(std::string_view record_name, std::span<const ArgumentField> fields,
                      const nlohmann::json* arguments, std::span<ArgumentValue> values);

// The request of `op` with the call's arguments in place of its defaults,
// read as read_arguments says. Its texts are views into `arguments`, which
// must outlive it.
template <class Request>
Result<Request> read_request(const memory::Operation<Request>& op, const nlohmann::json* arguments) {
  const std::size_t n = op.fields.size();
  std::array<ArgumentField, memory::kMaxFields> fields;
  std::array<ArgumentValue, memory::kMaxFields> values;
  for (std::size_t i = 0; i < n; ++i) fields[i] = {op.fields[i].name, op.fields[i].kind};
  if (Status read = read_arguments(op.record_name, std::span(fields.data(), n), arguments, std::span(values.data(), n));
      !read.ok()) {
    return std::move(read).error();
  }
  Request request;
  for (std::size_t i = 0; i < n; ++i) {
    std::visit(
        [&](auto& value) {
          if constexpr (!std::is_same_v<std::remove_cvref_t<decltype(value)>, std::monostate>) {
            memory::store_field(request, op.fields[i].slot, std::move(value));
          }
        },
        values[i]);
  }
  return request;
}

}  // namespace quorvane::mcp
