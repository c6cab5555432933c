// The tool route table, built from the field table
// (core/memory/operation_table.h): for every operation its MCP Tool object
// (exactly "name", "description" and "inputSchema", in that order) and the
// handler that runs it. The table is immutable and built once per process;
// looking a tool up and listing the tools allocate nothing. Thread-safe.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cli/mcp/jsonrpc.h"
#include "core/memory/operation_table.h"

namespace quorvane::mcp {

struct Route {
  std::string_view name;
  std::string_view description;
  std::shared_ptr<const nlohmann::json> input_schema;
  std::string tool_json;  // the Tool object as compact JSON
  // Runs one call of the tool (run_tool of its operation, tool_handlers.h).
  RpcOutcome (*run)(memory::MemoryEngine& engine, std::string_view server, const nlohmann::json* arguments);
};

class ToolRouter {
 public:
  // The route named exactly `name` (case-sensitive), or nullptr.
  const Route* find(std::string_view name) const;
  // The routes sorted by tool name in ascending byte order.
  std::span<const Route> routes() const;
  // The tools/list result: {"tools":[…]} with every Tool object in name
  // order and no next cursor.
  const std::string& list_result_json() const;

 private:
  friend const ToolRouter& tool_router();
  ToolRouter();
  std::vector<Route> routes_;
  std::string list_json_;
};

// The process's route table, built on first use.
const ToolRouter& tool_router();

// MCP's tool-name rule: 1 to 128 characters of A-Z, a-z, 0-9, "_", "-" and
// ".", neither beginning nor ending with "-" or ".".
bool valid_tool_name(std::string_view name);

}  // namespace quorvane::mcp
