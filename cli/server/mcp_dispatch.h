// The memory tools as the MCP dispatcher of the HTTP transport: one parsed
// JSON-RPC message answered over a given engine, with the label "mcp-http".
#pragma once

#include "cli/server/mcp_http.h"

namespace quorvane::server {

McpDispatch memory_tools_dispatch();

}  // namespace quorvane::server
