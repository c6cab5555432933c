// MCP over streamable HTTP at /mcp, in its stateless form: no sessions, every
// POST carries one JSON-RPC message and is answered on its own with one
// JSON body, never an event stream.
//
// For each request, in this order:
// 1. Host check: no Host header, or an empty one, 400; a host outside the
//    allowed list 403.
//    Entries without a port match the host on any port; names compare
//    without regard to ASCII case.
// 2. Only POST carries messages: any other method 405 with "Allow: POST".
// 3. The body must be declared "application/json" (else 415), and the client
//    must accept "application/json" when it sends Accept (else 406).
// 4. The body must be one JSON-RPC 2.0 message (the MCP message layer's
//    parse): otherwise 400 with that layer's error answer (-32700 for text
//    that is not JSON, -32600 for a batch or any other non-message).
// 5. A notification or a response: 202 with an empty body.
// 6. A request: the engine source is called once, the message is answered
//    by the dispatcher over that engine, and the answer is sent as 200
//    "application/json".
//
// The transport keeps no state; it is safe to call from any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/mcp/jsonrpc.h"
#include "cli/server/http_types.h"
#include "core/memory/engine.h"

namespace quorvane::server {

// Largest /mcp request body read; a larger one is refused with 413.
inline constexpr std::size_t kMcpMaxBody = 4 * 1024 * 1024;

// The host name by which containers reach the machine they run on.
inline constexpr std::string_view kContainerHostAlias = "host.docker.internal";

struct McpTransportSettings {
  // "localhost", "127.0.0.1", "::1", the container host alias, then the
  // extra hosts in order (duplicates kept).
  std::vector<std::string> allowed_hosts;
};

// The allowed Host list with the comma-separated `extra` entries appended
// (each trimmed of Unicode white space, empty ones skipped).
std::vector<std::string> allowed_host_list(std::optional<std::string_view> extra);

// Whether a Host header value ("name", "name:port", "[v6]:port") is allowed.
bool host_allowed(std::string_view host_header, const std::vector<std::string>& allowed);

// Answers one parsed JSON-RPC message over `engine`: the answer line for a
// request; nothing for a notification or a response.
using McpDispatch = std::function<std::optional<std::string>(const mcp::McpMessage& message,
                                                             const std::shared_ptr<memory::MemoryEngine>& engine)>;

// The memory tools of the MCP layer, as the stdio server serves them, with
// the label "mcp-http": a MemoryToolServer over the given engine per message.
McpDispatch memory_tools_dispatch();

// The engine that serves one POST (the service factory of the transport).
using EngineSource = std::function<std::shared_ptr<memory::MemoryEngine>()>;

// Answers one request to /mcp as described above.
HttpResponse serve_mcp_request(const McpTransportSettings& settings, const HttpRequest& request,
                               const EngineSource& engine_source, const McpDispatch& dispatch);

}  // namespace quorvane::server
