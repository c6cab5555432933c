#include "cli/server/mcp_dispatch.h"

#include <nlohmann/json.hpp>

namespace quorvane::server {

// Until the MCP tool layer is part of the build, every request is answered
// with "method not found".
McpDispatch memory_tools_dispatch() {
  return [](const nlohmann::json& message, const std::shared_ptr<memory::MemoryEngine>&) -> std::optional<std::string> {
    const nlohmann::json answer = {{"jsonrpc", "2.0"},
                                   {"id", message.at("id")},
                                   {"error", {{"code", -32601}, {"message", message.value("method", "")}}}};
    return answer.dump();
  };
}

}  // namespace quorvane::server
