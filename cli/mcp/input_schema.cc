/*
 * Builds JSON Schema objects for tool parameter records: field_schema maps each field kind to its
 * members, and input_schema gathers the fields into "properties" and a "required" list. Because
 * these JSON objects keep their members sorted by name, the order in which members are assigned
 * does not change the output.
 */
#include "cli/mcp/input_schema.h"

#include <nlohmann/json.hpp>

namespace quorvane::mcp {
namespace {

using Json = nlohmann::json;  // std::map members: ascending byte order
using memory::FieldKind;

constexpr std::string_view kMetaSchema = "https://json-schema.org/draft/2020-12/schema";

// Optional kinds allow null through a type array; for example, nullable("integer") gives
// ["integer","null"].
Json nullable(std::string_view base) { return Json::array({base, "null"}); }

// Example: a kOptionalCount field dumps as
// {"description":…,"format":"uint","minimum":0,"type":["integer","null"]}.
Json field_schema(const SchemaField& field) {
  Json s = Json::object();
  switch (field.kind) {
    case FieldKind::kText:
      s["type"] = "string";
      break;
    case FieldKind::kOptionalText:
      s["type"] = nullable("string");
      break;
    case FieldKind::kOptionalCount:
      s["format"] = "uint";
      s["minimum"] = 0;
      s["type"] = nullable("integer");
      break;
    case FieldKind::kEdgeId:
      s["format"] = "int64";
      s["type"] = "integer";
      break;
    case FieldKind::kOptionalNumber:
      s["format"] = "double";
      s["type"] = nullable("number");
      break;
    case FieldKind::kOptionalFlag:
      s["type"] = nullable("boolean");
      break;
    case FieldKind::kOptionalIdList:
      s["items"] = Json{{"format", "int64"}, {"type", "integer"}};
      s["type"] = nullable("array");
      break;
  }
  s["description"] = field.description;
  return s;
}

}  // namespace

nlohmann::json input_schema(std::string_view title, std::optional<std::string_view> doc,
                            std::span<const SchemaField> fields) {
  Json root = Json::object();
  root["type"] = "object";
  Json properties = Json::object();
  Json required = Json::array();
  for (const SchemaField& field : fields) {
    properties[std::string(field.name)] = field_schema(field);
    // "required" is an array, so it keeps record order while "properties" is sorted by name.
    if (is_required(field.kind)) required.push_back(field.name);
  }
  root["properties"] = std::move(properties);
  // A record whose fields are all optional gets no "required" member at all, rather than an empty
  // array.
  if (!required.empty()) root["required"] = std::move(required);
  if (doc) root["description"] = *doc;
  root["title"] = title;
  root["$schema"] = kMetaSchema;
  return root;
}

nlohmann::json parameterless_schema() { return Json{{"properties", Json::object()}, {"type", "object"}}; }

}  // namespace quorvane::mcp
