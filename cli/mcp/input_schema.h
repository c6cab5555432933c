// Input schemas (JSON Schema draft 2020-12) of the tools' parameter records.
//
// Each field's schema is written in place: "description" plus its kind's
// members ("type", and "format", "minimum" or "items" where the kind has
// them; optional kinds take ["<type>", "null"]). The root holds "$schema",
// "description" (records with a documentation text), "properties",
// "required" (required fields in record order; left out when there are
// none), "title" (the record's name) and "type": "object". Every object's
// members come in ascending byte order of their names. Pure functions.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/memory/operation_table.h"

namespace quorvane::mcp {

struct SchemaField {
  std::string_view name;
  memory::FieldKind kind;
  std::string_view description;
};

// The schema of the parameter record named `title`, documented by `doc`,
// with `fields` in record order.
nlohmann::json input_schema(std::string_view title, std::optional<std::string_view> doc,
                            std::span<const SchemaField> fields);

// The schema of a tool without parameters: {"properties":{},"type":"object"}.
nlohmann::json parameterless_schema();

}  // namespace quorvane::mcp
