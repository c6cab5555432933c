// The tool route table: for every tool its MCP Tool object (exactly "name",
// "description" and "inputSchema", in that order) and the handler that
// runs it. The table is immutable and built once per process; looking a
// tool up and listing the tools allocate nothing. Thread-safe.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/mcp/tool_catalogue.h"

namespace quorvane::mcp {

struct Route {
  const ToolSpec* tool;
  std::string tool_json;  // the Tool object as compact JSON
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
