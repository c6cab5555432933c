// The MCP message layer as every transport uses it: one incoming JSON-RPC
// message in, the answer line (or nothing) out.
//
//   McpService service(MemoryToolServer(engine, "mcp-http"));
//   if (auto answer = service.handle_text(body)) send(*answer);
//
// Transports keep only framing and session rules of their own (the stdio
// server's handshake order, for instance) and hand every message here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/mcp/jsonrpc.h"
#include "cli/mcp/tool_server.h"

namespace quorvane::mcp {

// What a transport calls for each message. Implementations are thread-safe:
// several messages of one session may be handled at the same time.
class MessageHandler {
 public:
  virtual ~MessageHandler() = default;
  // The answer line to send (without line feed), or nullopt when the
  // message wants none (a notification, or a client's response).
  virtual std::optional<std::string> handle(const McpMessage& message) const = 0;
};

class McpService final : public MessageHandler {
 public:
  explicit McpService(MemoryToolServer server) : server_(std::move(server)) {}

  // Requests are answered by the MemoryToolServer; notifications and
  // responses get no answer and cause no action. An exception escaping a
  // request's handling is answered with -32603 "internal error: {}".
  std::optional<std::string> handle(const McpMessage& message) const override;

  // Parses `text` as one message and handles it; text that is not a
  // JSON-RPC message is answered with -32700 or -32600 (see McpMessage::parse).
  std::optional<std::string> handle_text(std::string_view text) const;

  const MemoryToolServer& server() const { return server_; }

 private:
  MemoryToolServer server_;
};

}  // namespace quorvane::mcp
