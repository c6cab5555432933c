/*
 * McpService answers only requests. It passes each request's method and params to
 * MemoryToolServer::handle_request, turns exceptions into -32603 answers, and writes the outcome
 * as a response line with the request's id. handle_text parses first and returns the answer to a
 * parse failure unchanged.
 */
#include "cli/mcp/service.h"

#include <exception>

#include <nlohmann/json.hpp>

#include "core/util/log.h"

namespace quorvane::mcp {

std::optional<std::string> McpService::handle(const McpMessage& message) const {
  if (message.kind() != McpMessage::Kind::kRequest) return std::nullopt;
  RpcOutcome outcome;
  try {
    outcome = server_.handle_request(message.method(), message.params());
  } catch (const std::exception& e) {
    log::error("quorvane_cli::mcp", "request failed", {{"method", message.method()}, {"error", e.what()}});
    outcome = RpcError{kInternalError, std::string("internal error: ") + e.what()};
  } catch (...) {
    // Exceptions not derived from std::exception carry no text and are not logged.
    outcome = RpcError{kInternalError, "internal error"};
  }
  return response_line(message.id_json(), outcome);
}

std::optional<std::string> McpService::handle_text(std::string_view text) const {
  auto parsed = McpMessage::parse(text);
  if (auto* answer = std::get_if<std::string>(&parsed)) return std::move(*answer);
  return handle(std::get<McpMessage>(parsed));
}

}  // namespace quorvane::mcp
