#include "cli/mcp/input_schema.h"

#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

namespace quorvane::mcp {
namespace {

using Json = nlohmann::json;  // std::map members: ascending byte order

constexpr std::string_view kMetaSchema = "https://json-schema.org/draft/2020-12/schema";

Json nullable(std::string_view base) { return Json::array({base, "null"}); }

Json field_schema(const FieldSpec& field) {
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

Json build_schema(const RecordSpec& record) {
  Json root = Json::object();
  root["type"] = "object";
  Json properties = Json::object();
  Json required = Json::array();
  for (const FieldSpec& field : record.fields) {
    properties[std::string(field.name)] = field_schema(field);
    if (is_required(field.kind)) required.push_back(field.name);
  }
  root["properties"] = std::move(properties);
  if (!required.empty()) root["required"] = std::move(required);
  if (record.doc) root["description"] = *record.doc;
  root["title"] = record.name;
  root["$schema"] = kMetaSchema;
  return root;
}

}  // namespace

const nlohmann::json& input_schema(const RecordSpec& record) {
  // Built on first use and kept for the process; entries are never removed,
  // so references stay valid.
  static std::mutex* mu = new std::mutex;
  static auto* cache = new std::map<const RecordSpec*, Json>;
  std::lock_guard lock(*mu);
  auto it = cache->find(&record);
  if (it == cache->end()) it = cache->emplace(&record, build_schema(record)).first;
  return it->second;
}

const nlohmann::json& parameterless_schema() {
  static const Json* schema = new Json{{"properties", Json::object()}, {"type", "object"}};
  return *schema;
}

}  // namespace quorvane::mcp
