/*
 * Builds the process's route table once from memory::Operations. Each operation becomes a Route
 * holding its input schema, a pre-rendered Tool JSON object and a pointer to its run_tool
 * instantiation. The routes are sorted by name so that find can binary-search them, and the
 * tools/list body is concatenated once from the sorted Tool objects.
 */
#include "cli/mcp/tool_router.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "cli/mcp/input_schema.h"
#include "cli/mcp/jsonrpc.h"
#include "cli/mcp/tool_handlers.h"
#include "core/util/log.h"
#include "core/util/quote.h"

namespace quorvane::mcp {
namespace {

// Built by hand so the keys come out in the order name, description, inputSchema. The replace
// handler makes dump substitute invalid UTF-8 instead of throwing.
std::string tool_object_json(std::string_view name, std::string_view description, const nlohmann::json& schema) {
  std::string out = R"({"name":)";
  out += json_quoted_lossy(name);
  out += R"(,"description":)";
  out += json_quoted_lossy(description);
  out += R"(,"inputSchema":)";
  out += schema.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  out += '}';
  return out;
}

template <const auto& Op>
Route route_of() {
  std::vector<SchemaField> fields;
  for (const auto& f : Op.fields) fields.push_back({f.name, f.kind, f.description});
  auto schema = std::make_shared<const nlohmann::json>(
      Op.fields.empty() ? parameterless_schema() : input_schema(Op.record_name, Op.record_doc, fields));
  std::string tool_json = tool_object_json(Op.name, Op.tool_description, *schema);
  return Route{Op.name, Op.tool_description, std::move(schema), std::move(tool_json), &run_tool<Op>};
}

}  // namespace

// For example, "search.v2" passes, while ".hidden", "a-" and "two words" fail.
bool valid_tool_name(std::string_view name) {
  if (name.empty() || name.size() > 128) return false;
  const auto allowed = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
  };
  if (!std::all_of(name.begin(), name.end(), allowed)) return false;
  const auto edge = [](char c) { return c == '-' || c == '.'; };
  return !edge(name.front()) && !edge(name.back());
}

// An invalid name only triggers a warning; the route is still registered and listed.
ToolRouter::ToolRouter() {
  memory::Operations::for_each([this]<const auto& Op>() { routes_.push_back(route_of<Op>()); });
  for (const Route& route : routes_) {
    if (!valid_tool_name(route.name)) {
      log::warn("quorvane_cli::mcp", "tool name does not follow the MCP naming rule", {{"tool", route.name}});
    }
  }
  // The sort must come before any call to find, which uses lower_bound and relies on this order.
  std::sort(routes_.begin(), routes_.end(), [](const Route& a, const Route& b) { return a.name < b.name; });
  list_json_ = R"({"tools":[)";
  for (std::size_t i = 0; i < routes_.size(); ++i) {
    if (i) list_json_ += ',';
    list_json_ += routes_[i].tool_json;
  }
  list_json_ += "]}";
}

const Route* ToolRouter::find(std::string_view name) const {
  auto it = std::lower_bound(routes_.begin(), routes_.end(), name,
                             [](const Route& r, std::string_view n) { return r.name < n; });
  return it != routes_.end() && it->name == name ? &*it : nullptr;
}

std::span<const Route> ToolRouter::routes() const { return routes_; }

const std::string& ToolRouter::list_result_json() const { return list_json_; }

const ToolRouter& tool_router() {
  // The heap object is never deleted, so the references returned here stay valid through static
  // destruction. The function-local static means it is built only once, on first use.
  static const ToolRouter* router = new ToolRouter();
  return *router;
}

}  // namespace quorvane::mcp
