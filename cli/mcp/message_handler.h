// What a transport hands every incoming MCP message to: one JSON-RPC
// message in, the answer line (or nothing) out. The program's handler is
// MemoryToolServer (cli/mcp/tool_server.h); transports keep only framing
// and session rules of their own (the stdio server's handshake order, for
// instance).
#pragma once

#include <optional>
#include <string>

#include "cli/mcp/jsonrpc.h"

namespace quorvane::mcp {

// Implementations are thread-safe: several messages of one session may be
// handled at the same time.
class MessageHandler {
 public:
  virtual ~MessageHandler() = default;
  // The answer line to send (without line feed), or nullopt when the
  // message wants none (a notification, or a client's response).
  virtual std::optional<std::string> handle(const McpMessage& message) const = 0;
};

}  // namespace quorvane::mcp
