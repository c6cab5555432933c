// MemoryToolServer: the program's MCP message handler for one session. It
// holds a shared handle of the engine the session's tool calls run against
// and a static label naming the transport ("mcp-stdio" or "mcp-http"),
// which every metric sample and "tool call" event carries. It keeps no
// other state, so building one per message behaves like keeping one.
//
//   MemoryToolServer server(engine, "mcp-http");
//   if (auto answer = server.handle_text(body)) send(*answer);
//
// Thread-safe: requests of a session may be handled concurrently.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "cli/mcp/jsonrpc.h"
#include "cli/mcp/message_handler.h"
#include "cli/mcp/tool_router.h"
#include "core/memory/engine.h"

namespace quorvane::mcp {

class MemoryToolServer final : public MessageHandler {
 public:
  // `server` must outlive the object (a string literal).
  MemoryToolServer(std::shared_ptr<memory::MemoryEngine> memory, std::string_view server)
      : memory_(std::move(memory)), server_(server) {}

  const std::shared_ptr<memory::MemoryEngine>& memory() const { return memory_; }
  std::string_view server() const { return server_; }

  // Requests are answered as handle_request says; notifications and
  // responses get no answer and cause no action. An exception escaping a
  // request's handling is answered with -32603 "internal error: {}".
  std::optional<std::string> handle(const McpMessage& message) const override;

  // Parses `text` as one message and handles it; text that is not a
  // JSON-RPC message is answered with -32700 or -32600 (see McpMessage::parse).
  std::optional<std::string> handle_text(std::string_view text) const;

  // Answers one request by method:
  //   initialize, ping ({}), tools/list, tools/call;
  //   completion/complete, prompts/list, resources/list and
  //   resources/templates/list with empty lists;
  //   every other method -32601 with the method name as the message.
  RpcOutcome handle_request(std::string_view method, const nlohmann::json& params) const;

  // The initialize result: the negotiated "protocolVersion" (the client's
  // when supported, else the default, with a warning logged),
  // "capabilities" {"tools":{}} and "serverInfo". Never fails.
  std::string initialize(const nlohmann::json& params) const;

  // The tools/call answer: -32602 "Tool does not support task-based
  // invocation" for a task-augmented call of a known tool, -32603 "Task
  // processing not implemented" for one of an unknown tool, -32602 "tool not
  // found" for an unknown name; else the outcome of the tool's route.
  RpcOutcome call_tool(const nlohmann::json& params) const;

  // The route of the tool named `name`, or nullptr.
  const Route* get_tool(std::string_view name) const { return tool_router().find(name); }

 private:
  std::shared_ptr<memory::MemoryEngine> memory_;
  std::string_view server_;
};

}  // namespace quorvane::mcp
