// JSON-RPC 2.0 messages as MCP exchanges them: parsing one incoming message
// and writing answer lines. Transport-independent; used by the stdio server
// and the HTTP service alike. Pure functions and immutable values: thread-safe.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

namespace quorvane::mcp {

// JSON-RPC error codes.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;

// Largest message accepted from a client, in bytes (16 MiB).
inline constexpr std::size_t kMaxMessageBytes = 16u << 20;

struct RpcError {
  int code = kInternalError;
  std::string message;
};

// The "result" member of a successful answer as compact JSON text, or an error.
using RpcOutcome = std::variant<std::string, RpcError>;

// One parsed JSON-RPC message. Cheap to copy (the document is shared).
class McpMessage {
 public:
  enum class Kind {
    kRequest,       // "method" and an "id" (a string or an integer)
    kNotification,  // "method" without "id"
    kResponse,      // "result" or "error" with an "id": a client's answer
  };

  // Parses one message. On failure returns instead the answer line to send:
  // -32700 "Parse error" with id null for text that is not JSON (or nests
  // deeper than 128 levels), -32600 "Invalid Request" for JSON that is no
  // JSON-RPC 2.0 message (with the message's id when it has a usable one).
  static std::variant<McpMessage, std::string> parse(std::string_view text);

  Kind kind() const { return kind_; }
  // The method name; empty for responses.
  const std::string& method() const { return method_; }
  // The id as compact JSON text ("7", "\"abc\""); "null" for notifications.
  const std::string& id_json() const { return id_json_; }
  // The "params" member; a JSON null when it is absent.
  const nlohmann::json& params() const;

 private:
  McpMessage() = default;
  std::shared_ptr<const nlohmann::json> doc_;
  Kind kind_ = Kind::kNotification;
  std::string method_;
  std::string id_json_ = "null";
};

// The answer line (without the final line feed) to the request whose id is
// `id_json`: {"jsonrpc":"2.0","id":…,"result":…} or {…,"error":{"code":…,"message":…}}.
std::string response_line(std::string_view id_json, const RpcOutcome& outcome);
std::string error_line(std::string_view id_json, int code, std::string_view message);

}  // namespace quorvane::mcp
