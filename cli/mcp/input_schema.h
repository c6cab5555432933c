// Input schemas (JSON Schema draft 2020-12) of the tools' parameter records.
//
// Each field's schema is written in place: "description" plus its kind's
// members ("type", and "format", "minimum" or "items" where the kind has
// them; optional kinds take ["<type>", "null"]). The root holds "$schema",
// "description" (records with a documentation text), "properties",
// "required" (required fields in record order; left out when there are
// none), "title" (the record's name) and "type": "object". Every object's
// members come in ascending byte order of their names.
//
// Schemas are built once per process and never change; thread-safe.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "cli/mcp/tool_catalogue.h"

namespace quorvane::mcp {

// The schema of `record`.
const nlohmann::json& input_schema(const RecordSpec& record);

// The schema of a tool without parameters: {"properties":{},"type":"object"}.
const nlohmann::json& parameterless_schema();

}  // namespace quorvane::mcp
